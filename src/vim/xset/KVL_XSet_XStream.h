/*
 * KVL_XSet_XStream: the open stream on an XStream field of an XSet. The
 * field is a tag of the XSet's binding or nonbinding clip and its bytes are
 * the tag's blob: writes go to the cluster as they happen, as partial blob
 * writes in segments (kDefaultSegmentSize unless the tag's transaction
 * context overrides it) with rising sequence numbers, each under the XSet's
 * commit mutex; reads are partial blob reads at the position, straight
 * into the caller's buffer.
 *
 * Ownership: holds the tag from construction until close (or until the XSet
 * is abandoned, when the tag is given back early: KVL_XSetClipUser). Counts
 * as an open child of the XSet, which therefore outlives it. Ended only by
 * retire(), as every XStream instance.
 *
 * Thread-safety: as KVL_XSetClipUser.h states for clip users.
 */
#ifndef KVL_XSET_XSTREAM_H
#define KVL_XSET_XSTREAM_H

#include <stdint.h>

#include "KVL_FieldNameCache.h"
#include "KVL_XSetClipUser.h"
#include "KVL_XStream_Instance.h"

class KQTag;
class KVL_XSet;

class KVL_XSet_XStream : public KVL_XStream_Instance, public KVL_XSetClipUser {
public:
  // The segment a run of partial writes fills before the next begins.
  static const int64_t kDefaultSegmentSize = 104857600;

  // A stream on tag, the XSet's field tag (binding tells which clip holds
  // it): for reading with readOnly, else for writing, at the end with
  // append. A "writeonly" opening calls reset() next. 1016 when this thread
  // has the field open for writing already. On a raise the tag is still
  // the caller's, who closes it; on success it is the stream's.
  KVL_XSet_XStream(KVL_XSet* xset, KQTag* tag, bool binding, bool readOnly, bool append);

  void close() override;
  void closeDerivedObjectActions() override;
  void reset() override;
  void seek(int64_t offset, int32_t whence, bool checkReadMode) override;
  int64_t write(const char* data, int64_t length) override;
  int64_t read(char* data, int64_t length) override;
  const char* getName() override;
  int64_t getSize() override;

  // KVL_XSetClipUser.
  void detachFromClips() noexcept override;

protected:
  ~KVL_XSet_XStream() override;

private:
  KQTag* mTag;
  int64_t mSequenceNumber;
  KVL_XSet* const mXSet;
  const bool mBinding;
  char mName[KVL_FieldNameCache::kNameSlotSize];
  int64_t mSize;
  int64_t mSegmentSize;
  int64_t mSegmentBase;
};

#endif
