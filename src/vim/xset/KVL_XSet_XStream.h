/*
 * KVL_XSet_XStream: the open stream on an XStream field of an XSet. The
 * field is a tag of the XSet's binding or nonbinding clip and its bytes are
 * the tag's blob: writes go to the cluster as they happen, as partial blob
 * writes in segments (kDefaultSegmentSize unless the tag's transaction
 * context overrides it) with rising sequence numbers, each under the XSet's
 * commit mutex; a single write is split at segment boundaries and never
 * crosses one. Reads are partial blob reads at the position, straight into
 * the caller's buffer. Only a stream opened for reading seeks.
 *
 * A writing stream holds the XSet's claim of the field
 * (KVL_XSet::claimXStreamWriter), taken by the opening before it looked the
 * field's tag up, from its opening to its close: the same thread opening
 * the field for writing again is refused with 1016, another thread's
 * opening waits for the claim until this one closes (one that runs an
 * asynchronous operation is refused with 1016 instead). Any thread may
 * write, truncate and close the stream. The core's write lock of the tag
 * belongs to the thread that takes it, so the stream holds it only within
 * one of its calls: the opening takes and releases it under the XSet's
 * commit mutex, which marks the tag open (a clip write then links what the
 * partial writes left held; the tag stays open without the lock), and the
 * close takes it and closes the tag, which links what is held, marks the
 * tag closed and releases it. Partial writes need no lock of the core.
 * That lock is the innermost one, taken under the XSet's mutexes and the
 * stream's own lock, and never contended: the claim keeps every other
 * writer off the field. A writer whose bytes no commit may store any more
 * (its XSet abandoned, on any thread, or a write of it failed) has its tag
 * closed as a reader's is, without that lock: nothing is linked and
 * nothing sent, and what the core held of the writes stays with the tag's
 * element, which no commit stores as it is.
 *
 * A truncation (reset, and a "writeonly" opening) replaces the field's tag
 * by an empty copy: under the XSet's container mutex and then its commit
 * mutex the copy is made and marked open, and the old tag deleted, with
 * the bytes written to it, linked or not, or lost by a failed write.
 *
 * A partial write that fails corrupts the stream: every later operation but
 * close answers 1024, and the XSet is told (markXStreamWriteFailed), so that
 * it is never committed with what the cluster holds of the field unknown
 * until the field is truncated or deleted.
 *
 * Ownership: holds the tag from construction until close (or until the XSet
 * is abandoned, when the tag is given back early: KVL_XSetClipUser). Counts
 * as an open child of the XSet, which therefore outlives it. Ended only by
 * retire(), as every XStream instance.
 *
 * Reads are checked: each segment read from its first byte to its end is
 * compared with its address (KVL_XSetXStreamReadCheck), and one that
 * differs, like a read the core moves nothing for while the field holds
 * more, corrupts the stream as a failed write does (1024 for every later
 * operation but close). On a cluster that reports a block size the core
 * checks each read's blocks past a segment's first against the cluster's
 * digest before it delivers them: a damaged one fails the read that
 * carries it.
 *
 * Thread-safety: as KVL_XSetClipUser.h states for clip users. The stream's
 * own lock (the instance's state lock) guards its tag, position, size and
 * segment; it is held across the stream's partial writes and the close's
 * linking of what they left held, the only cluster traffic under it. A
 * read is not: it notes its transfer under the lock, transfers without it
 * and settles the position after; meanwhile another read or a seek of the
 * stream answers 1016, and a close, or an abandon of the XSet, leaves the
 * tag's close to the read's end. The constructor takes the XSet's commit
 * mutex to mark a writer's tag open, then its container mutex to attach
 * (unless made for a caller that holds it, which then also closes the
 * stream while holding it).
 */
#ifndef KVL_XSET_XSTREAM_H
#define KVL_XSET_XSTREAM_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>

#include "KVL_FieldNameCache.h"
#include "KVL_IndirectionObject.h"
#include "KVL_XSet.h"
#include "KVL_XSetClipUser.h"
#include "KVL_XSetXStreamReadCheck.h"
#include "KVL_XStream_Instance.h"

class KQTag;

class KVL_XSet_XStream : public KVL_XStream_Instance, public KVL_XSetClipUser {
public:
  // The segment a run of partial writes fills before the next begins.
  static const int64_t kDefaultSegmentSize = 104857600;

  // A stream on tag, the XSet's field tag (binding tells which clip holds
  // it): for reading with readOnly, else for writing, at the end with
  // append. A writer is given the claim of the field (its name, this
  // thread's), taken before tag was looked up; the stream keeps it until
  // its close, and any failure here gives it back. A "writeonly" opening
  // calls truncateForOpening next. containerHeld: the caller holds the
  // XSet's container mutex, and closes the stream while it still does.
  // 1003 for a null XSet or tag, and for a writer without its field's claim;
  // 1020 when the XSet is abandoned. On a raise the tag is still the
  // caller's, who closes it; on success it is the stream's.
  KVL_XSet_XStream(KVL_XSet* xset, KQTag* tag, bool binding, bool readOnly, bool append,
                   KVL_XSet::XStreamWriterClaim claim = KVL_XSet::XStreamWriterClaim(), bool containerHeld = false);

