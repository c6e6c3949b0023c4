/*
 * KVL_XStream: a field whose value is a byte stream, read and written
 * through the XStream instances opened on it (KVL_XStream_Instance.h). It
 * lives in the field container of an XSystem or XSet, or stands alone (the
 * SASL reply, the working streams of the export package), in which case the
 * instance that closes last deletes it.
 *
 * One writer at a time: an opening for writing or appending claims the
 * field until that instance closes, on whichever thread it closes; only
 * that instance's close gives the claim back. Readers claim nothing: any
 * number may be open beside the writer.
 *
 * Ownership: the container (and its indirection) are not owned; the
 * indirection is kept alive by the reference held here.
 *
 * Thread-safety: open() and the container's field operations are
 * serialised by the container's mutex; instances read and write the value
 * without it (KVL_Field's value lock). The writer's claim is guarded by a
 * short leaf lock of its own, never held across a call.
 */
#ifndef KVL_XSTREAM_H
#define KVL_XSTREAM_H

#include <stdint.h>

#include <memory>

#include "KQMutex.h"
#include "KVL_Field.h"
#include "KVL_IndirectionObject.h"

class KVL_FieldContainer;
class KVL_XStream_Instance;

class KVL_XStream : public KVL_Field {
public:
  // The open modes, matched exactly (letter case included).
  static const char READ_ONLY_MODE[];
  static const char WRITE_ONLY_MODE[];
  static const char APPEND_ONLY_MODE[];

  // An empty field of container, whose corruption and abandonment reach the
  // field through containerIndirection (either may be null for a stream
  // that belongs to no object). keepOnClose is false for a stand-alone
  // stream: the instance that closes last deletes the field.
  KVL_XStream(KVL_FieldContainer* container, std::shared_ptr<KVL_IndirectionObject> containerIndirection,
              const char* name, const char* mimeType, bool binding, bool readOnly, bool keepOnClose);
  ~KVL_XStream() override;

  int getFieldType() const override { return kXStreamField; }
  // Truncates: 1014 on a read-only field; the container's corruption first.
  void reset() override;

  // The container's status when it is corrupted or abandoned.
  virtual void assertNotCorrupted();
  virtual void assertNotAbandoned();

  // Opens an instance in mode (READ_ONLY_MODE, WRITE_ONLY_MODE, which
  // truncates first, or APPEND_ONLY_MODE) and writes the address of the
  // KVL_XStream_Instance into *handle. The instance is the caller's: it
  // must register it (the entry layer's vimRegisterNew, which gives it its
  // handle) or close the instance. Throws 1014 for writing to a
  // read-only field, 1016 while another writer is open, 1007 for any other
  // mode.
  virtual void open(const char* mode, int64_t* handle);

  KVL_FieldContainer* getContainer() const { return mContainer; }
  const std::shared_ptr<KVL_IndirectionObject>& getContainerIndirection() const { return mContainerIndirection; }
  // Whether a writer holds the field now.
  bool isOpenForWrite() const;

  // For the closing instance: uncounts it, gives back the writer's claim
  // when it holds it, and says whether the field must now be deleted by the
  // caller (a stand-alone stream whose last instance closed).
  bool closeInstance(const KVL_XStream_Instance* instance);

private:
  // Throws 1016 when a writer holds the field; else claims it.
  void claimWriter();
  void setWriter(const KVL_XStream_Instance* writer);
  // The opening that claimed the field failed: the claim goes.
  void dropWriterClaim();

  KVL_FieldContainer* const mContainer;
  const std::shared_ptr<KVL_IndirectionObject> mContainerIndirection;
  const bool mKeepOnClose;

  // Guarded by mWriterLock.
  bool mOpenForWrite;
  // The instance that holds the claim; null while its opening runs.
  const KVL_XStream_Instance* mWriter;
  mutable KQMutex mWriterLock;
};

#endif
