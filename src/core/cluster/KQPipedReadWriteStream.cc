/*
 * Copies one object of a known size to several clusters at once, with one write-blob transaction
 * per target cluster fed with whatever the caller writes into this stream. The constructor checks
 * its input and calls init(), which opens and handshakes every transaction. _prepareBuffer() hands
 * out the buffer and _complete() forwards what was filled; once the count passed on reaches the
 * size, finish() closes each write and checks its acknowledgement. Any failure marks the stream
 * failed and abandons the open writes, and _resetMarker() starts every write over.
 */
#include "KQPipedReadWriteStream.h"

#include <climits>
#include <new>

#include "AccessNode.h"
#include "CloudRetryLoop.h"
#include "Cluster.h"
#include "ClusterInterface.h"
#include "ClusterTransaction.h"
#include "KQClipContext.h"
#include "KQConnection.h"
#include "KQError.h"
#include "KQException.h"
#include "KQFederatedCluster.h"
#include "KQLogging.h"
#include "KQStringConversion.h"
#include "KQTagContext.h"
#include "TransactionFactory.h"
#include "ZADExportData.h"
#include "ZADPacket.h"
#include "ZADWriteBlobTransaction.h"
#include "kqos.h"

namespace {

// The label goes into each transaction ID that startWrite() creates, chosen by whether the object
// ID is a clip ID.
const char kClipLabel[] = "PIPED_WRITE_CLIP";
const char kBlobLabel[] = "PIPED_WRITE_BLOB";
const char kInitTrace[] = "KQPipedReadWriteStream::init(-)";
// Every target's write names the object's address itself.
const long kCallerNamesAddress = ZADWriteBlobTransaction::kCallerNamesMode;
// The size an export request announces for an object too large for its
// field: the cluster then takes the length from the data.
const int kSizeNotAnnounced = -1;

// A write that a target sends elsewhere, for the federation to resolve.
[[noreturn]] void throwRedirected() {
  // Not retryable and carrying the redirect code, which _complete() rethrows unchanged instead of
  // converting it.
  KQMigrationException redirected(0);
  redirected.setErrorCode(KQFederatedCluster::kRedirectedMigrationCode);
  redirected.setRetryable(0);
  KQ_THROW_LOGGED(redirected);
}

}  // namespace

KQPipedReadWriteStream::KQPipedReadWriteStream(unsigned long bufferSize,
                                               ArrayTemplate<ClusterInterface>& clustersToWriteTo, KQObjectGuid& id,
                                               KQStringBuffer& refId, KQLong size, KQClipContext& clipContext,
                                               KQTagContext& tagContext, const KQHashMap& firstMap,
                                               const KQHashMap& secondMap)
    : mBufferSize(bufferSize),
      mPassedOn(0),
      mSize(size),
      mState(kCopying),
      mClipContext(&clipContext),
      mTagContext(&tagContext),
      mFirstMap(firstMap),
      mSecondMap(secondMap),
      mObjectID(id) {
  // Every cluster is checked before anything is allocated, so a null entry fails the construction
  // with no transaction started.
  for (int i = 0; i < clustersToWriteTo.size(); ++i) {
    if (clustersToWriteTo[i] == nullptr) {
      KQStringBuffer message(0, "inClustersToWriteTo[%i] == NULL", i);
      KQSDKInternalException::Throw(__FILE__, __LINE__, message.toStringConst());
    }
  }
  if (bufferSize == 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inBuffSz < 1");
  }
  if (size < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inSize < 0");
  }
  mBuffer.reset(new (std::nothrow) char[bufferSize]);
  if (!mBuffer) {
    KQ_THROW_LOGGED(KQOutOfMemException(0));
  }
  mRefID.strcpy(refId);
  if (id.GetDiscriminator() != nullptr) {
    mDiscriminator.strcpy(id.GetDiscriminator());
  }
  for (int i = 0; i < clustersToWriteTo.size(); ++i) {
    mTargets.push_back(Target{clustersToWriteTo[i], KQStringBuffer(), nullptr, false});
  }
  SetWritable();
  // Called last: init() needs the buffer, IDs and targets set above, and with a size of zero it
  // completes the whole copy before the constructor returns.
  init();
}

KQPipedReadWriteStream::~KQPipedReadWriteStream() { releaseMem(); }

// ---- Starting ----------------------------------------------------------------------

