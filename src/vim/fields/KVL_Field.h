/*
 * KVL_Field: a named value of a XAM object (XSystem or XSet) with its MIME
 * type and flags. The value lives in one heap buffer while it is at most
 * kSpillLimit bytes, and in an anonymous temporary file (KVL_TempFile) from
 * the first write that takes it past that limit until reset(). Properties
 * (KVL_Property.h) and XStream fields (KVL_XStream.h) derive from it.
 *
 * A failed write leaves the value (its size and its bytes) as it was: a
 * spill or a file write that moves fewer bytes than asked is refused with
 * VIMFileSystemException (1018), a buffer that cannot grow with
 * VIMOutOfMemoryException (1002).
 *
 * Ownership: a field owns its buffer and its temporary file. Fields are
 * owned by a field container, or by the instance that closes a stand-alone
 * XStream.
 *
 * Thread-safety: the value (buffer, file, size) is guarded by a lock of the
 * field's own, a leaf lock, so that readers and the one writer of an XStream
 * field may run on different threads. The flags are atomics; name and type
 * do not change.
 */
#ifndef KVL_FIELD_H
#define KVL_FIELD_H

#include <stdint.h>

#include <atomic>
#include <memory>

#include "KQMutex.h"
#include "VIM_Status.h"

class KVL_TempFile;

class KVL_Field {
public:
  // Names and MIME types: up to 511 bytes and a NUL; longer ones are cut.
  static constexpr int kTextSize = VIM_Status::kXamTextSize;
  // The largest value kept in memory; one byte more goes to a file.
  static constexpr int64_t kSpillLimit = 10240;
  // getFieldType: a property or an XStream field.
  static constexpr int kPropertyField = 0;
  static constexpr int kXStreamField = 1;

  // When value is given and length is above 0, the field starts with its
  // first length bytes (read-only or not).
  KVL_Field(const char* name, const char* mimeType, bool binding, bool readOnly, const void* value, int64_t length);
  virtual ~KVL_Field();

  // Whether XStream instances are open on the field.
  virtual bool isOpen() const;
  virtual int64_t getSize() const;
  virtual int getFieldType() const = 0;
  // Discards the value: size 0, no buffer, no file.
  virtual void reset();

  const char* getName() const { return mName; }
  const char* getMimeType() const { return mMimeType; }
  bool isBinding() const { return mBinding; }
  void setBinding(bool binding) { mBinding = binding; }
  bool isReadOnly() const { return mReadOnly; }
  void setReadOnly(bool readOnly) { mReadOnly = readOnly; }

  // Writes length bytes at offset and returns length. The value grows to
  // cover them; a gap before offset reads as zero bytes. Throws 1014 on a
  // read-only field, 1003 for a negative offset or length, 1002 or 1018 as
  // above.
  int64_t write(const void* data, int64_t offset, int64_t length);
  // Copies up to length bytes from offset; returns the count, 0 at or past
  // the end. With null data nothing is copied and the count is returned.
  int64_t read(void* data, int64_t offset, int64_t length) const;

  KVL_Field(const KVL_Field&) = delete;
  KVL_Field& operator=(const KVL_Field&) = delete;

protected:
  // For the XStream field's instances; the remove returns how many remain.
  void addOpenInstance() { ++mOpen; }
  int removeOpenInstance() { return --mOpen; }
  // The value discarded; the read-only check is the caller's.
  void discardValue();

private:
  int64_t writeToFileWithoutLock(const void* data, int64_t offset, int64_t length);
  void spillWithoutLock();

  char mName[kTextSize];
  char mMimeType[kTextSize];
  // Atomic: instances check them on their own threads.
  std::atomic<bool> mBinding;
  std::atomic<bool> mReadOnly;
  std::atomic<int> mOpen;

  // Guarded by mValueLock.
  char* mBuffer;
  int64_t mSize;
  std::unique_ptr<KVL_TempFile> mFile;
  mutable KQMutex mValueLock;
};

#endif
