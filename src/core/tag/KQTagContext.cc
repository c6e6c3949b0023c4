/*
 * Holds the per-element state of a tag's write: the segment position and sequence ids, an MD5
 * digest context, an owned write transaction and a held prefetch stream. The transaction is owned
 * here: it is deleted on replacement and in the destructor, and it is read or swapped only under
 * mWriteTransactionMutex. lendTo and takeBack move state between this context and a working copy
 * under mContextMutex. With kWithWrite, the transaction and the stream move too, so only one of
 * the two contexts holds them at a time.
 */
#include "KQTagContext.h"

#include "Cluster.h"
#include "KQMD5_Router.h"
#include "KQMemStream.h"
#include "KQObjectGuid.h"
#include "KQStringBuffer.h"
#include "StCriticalSection.h"
#include "ZADWriteBlobTransaction.h"

// A value of -1 marks a field not yet known; mLinkedOrEmbedded starts at 1, the same value
// forgetWrites restores.
KQTagContext::KQTagContext(const KQTag* container, const KQBasicStringBuffer& transactionID)
    : KQTransactionContext(transactionID.toStringConst()),
      mNode(nullptr),
      mContainer(container),
      mDigestContext(nullptr),
      mPartialDigest(0),
      mSegmentNumber(0),
      mWriteTransaction(nullptr),
      mHeldStream(nullptr),
      mPrefetchExceeded(0),
      mSegmentSize(-1),
      mLastMajorSeqID(-1),
      mLastMinorSeqID(-1),
      mDataOffset(-1),
      mBytesWritten(-1),
      mLinkedOrEmbedded(1),
      mTagClosed(0),
      mDataLost(0),
      mWriteOptions(-1),
      mMajorSeqCounter(0) {}

// Frees the digest context, deletes the owned transaction and closes any held stream.
KQTagContext::~KQTagContext() {
  clearDigestContext();
  delete mWriteTransaction;
  clearPrefetchStream();
}

// Only the first non-null node is kept, and later nodes are ignored; the result says whether a
// node was given.
bool KQTagContext::setContainingXMLTag(const KQXMLTag* node) {
  if (mNode == nullptr && node != nullptr) {
    mNode = node;
  }
  return node != nullptr;
}

// Tells the router whether a partial digest was recorded; returns the router's result, or 0 when
// there was no context.
int KQTagContext::clearDigestContext() {
  int result = 0;
  if (mDigestContext != nullptr) {
    result = KQMD5_Router::deleteContext(mDigestContext, mPartialDigest != 0);
    mDigestContext = nullptr;
  }
  mPartialDigest = 0;
  return result;
}

// Marking the data done also clears the prefetch-exceeded flag; clearing the mark leaves that flag
// as it is.
void KQTagContext::markDataAlreadyLinkedOrEmbedded(unsigned char done) {
  mLinkedOrEmbedded = done;
  if (done) {
    mPrefetchExceeded = 0;
  }
}

// Node, container, segment size, closed flag, digest, transaction and stream are left untouched.
void KQTagContext::forgetWrites() {
  mSegmentNumber = 0;
  mPrefetchExceeded = 0;
  mLastMajorSeqID = -1;
  mLastMinorSeqID = -1;
  mDataOffset = -1;
  mBytesWritten = -1;
  mLinkedOrEmbedded = 1;
  mDataLost = 0;
  mWriteOptions = -1;
}

// Setting the stream already held is a no-op, so that stream is not closed while still kept.
void KQTagContext::setPreviousPrefetchStream(KQMemStream* stream) {
  if (stream == mHeldStream) {
    return;
  }
  clearPrefetchStream();
  mHeldStream = stream;
}

// The field is emptied before close, so the context no longer refers to the stream even if close
// throws.
void KQTagContext::clearPrefetchStream() {
  if (mHeldStream != nullptr) {
    KQMemStream* held = mHeldStream;
    mHeldStream = nullptr;
    held->close();
  }
}

// Ownership passes to the caller; the stream is not closed.
KQMemStream* KQTagContext::detachPrefetchStream() {
  KQMemStream* held = mHeldStream;
  mHeldStream = nullptr;
  return held;
}

ZADWriteBlobTransaction* KQTagContext::getWriteTransaction() {
  StCriticalSection guard(&mWriteTransactionMutex);
  return mWriteTransaction;
}

// Passing nullptr deletes the current transaction.
void KQTagContext::setWriteTransaction(ZADWriteBlobTransaction* transaction) {
  StCriticalSection guard(&mWriteTransactionMutex);
  if (mWriteTransaction != transaction) {
    delete mWriteTransaction;
  }
  mWriteTransaction = transaction;
}

ZADWriteBlobTransaction* KQTagContext::detachWriteTransaction() {
  StCriticalSection guard(&mWriteTransactionMutex);
  ZADWriteBlobTransaction* held = mWriteTransaction;
  mWriteTransaction = nullptr;
  return held;
}

// The copy's transaction mutex is taken while mContextMutex is held.
void KQTagContext::lendTo(KQTagContext& work, KQStringBuffer& transactionID, Lending lending) {
  StCriticalSection guard(&mContextMutex);
  work.copy(*this);
  work.setTransactionID(transactionID);
  if (lending == Lending::kWithWrite) {
    work.setWriteTransaction(detachWriteTransaction());
    work.setPreviousPrefetchStream(detachPrefetchStream());
  }
}

void KQTagContext::takeBack(KQTagContext& work, Lending lending) {
  StCriticalSection guard(&mContextMutex);
  copy(work);
  if (lending == Lending::kWithWrite) {
    setWriteTransaction(work.detachWriteTransaction());
    setPreviousPrefetchStream(work.detachPrefetchStream());
  }
}

// The mutex covers only the read of the pointer, not finishWrite; with no open transaction nothing
// happens.
void KQTagContext::finalizeWriteTransaction(KQObjectGuid& id) {
  ZADWriteBlobTransaction* open = getWriteTransaction();
  if (open == nullptr) {
    return;
  }
  open->getCluster()->finishWrite(*this, id);
}

// Only the transaction returns; the copy's other fields stay with it.
void KQTagContext::takeBackWrite(KQTagContext& work) {
  StCriticalSection guard(&mContextMutex);
  setWriteTransaction(work.detachWriteTransaction());
}

// The digest, transaction and stream are not copied, and redirected clusters are merged rather
// than replaced.
void KQTagContext::copy(const KQTagContext& other) {
  if (&other == this) {
    return;
  }
  KQTransactionContext::operator=(other);
  // Which element and handle the context belongs to is written only when it
  // changes: a working copy taken back after a write brings the same ones,
  // and a walk of the clip on another thread reads them without this
  // context's lock.
  if (mNode != other.mNode) {
    mNode = other.mNode;
  }
  if (mContainer != other.mContainer) {
    mContainer = other.mContainer;
  }
  mSegmentNumber = other.mSegmentNumber;
  mPrefetchExceeded = other.mPrefetchExceeded;
  mSegmentSize = other.mSegmentSize;
  mLastMajorSeqID = other.mLastMajorSeqID;
  mLastMinorSeqID = other.mLastMinorSeqID;
  mDataOffset = other.mDataOffset;
  mBytesWritten = other.mBytesWritten;
  mLinkedOrEmbedded = other.mLinkedOrEmbedded;
  mTagClosed = other.mTagClosed;
  mDataLost = other.mDataLost;
  mWriteOptions = other.mWriteOptions;
  mergeRedirectedClusters(other);
}