void KQPipedReadWriteStream::init() {
  KQBasicGenericStream::init();
  // Transactions from an earlier start are abandoned first, so a restart from _resetMarker() never
  // mixes old writes with new ones.
  releaseMem();
  mStreamInfo.mStreamPos = 0;
  mPassedOn = 0;
  mState = kCopying;
  const char* label = mObjectID.isClipID() ? kClipLabel : kBlobLabel;
  try {
    // Each target gets its own retry loop: any failure except out of memory goes to the loop and
    // startWrite() is tried again.
    for (Target& target : mTargets) {
      CloudRetryLoop retries("KQPipedReadWriteStream::init", KQLogging::RETRY);
      try {
        for (;;) {
          try {
            startWrite(target, label);
            break;
          } catch (KQOutOfMemException&) {
            throw;
          } catch (KQException& failure) {
            retries.failed(failure);
          }
        }
      } catch (KQException& e) {
        retries.addTrace(e, kInitTrace);
        throw;
      }
    }
    for (Target& target : mTargets) {
      try {
        target.transaction->doHandshake();
      } catch (KQRedirectedException&) {
        throwRedirected();
      }
    }
  } catch (...) {
    // Whatever was started is abandoned before the failure propagates; writes still in progress
    // get their connections marked bad.
    releaseMem();
    throw;
  }
  // An empty object has no bytes to wait for: completing with a zero length goes straight to
  // finish().
  if (mSize == 0) {
    mStreamInfo.mTransferLen = 0;
    _complete();
  }
}

void KQPipedReadWriteStream::startWrite(Target& target, const char* label) {
  Cluster* cluster = dynamic_cast<Cluster*>(target.cluster->getFirstActiveMember());
  if (cluster == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "vCluster != NULL");
  }
  AccessNode* node = cluster->selectAccessNode(1, nullptr);
  if (node == nullptr) {
    KQ_THROW_LOGGED(KQNoAccessNodeException(0));
  }
  StAccessNodeLoad load(cluster, node, 1);
  TransactionFactory::createTransactionID(label, TransactionFactory::takeTransactionNumber(), target.transactionId);
  // The size field is an int: an object of 3221225472 bytes, for example, exceeds INT_MAX
  // (2147483647) and is announced as kSizeNotAnnounced.
  const int announced = mSize <= INT_MAX ? static_cast<int>(mSize) : kSizeNotAnnounced;
  target.transaction.reset(TransactionFactory::GetInstance()->createWriteBlobTransaction(
      cluster, *mClipContext, *mTagContext, this, &mRefID, &mDiscriminator, announced, kCallerNamesAddress, mObjectID,
      0, mFirstMap.size() > 0 ? &mFirstMap : nullptr, mSecondMap.size() > 0 ? &mSecondMap : nullptr, nullptr, node,
      &target.transactionId));
  // From here until its acknowledgement is checked, releaseMem() treats the target's connection as
  // possibly still awaiting data.
  target.inProgress = true;
}

void KQPipedReadWriteStream::releaseMem() {
  for (Target& target : mTargets) {
    if (target.transaction && target.inProgress && target.transaction->getConnection() != nullptr) {
      // The cluster may still wait for data: the connection must not serve
      // another exchange.
      target.transaction->getConnection()->markBad();
    }
    target.transaction.reset();
    target.inProgress = false;
  }
}

// ---- The stream's callbacks ---------------------------------------------------------------

int KQPipedReadWriteStream::_prepareBuffer() {
  // This stream only accepts writes, so a read request here is an internal error.
  if (mStreamInfo.mReadFlag) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mReadFlag == true in _prepareBuffer");
  }
  mStreamInfo.mBuffer = mBuffer.get();
  // The writer may fill up to the whole buffer; _complete() later receives in mTransferLen how
  // much it actually filled.
  mStreamInfo.mTransferLen = static_cast<KQLong>(mBufferSize);
  return 0;
}

int KQPipedReadWriteStream::_complete() {
  if (mStreamInfo.mReadFlag) {
    return 0;
  }
  const KQLong delivered = mStreamInfo.mTransferLen;
  // A failed stream takes no more data, a positive length needs a buffer, and no delivery may pass
  // the size: with size 100 and 90 passed on, 11 bytes are refused.
  if (mState == kFailed) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "Piped stream written to after its copy failed");
  }
  if (delivered < 0 || (delivered > 0 && mStreamInfo.mBuffer == nullptr)) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "Piped stream completed without its bytes");
  }
  if (delivered > mSize - mPassedOn) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "Piped stream written beyond the size of the object");
  }
  // After finishing, only a zero-length completion gets this far, since the size check above
  // refuses anything more.
  if (mState == kFinished) {
    return 0;
  }
  try {
    if (delivered > 0) {
      passOn(mStreamInfo.mBuffer, delivered);
    }
    if (mPassedOn >= mSize) {
      finish();
    }
  } catch (KQException& failure) {
    mState = kFailed;
    // The writes still open are abandoned now: none is left half-done on
    // its cluster while the caller decides what to do.
    releaseMem();
    const int code = failure.getErrorCode();
    // Internal errors and redirects keep their own type so that a redirect can still be acted on;
    // any other failure becomes a migration exception naming the write error.
    if (code == KQ_SDK_INTERNAL_ERR || code == KQFederatedCluster::kRedirectedMigrationCode) {
      throw;
    }
    throwWritePortionFailure(failure);
  }
  return 0;
}

