/*
 * KQTagContext: the state of one descriptor element that blob writes and
 * reads need beyond a single call: the transaction state the cluster layer
 * keeps for the element (inherited), a blob write kept open between calls,
 * data read ahead and not yet written, the sequence ids and offset of the
 * last part written, and the running digest of a read that continues over
 * several partial reads. The element's node owns it; blob operations hand
 * the cluster layer a working copy made with copy().
 *
 * Ownership: owns its digest context, its write transaction and its held
 * stream; the node and the container tag are not owned.
 *
 * Thread-safety: the context mutex serialises copying into and out of
 * working copies; the write-transaction mutex guards get/setWriteTransaction.
 * Every other accessor is a plain read or write whose callers hold the tag's
 * or the clip's locks.
 */
#ifndef KQTAGCONTEXT_H
#define KQTAGCONTEXT_H

#include "KQCoreExport.h"
#include "KQMutex.h"
#include "KQTransactionContext.h"

class KQBasicStringBuffer;
class KQMemStream;
class KQObjectGuid;
class KQTag;
class KQXMLTag;
class ZADWriteBlobTransaction;

class KQCORE_API KQTagContext : public KQTransactionContext {
public:
  KQTagContext(const KQTag* container, const KQBasicStringBuffer& transactionID);
  // Deletes the digest context, the write transaction and closes the held
  // stream.
  ~KQTagContext() override;

  // Stores the node only while none is stored; returns whether node is set.
  bool setContainingXMLTag(const KQXMLTag* node);
  const KQXMLTag* getXMLTag() const { return mNode; }
  const KQTag* getXMLTagContainer() const { return mContainer; }

  void setDigestContext(void* context) { mDigestContext = context; }
  void* getDigestContext() const { return mDigestContext; }
  // Deletes the held digest context (0 when none was held, else the digest
  // library's result) and clears the partial flag.
  int clearDigestContext();
  void setUsingDigestContextPartial(unsigned char partial) { mPartialDigest = partial; }
  unsigned char getUsingDigestContextPartial() const { return mPartialDigest; }

  void setSegmentNumber(int number) { mSegmentNumber = number; }
  int getSegmentNumber() const { return mSegmentNumber; }
  void setSegmentSize(int size) { mSegmentSize = size; }
  int getSegmentSize() const { return mSegmentSize; }
  void setLastMajorSeqID(long id) { mLastMajorSeqID = id; }
  long getLastMajorSeqID() const { return mLastMajorSeqID; }
  void setLastMinorSeqID(long id) { mLastMinorSeqID = id; }
  long getLastMinorSeqID() const { return mLastMinorSeqID; }
  void setDataOffset(long offset) { mDataOffset = offset; }
  long getDataOffset() const { return mDataOffset; }
  void setNumBytesWritten(long count) { mBytesWritten = count; }
  long getNumBytesWritten() const { return mBytesWritten; }
  void setWriteOptions(long options) { mWriteOptions = options; }
  long getWriteOptions() const { return mWriteOptions; }
  // 1 on the first call, then 2, ...
  int getNextMajorSeqID() { return ++mMajorSeqCounter; }

  void markTagAsOpen() { mTagClosed = 0; }
  void markTagAsClosed() { mTagClosed = 1; }
  unsigned char isTagClosed() const { return mTagClosed; }
  // Setting it also clears the prefetch-exceeded flag.
  void markDataAlreadyLinkedOrEmbedded(unsigned char done);
  unsigned char isDataAlreadyLinkedOrEmbedded() const { return mLinkedOrEmbedded; }
  void markAsExceededPrefetchAbility() { mPrefetchExceeded = 1; }
  unsigned char isPrefetchAbilityExceeded() const { return mPrefetchExceeded; }
  // A write of a XAM pool failed after bytes of earlier calls had left the
  // held data (an export continued over calls broke, or its finish failed):
  // those bytes are gone, and neither the tag nor its clip may be stored
  // without them.
  void markDataLost() { mDataLost = 1; }
  unsigned char hasLostData() const { return mDataLost; }
  // The write state of a fresh element: nothing left to link, nothing
  // lost, no part written. For a copy without its source's blob data,
  // whose held stream and open write stay with the source.
  void forgetWrites();

  KQMemStream* getPreviousPrefetchStream() const { return mHeldStream; }
  // Closes the stream held before (unless it is the same one).
  void setPreviousPrefetchStream(KQMemStream* stream);
  void clearPrefetchStream();
  // Hands the held stream to the caller.
  KQMemStream* detachPrefetchStream();

  bool hasWriteTransaction() const { return mWriteTransaction != nullptr; }
  ZADWriteBlobTransaction* getWriteTransaction();
  // Deletes the transaction held before; null drops it.
  void setWriteTransaction(ZADWriteBlobTransaction* transaction);
  // Ends the held write through the cluster that made it
  // (Cluster::finishWrite: a write whose export broke is resumed first) and
  // gives id the blob id it ended with; without one nothing changes. A
  // failure leaves the transaction held while it holds the bytes it sent,
  // and drops it when they are lost.
  void finalizeWriteTransaction(KQObjectGuid& id);

  // Makes this context a working copy of other: the base part, the node and
  // container, the write state and the redirected clusters (a set that only
  // grows). Digest, write transaction, held stream and counter stay.
  void copy(const KQTagContext& other);

  KQMutex& getContextMutex() { return mContextMutex; }

  // What a working copy carries besides the element's values: a read needs
  // nothing more; a write or a rewrite continues the element's open write
  // and its held stream, and attaches a new write to the copy.
  enum class Lending { kValuesOnly, kWithWrite };

  // Working copies for one call into the cluster layer, under the context
  // mutex. lendTo makes work a copy of this context with the transaction id
  // (kWithWrite: and moves the write transaction and held stream into it);
  // takeBack, after a call that returned, copies work's values back
  // (kWithWrite: and takes over the write transaction and held stream it
  // holds). After a failed call the working copy is destroyed with what it
  // holds instead. Both calls of one copy name the same lending.
  void lendTo(KQTagContext& work, KQStringBuffer& transactionID, Lending lending = Lending::kWithWrite);
  void takeBack(KQTagContext& work, Lending lending = Lending::kWithWrite);
  // After a call that failed: takes over the write transaction work still
  // holds (one the cluster layer keeps to resume), and nothing else.
  void takeBackWrite(KQTagContext& work);

  KQTagContext(const KQTagContext&) = delete;
  KQTagContext& operator=(const KQTagContext&) = delete;

private:
  // Hands the write transaction to the caller and forgets it.
  ZADWriteBlobTransaction* detachWriteTransaction();

  const KQXMLTag* mNode;
  const KQTag* mContainer;
  void* mDigestContext;
  KQMutex mContextMutex;
  unsigned char mPartialDigest;
  int mSegmentNumber;
  KQMutex mWriteTransactionMutex;
  ZADWriteBlobTransaction* mWriteTransaction;
  KQMemStream* mHeldStream;
  unsigned char mPrefetchExceeded;
  int mSegmentSize;
  long mLastMajorSeqID;
  long mLastMinorSeqID;
  long mDataOffset;
  long mBytesWritten;
  unsigned char mLinkedOrEmbedded;
  unsigned char mTagClosed;
  unsigned char mDataLost;
  long mWriteOptions;
  int mMajorSeqCounter;
};

#endif
