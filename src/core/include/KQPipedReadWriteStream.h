/*
 * KQPipedReadWriteStream: a stream that, written to, passes every chunk on
 * to blob writes on several clusters at once. The cloud copies an object
 * that one cluster holds to others by reading it into this stream, whose
 * targets are the clusters to copy to (for a federation, its first active
 * member), so that the object is never held whole in memory: each chunk
 * goes to every target, as one export data packet at the same offset,
 * before the next chunk is read. The stream is a data sink only.
 *
 * Construction starts one write on every target (with the cloud's retries
 * while a transaction cannot be made) and has each do its handshake; a
 * redirect there fails with KQMigrationException -100001, not retryable.
 * Once the object's size has been passed on, every target is finished once:
 * the closing packet naming the object id, then the acknowledgement, whose
 * redirect is looked at before its status, then its content address. The
 * size is 64-bit; an unknown (negative) size is refused at construction,
 * since the copy's end could not be told and the targets would store a
 * truncated or empty object. Bytes beyond the size are refused.
 *
 * A failure while passing a chunk on or finishing (a target's status, its
 * content address, a broken connection) fails the copy with
 * KQMigrationException (-10217, retryable) "Error received during write
 * portion of piped stream. ..." (internal errors and redirects pass as they
 * are). The copy then stands failed: every write still open is abandoned at
 * once (its connection marked bad, so that it is closed rather than
 * reused, and the cluster discards the partial object), the targets already
 * finished keep their copy, and later completions fail. Abandoned the same
 * way: the writes of a construction that fails, of a reset to the mark
 * (which restarts the copy from byte 0 with new transactions), and of a
 * stream closed before the copy finished.
 *
 * Ownership: made with new and destroyed only by close(), as every stream.
 * The targets and the contexts are not owned and must outlive the stream.
 * The stream owns its buffer, the transactions (and through them their
 * connections) and the copies of the id, the reference id and the maps.
 *
 * Thread-safety: used by one thread, the one that runs the cloud's
 * operation. Shared state touched: the transaction counter and the access
 * nodes' loads, each under its own lock.
 */
#ifndef KQPIPEDREADWRITESTREAM_H
#define KQPIPEDREADWRITESTREAM_H

#include <memory>
#include <vector>

#include "ArrayTemplate.h"
#include "KQBasicGenericStream.h"
#include "KQCoreExport.h"
#include "KQHashMap.h"
#include "KQLong.h"
#include "KQObjectGuid.h"
#include "KQStringBuffer.h"

class ClusterInterface;
class KQClipContext;
class KQException;
class KQTagContext;
class ZADWriteBlobTransaction;

class KQCORE_API KQPipedReadWriteStream : public KQBasicGenericStream {
public:
  // The buffer of both of the cloud's uses (the copy to other clusters and
  // the collocation of a tag's blob).
  static constexpr unsigned long kCloudBufferSize = 32768;

  // A copy of the object id's size bytes to every cluster of
  // clustersToWriteTo (none null), through a buffer of bufferSize bytes (not
  // 0). The maps go with every write when they are not empty.
  // KQSDKInternalException for a null target ("inClustersToWriteTo[<i>] ==
  // NULL"), a buffer size of 0 ("inBuffSz < 1") or a negative size ("inSize
  // < 0"); KQOutOfMemException when the buffer cannot be had; what starting
  // the writes raises (see init), the writes started so far abandoned.
  KQPipedReadWriteStream(unsigned long bufferSize, ArrayTemplate<ClusterInterface>& clustersToWriteTo,
                         KQObjectGuid& id, KQStringBuffer& refId, KQLong size, KQClipContext& clipContext,
                         KQTagContext& tagContext, const KQHashMap& firstMap, const KQHashMap& secondMap);

  // (Re)starts the copy from byte 0: a new write (and transaction id) on
  // every target, then every handshake; an object of size 0 is finished at
  // once. A failure abandons the writes started and passes on: a target
  // without access node or whose transaction cannot be made is retried
  // under the cloud's retry settings, then fails as a KQGenericException
  // copy of the most severe failure with the trace
  // "KQPipedReadWriteStream::init(-)"; a redirect at the handshake as above;
  // other handshake failures as they are.
  void init() override;
  // Abandons every write still open (its connection marked bad) and deletes
  // every transaction.
  void releaseMem();
  // Once the source is read: KQMigrationException (-10217, retryable)
  // unless every target acknowledged the whole object. A source that ended
  // early leaves the copy unfinished, and closing the stream only abandons
  // it.
  void requireCopied() const;

  KQPipedReadWriteStream(const KQPipedReadWriteStream&) = delete;
  KQPipedReadWriteStream& operator=(const KQPipedReadWriteStream&) = delete;

protected:
  // Offers the stream's own buffer; KQSDKInternalException "mReadFlag ==
  // true in _prepareBuffer" for a stream being read.
  int _prepareBuffer() override;
  // Passes the bytes handed over on to every target; finishes the copy when
  // the size is reached (the transactions, and their connections, then go).
  int _complete() override;
  int _setMarker() override;
  // Restarts the copy (releaseMem, then init).
  int _resetMarker() override;
  ~KQPipedReadWriteStream() override;

private:
  enum State { kCopying, kFinished, kFailed };
  struct Target {
    ClusterInterface* cluster;
    KQStringBuffer transactionId;
    std::unique_ptr<ZADWriteBlobTransaction> transaction;
    // From the transaction's creation until its acknowledgement was checked.
    bool inProgress;
  };

  // Starts the write on target; the transaction id is made new.
  void startWrite(Target& target, const char* label);
  // Sends count bytes, at most one buffer per packet, to every target.
  void passOn(const char* data, KQLong count);
  // The closing packet and the acknowledgement of every target, in order.
  void finish();
  void finishTarget(Target& target);
  // The write-portion KQMigrationException for a failure while passing on
  // or finishing.
  [[noreturn]] static void throwWritePortionFailure(const KQException& failure);

  unsigned long mBufferSize;
  std::unique_ptr<char[]> mBuffer;
  KQLong mPassedOn;
  KQLong mSize;
  State mState;
  KQClipContext* mClipContext;
  KQTagContext* mTagContext;
  KQHashMap mFirstMap;
  KQHashMap mSecondMap;
  KQObjectGuid mObjectID;
  KQStringBuffer mRefID;
  KQStringBuffer mDiscriminator;
  std::vector<Target> mTargets;
};

#endif
