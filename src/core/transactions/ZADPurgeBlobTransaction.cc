/*
 * Builds and sends one purge or delete request and reads the count the cluster replies with.
 * ZADPurgeRequest adds the purge fields on top of the shared object-request head. init copies the
 * ids, texts, flag and options into the transaction, and run turns them into a request on the
 * pooled connection. run then reads the reply, checks its control value, lets the cluster take its
 * control fields and records the count. When the context reports a federation version change, the
 * count is cached in the context and KQFederationVersionException is thrown. Each failure leaves
 * with a trace and the transaction id.
 */
#include "ZADPurgeBlobTransaction.h"

#include "FederationMember.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQTransactionContext.h"

ZADPurgeRequest::ZADPurgeRequest(const KQBasicStringBuffer* transactionId, const KQClipGuid& clipId,
                                 const KQBlobGuid& blobId, const KQBasicStringBuffer* refId,
                                 const KQBasicStringBuffer* reason, unsigned char purge, long options,
                                 KQTransactionContext& context, unsigned char federationMember)
    : ZADObjectRequest(transactionId, kPurgeBlobOpcode, clipId, blobId) {
  // A null or empty reference id is left out of the packet entirely, not sent as an empty field.
  if (refId != nullptr && !refId->isEmpty()) {
    store(kReferenceIdCode, refId);
  }
  // Any nonzero purge flag goes out as 1.
  store(kPurgeCode, purge != 0 ? 1 : 0);
  store(kOptionsCode, static_cast<KQLong>(options));
  if (reason != nullptr && !reason->isEmpty()) {
    store(kReasonCode, reason);
  }
  storeMemberAndClipRoundTrip(federationMember, context);
  // Stored after storeMemberAndClipRoundTrip, so the blob round-trip packet (163) follows the clip
  // one (165).
  if (!context.getBlobRoundTripPacket().IsEmpty()) {
    store(ClusterTransaction::kBlobRoundTripCode, context.getBlobRoundTripPacket());
  }
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::TRANSACTION, "Purge Request %s", transactionIdText(transactionId));
  }
}

ZADPurgeRequest::~ZADPurgeRequest() {}

// Lock flag 1: the UpdateCluster call in run always takes the cluster mutex.
ZADPurgeBlobTransaction::ZADPurgeBlobTransaction(Cluster* cluster, KQTransactionContext& context,
                                                 KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpPurge, cluster, transactionId, node, 1),
      mContext(&context),
      mPurge(0),
      mOptions(0),
      mResult(0) {}

ZADPurgeBlobTransaction::~ZADPurgeBlobTransaction() {}

void ZADPurgeBlobTransaction::init(KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId,
                                   KQBasicStringBuffer* reason, unsigned char purge, long options) {
  mClipId = clipId;
  mBlobId = blobId;
  if (refId != nullptr) {
    mRefId.strcpy(*refId);
  }
  if (reason != nullptr) {
    mReason.strcpy(*reason);
  }
  mPurge = purge;
  mOptions = options;
  mResult = 0;
}

void ZADPurgeBlobTransaction::run() {
  try {
    ZADPurgeRequest request(&mTransactionID, mClipId, mBlobId, &mRefId, &mReason, mPurge, mOptions, *mContext,
                            sentAsFederationMember(*mContext));
    request.send(*mConnection);
    ZADPurgeReply reply(&mTransactionID);
    reply.receive(*mConnection);
    reply.checkControl();
    // The count is read before the cluster takes anything from the reply.
    const int count = reply.GetInt(kCountCode);
    UpdateCluster(reply, *mContext, nullptr, 1);
    mResult = count;
    // mResult is already set here, so a caller catching the federation exception can still read
    // this count.
    if (mContext->isFedUpdateRequired()) {
      mContext->setDelPurgedCache(count);
      KQFederationVersionException failure(0);
      KQ_THROW_LOGGED(failure);
    }
  } catch (KQException& e) {
    e.addTrace("%s", "ZADPurgeBlobTransaction::run()");
    e.SetTransID(mTransactionID);
    throw;
  }
}