  // How any writer of a field tag's blob holds the core's write lock (see
  // above): markTagOpenForWrites takes and releases it before the partial
  // writes, which run without it; closeWrittenTag takes it for the close
  // and, when the close fails, releases it again and passes the failure on
  // with the tag still open (name is for the log).
  static void markTagOpenForWrites(KQTag* tag);
  static void closeWrittenTag(KQTag* tag, const char* name);

  // Gives the tag back (under the XSet's commit mutex while the XSet is
  // reachable), then ends the stream as every XStream ends. Goes through
  // after a failed write or read, an abandon of the stream and one of the
  // XSet; after a failed write, and once the XSet is abandoned, it needs no
  // cluster.
  void close() override;
  void closeDerivedObjectActions() override;
  // 1020 once the XSet took its tags back, else as every XStream.
  void abandon() override;
  // Truncates the field: its tag, when it holds bytes (linked, left
  // unlinked by an earlier writer, or lost by a failed write) or this
  // stream wrote to it, is replaced by an empty copy, and the field's
  // failed-write mark goes. 1014 on a stream opened for reading. A
  // replacement that fails passes its status on; the field and the stream
  // keep the old tag, with what was written to it, and the mark.
  void reset() override;
  // The truncation of a "writeonly" opening; containerHeld as the
  // constructor's.
  void truncateForOpening() { truncate(mContainerHeld); }
  void seek(int64_t offset, int32_t whence, bool checkReadMode) override;
  // The count written is length: each chunk is one partial blob write. The
  // XSet no longer reachable: its status (1020 abandoned, else 1023), and
  // nothing is written.
  int64_t write(const char* data, int64_t length) override;
  int64_t read(char* data, int64_t length) override;
  const char* getName() override;
  // The field's name, fixed at construction.
  const char* heldFieldName() const noexcept override { return mName; }
  int64_t getSize() override;
  // The bytes a run of partial writes fills before the next segment
  // begins; fixed when the stream is made.
  int64_t getSegmentSize() const { return mSegmentSize; }

  // 1020 once the XSet took its tags back, then as every XStream.
  void assertNotAbandoned() override;
  // 1020 once the XSet took its tags back, 1024 after a failed write or
  // read, then as every XStream.
  void assertNotCorrupted() override;

  // KVL_XSetClipUser.
  void detachFromClips() noexcept override;

protected:
  ~KVL_XSet_XStream() override;

  // Closed: 1005 (1024 while a deferred end is pending); else the XSet's
  // corrupt status, unless this stream or the XSet was abandoned or the
  // XSet is gone.
  void assertClosableWithoutLock() override;

  // The state below is guarded by the instance's state lock; what a write
  // changes only ever changes under the XSet's commit mutex too.
  KQTag* mTag;
  int64_t mSequenceNumber;
  int64_t mSize;
  int64_t mSegmentSize;
  int64_t mSegmentBase;

private:
  // 1020 or 1023 as the XSet's own checks answer, when it is no longer
  // reachable.
  void assertXSetReachable();
  bool isXSetReachable() const;
  // Not closed, not corrupted, not abandoned; the caller holds the state
  // lock.
  void assertUsableWithoutLock();
  // Closes the tag when the stream still holds it, then gives back the
  // writer's claim. A failing close passes on and the stream keeps the tag,
  // which the core keeps open.
  void giveTagBackWithoutLock();
  // Closes tag: a writer's under the core's write lock, which links what
  // the writes left held; a reader's, and a writer's once detached or
  // corrupt, without it, which links and sends nothing. Takes no lock of
  // the stream: it reads only what is fixed at construction and atomics.
  void closeTag(KQTag* tag);
  void releaseWriterClaimWithoutLock() noexcept;
  // The partial writes of one write; the caller holds the commit mutex and
  // the state lock.
  int64_t writeSegmentsWithoutLock(const char* data, int64_t length);
  void truncate(bool containerHeld);
  // Whether the tag has blob elements (also ones whose sizes cannot be
  // read); the caller holds the state lock.
  bool tagHoldsBlobsWithoutLock();
  // The field's tag replaced by an empty copy, open for writes, which
  // becomes the stream's tag; the caller holds the container mutex, the
  // commit mutex and the state lock.
  void replaceTagWithoutLock();
  // The end of a read's transfer of count bytes at position (corrupt: the
  // stream is corrupted instead): settles the stream, and closes the tag
  // when a close or a detach left it to the read.
  void endReadTransfer(int64_t position, int64_t count, bool corrupt) noexcept;

  KVL_XSet* const mXSet;
  const std::shared_ptr<KVL_IndirectionObject> mXSetIndirection;
  const bool mBinding;
  const bool mReadOnly;
  char mName[KVL_FieldNameCache::kNameSlotSize];
  // A writer's claim of the field; guarded by the state lock.
  KVL_XSet::XStreamWriterClaim mClaim;
  const bool mContainerHeld;
  // Atomics: the stream's indirection asks the checks under its own lock.
  std::atomic<bool> mAbandonedByCaller;
  std::atomic<bool> mDetached;
  // A write or a read failed as no retry can mend: 1024 but for close.
  std::atomic<bool> mCorrupt;
  // Under the state lock: a read's transfer is running, and the tag's close
  // is left to its end (a close or a detach came meanwhile). The read check
  // is the running read's own, else guarded by the state lock.
  bool mReading = false;
  bool mTagLeftToRead = false;
  KVL_XSetXStreamReadCheck mReadCheck;
};

#endif
