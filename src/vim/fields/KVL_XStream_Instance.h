/*
 * KVL_XStream_Instance: the object behind an XStream handle, an open byte
 * stream. In this plain form it reads and writes the value of an XStream
 * field (KVL_XStream.h); without a field it only counts as an open XStream
 * of its owner, and its read, write and reset fail with the core's internal
 * error (-10205) until a subclass gives them a meaning.
 *
 * A stream opened for reading may seek; one opened for writing or
 * appending writes strictly in sequence from where it was opened. A read
 * of -1 tells the end of the stream.
 *
 * Ownership: the instance counts itself as an open XStream of its owner
 * through its own indirection (type 3) from construction until it is
 * destroyed, so the owner cannot close meanwhile. It is ended only by
 * retire() (VIM_HandleObject): by close() when no asynchronous operation is
 * counted on it, else by its indirection when the last one goes (the
 * instance reads as corrupt, 1024, until then).
 *
 * Thread-safety: thread-safe. One short lock serialises the operations on
 * the instance (position, end flag); it is never held while the instance
 * retires. The state flags are atomics, so that the checks its indirection
 * makes under its own lock take no lock here.
 */
#ifndef KVL_XSTREAM_INSTANCE_H
#define KVL_XSTREAM_INSTANCE_H

#include <stdint.h>

#include <atomic>
#include <memory>

#include "KQMutex.h"
#include "KVL_IndirectionObject.h"
#include "KVL_IndirectionTarget.h"
#include "VIM_HandleObject.h"

class KVL_FieldContainer;
class KVL_XStream;

// Where a seek counts from. Any other value is refused with 1003.
enum XStream_Whence : int32_t { kXStreamFromStart = 0, kXStreamFromCurrent = 1, kXStreamFromEnd = 2 };

class KVL_XStream_Instance : public KVL_IndirectionTarget, public VIM_HandleObject {
public:
  static const int kType = 3;
  // The core's internal error, the failure of an operation this form of
  // the stream does not have.
  static constexpr int kNoFieldCoreCode = -10205;

  // An instance on field, positioned as seek(offset, whence, readMode)
  // would; its owner and the owner's indirection are the field's. Throws
  // 1003 for a null field or a position outside the value.
  KVL_XStream_Instance(KVL_XStream* field, bool readMode, int64_t offset, int32_t whence);
  // An instance with no field, of size bytes, on container (1003 when
  // null), counted on containerIndirection.
  KVL_XStream_Instance(KVL_FieldContainer* container, std::shared_ptr<KVL_IndirectionObject> containerIndirection,
                       bool readMode, int64_t size);

  // KVL_IndirectionTarget: 1021 once abandoned, 1024 once corrupted, then
  // the owner's status.
  int getType() const override { return kType; }
  const char* getTypeString() const override { return "KVL_XStream_Instance"; }
  void assertNotAbandoned() override;
  void assertNotCorrupted() override;
  void destroyObject() override;

  // Ends the stream (also after abandon): gives back the field's writer
  // claim and retires the instance. The caller must not use it afterwards
  // except through a handle pin it holds; a close of a closed instance
  // answers 1005.
  virtual void close();
  // What close() checks before it changes anything, and nothing more: an
  // asynchronous close starts only when it passes. 1005 once closed (1024
  // while a deferred end is pending); unless abandoned, the owner's corrupt
  // status.
  void assertClosable();
  virtual void closeDerivedObjectActions();
  // Later operations but close answer 1021; 1021 when already abandoned.
  virtual void abandon();
  // Truncates the field.
  virtual void reset();
  // Moves the position of a stream (1007 for one opened for writing when
  // checkReadMode); 1003 for an unknown whence or a position outside
  // 0..size. Reaching the size sets the end flag.
  virtual void seek(int64_t offset, int32_t whence, bool checkReadMode);
  virtual void tell(int64_t* position);
  // Writes length bytes at the position and advances it; returns the count.
  // 1007 on a stream opened for reading.
  virtual int64_t write(const char* data, int64_t length);
  // Reads up to length bytes at the position; returns the count, or -1 at
  // the end of the stream. 1007 on a stream opened for writing.
  virtual int64_t read(char* data, int64_t length);
  // The field's name (null without a field) and size.
  virtual const char* getName();
  virtual int64_t getSize();
  virtual void assertReadOnlyMode();
  virtual void assertWriteOnlyMode();

  // What asynchronous operations count themselves on.
  const std::shared_ptr<KVL_IndirectionObject>& getIndirection() const { return mIndirection; }
  KVL_FieldContainer* getContainer() const { return mContainer; }

protected:
  // Only retire() deletes an instance.
  ~KVL_XStream_Instance() override;

  // Once closed: 1024 while a deferred end is pending, else 1005 (a call
  // that pinned the handle before a close on another thread finished).
  void assertNotClosedWithoutLock() const;
  // assertClosable's checks; the caller holds the state lock. A subclass
  // whose close checks otherwise overrides it.
  virtual void assertClosableWithoutLock();
  // The new position for a seek over a stream of size bytes; 1003 when it
  // falls outside 0..size or whence is unknown.
  static int64_t seekTarget(int64_t position, int64_t offset, int32_t whence, int64_t size);

  // Guards mPosition and mEof, and the field pointer against a close.
  mutable KQMutex mStateLock;
  int64_t mPosition;
  bool mEof;

private:
  // The field to read or write: open, not corrupted, not abandoned; the
  // core's internal error without a field.
  KVL_XStream* usableFieldWithoutLock();

  KVL_XStream* mField;
  KVL_FieldContainer* const mContainer;
  const std::shared_ptr<KVL_IndirectionObject> mContainerIndirection;
  std::shared_ptr<KVL_IndirectionObject> mIndirection;
  const bool mReadMode;
  std::atomic<bool> mAbandoned;
  std::atomic<bool> mCorrupted;
  std::atomic<bool> mClosed;
  const int64_t mSize;
};

#endif
