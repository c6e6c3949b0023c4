/*
 * Sends an exists request for a clip or blob and applies its reply. The request adds round-trip
 * fields to the ZADObjectRequest fields. mExistsData points into the context's exists round-trip
 * packet, so the data sent and the data handed back both go through the context. run reads the
 * count and any round-trip packet first, then updates round-trip packets and the cluster, and only
 * then records the answer.
 */
#include "ZADExistsBlobTransaction.h"

#include "FederationMember.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQSmartPacket.h"
#include "KQTransactionContext.h"

ZADExistsRequest::ZADExistsRequest(const KQBasicStringBuffer* transactionId, const KQClipGuid& clipId,
                                   const KQBlobGuid& blobId, KQSmartPacket& existsData, KQTransactionContext& context,
                                   unsigned char federationMember)
    : ZADObjectRequest(transactionId, kExistsBlobOpcode, clipId, blobId) {
  // Acceptance of round-trip data (157 = 1) is always announced. The data itself (158) is sent
  // only when the context holds some.
  store(kRoundTripAcceptedCode, 1);
  if (!existsData.IsEmpty()) {
    store(kRoundTripDataCode, existsData);
  }
  storeMemberAndClipRoundTrip(federationMember, context);
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::TRANSACTION, "Exists Request %s", transactionIdText(transactionId));
  }
}

ZADExistsRequest::~ZADExistsRequest() {}

ZADExistsBlobTransaction::ZADExistsBlobTransaction(Cluster* cluster, KQTransactionContext& context,
                                                   KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, 1),
      mExists(false),
      mContext(&context),
      mExistsData(&context.getExistsRoundTripPacket()) {}

ZADExistsBlobTransaction::~ZADExistsBlobTransaction() {}

// Clears the previous answer so that exists() reflects only runs made for these ids.
void ZADExistsBlobTransaction::init(KQClipGuid& clipId, KQBlobGuid& blobId) {
  mExists = false;
  mClipId = clipId;
  mBlobId = blobId;
}

void ZADExistsBlobTransaction::run() {
  try {
    ZADExistsRequest request(&mTransactionID, mClipId, mBlobId, *mExistsData, *mContext,
                             sentAsFederationMember(*mContext));
    request.send(*mConnection);
    ZADExistsReply reply(&mTransactionID);
    reply.receive(*mConnection);
    reply.checkControl();
    // Everything the answer needs is read before any of it is kept.
    const bool found = reply.GetInt(kCountCode) > 0;
    // Round-trip data is taken only with a "not found" answer. Count 0 with 157 present reads 158.
    // Count 3 ignores both fields and leaves mExistsData as it was, through the return below.
    const bool handsBackRoundTrip = !found && reply.GetExists(ZADExistsRequest::kRoundTripAcceptedCode);
    KQSmartPacket roundTrip;
    if (handsBackRoundTrip) {
      reply.GetSmartPacket(ZADExistsRequest::kRoundTripDataCode, roundTrip);
    }
    // The free function: the member of that name keeps no packet.
    ::updateClipBlobRTPackets(reply, *mContext);
    UpdateCluster(reply, *mContext, nullptr, 1);
    // Thrown after the cluster update but before mExists is set, so exists() keeps its value from
    // before this run.
    if (mContext->isFedUpdateRequired()) {
      KQFederationVersionException failure(0);
      KQ_THROW_LOGGED(failure);
    }
    mExists = found;
    if (found) {
      return;
    }
    if (handsBackRoundTrip) {
      *mExistsData = roundTrip;
    } else {
      // A "not found" reply without round-trip data clears the kept packet, so the next exists
      // request sends no 158.
      mExistsData->deleteAllFields();
    }
  } catch (KQException& e) {
    traceRun(e, "ZADExistsBlobTransaction");
    throw;
  }
}