// Marking does nothing: a reset always goes back to the start of the object.
int KQPipedReadWriteStream::_setMarker() { return 0; }

int KQPipedReadWriteStream::_resetMarker() {
  releaseMem();
  init();
  return 0;
}

// ---- Passing on and finishing --------------------------------------------------------------

void KQPipedReadWriteStream::passOn(const char* data, KQLong count) {
  // Each piece goes to every target before the next one, at object offset mPassedOn + sent.
  // Example: 10000 bytes after 0 passed on, with a 4096-byte buffer, go as pieces of 4096, 4096
  // and 1808 at offsets 0, 4096 and 8192.
  for (KQLong sent = 0; sent < count;) {
    const KQLong remaining = count - sent;
    const int piece = static_cast<int>(remaining < static_cast<KQLong>(mBufferSize) ? remaining : mBufferSize);
    for (Target& target : mTargets) {
      ZADExportData packet(&target.transactionId);
      target.transaction->writeBytes(packet, data + sent, piece, mPassedOn + sent, nullptr);
    }
    sent += piece;
  }
  // The counter moves only after every piece reached every target, so an exception leaves it at
  // the last complete delivery.
  mPassedOn += count;
  mStreamInfo.mStreamPos = mPassedOn;
}

void KQPipedReadWriteStream::finish() {
  for (Target& target : mTargets) {
    finishTarget(target);
  }
  // Set only once every target has acknowledged; requireCopied() checks this state.
  mState = kFinished;
  // Every exchange is complete: the connections go back to the pool now.
  releaseMem();
}

void KQPipedReadWriteStream::finishTarget(Target& target) {
  ZADWriteBlobTransaction& transaction = *target.transaction;
  ZADExportData closing(&target.transactionId);
  // The closing segment carries the final offset and the object ID; the cluster then answers with
  // an acknowledgement on the same connection.
  transaction.writeBytes(closing, nullptr, ZADExportData::kLastSegmentLength, mPassedOn, &mObjectID);
  ZADExportAck ack(&target.transactionId);
  ack.receive(*transaction.getConnection());
  // A cluster that sends the write elsewhere may say so with any status:
  // the redirect decides first.
  if (ClusterTransaction::wasRedirected(ack, *mTagContext)) {
    throwRedirected();
  }
  const int status = ack.GetInt(NetworkPacket::kZadControlCode, 0);
  if (status != ZADWriteBlobTransaction::kStoredStatus) {
    ack.checkControl(status);
    KQ_THROW_LOGGED(KQFileNotStoredException(status));
  }
  ClusterTransaction::updateClipBlobRTPackets(ack, *mClipContext, *mTagContext, ClusterTransaction::kCookieBoth);
  target.inProgress = false;
  if (mObjectID.isEmpty()) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "Empty blob ID. Can not compare");
  }
  KQObjectGuid acknowledged;
  try {
    acknowledged = ack.GetBlobID();
  } catch (KQRequiredPacketFieldMissingException&) {
    KQSDKInternalException::Throw(__FILE__, __LINE__,
                                  "KQRequiredPacketFieldMissingException: Server was not set up to calc MD5");
  }
  // The blob ID in the acknowledgement must equal the object's ID, compared as GetCA() strings.
  if (kq_strcmp(mObjectID.GetCA(), acknowledged.GetCA()) != 0) {
    KQ_THROW_LOGGED(KQBloblIDMismatchException(0));
  }
}

// Lets a caller check that the whole object reached every cluster; the message reports how far the
// copy got.
void KQPipedReadWriteStream::requireCopied() const {
  if (mState == kFinished) {
    return;
  }
  KQMigrationException unfinished(0);
  unfinished.SetMessage("Piped stream copy unfinished: %s of %s bytes passed on",
                        KQStringConversion::toString(mPassedOn), KQStringConversion::toString(mSize));
  KQ_THROW_LOGGED(unfinished);
}

void KQPipedReadWriteStream::throwWritePortionFailure(const KQException& failure) {
  char* text = failure.GetMessageString();
  KQMigrationException converted(failure.getSystemError());
  converted.SetMessage("Error received during write portion of piped stream. Write err code: %d, Write err msg: %s",
                       failure.getErrorCode(), text != nullptr ? text : "");
  kq_free(text);
  KQ_THROW_LOGGED(converted);
}
