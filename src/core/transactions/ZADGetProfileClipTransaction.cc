/*
 * Sends a profile get-clip request on mConnection and checks the reply's profile status with
 * checkProfileClipStatus. If the check passes, it copies the reply's clip id into mClipId for
 * getClip. The context argument is not used.
 */
#include "ZADGetProfileClipTransaction.h"

#include "AppProfilePacket.h"
#include "KQException.h"
#include "ProfileClipStatus.h"

ZADGetProfileClipTransaction::ZADGetProfileClipTransaction(Cluster* cluster, KQTransactionContext& /*context*/,
                                                           KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, 1) {}

ZADGetProfileClipTransaction::~ZADGetProfileClipTransaction() {}

void ZADGetProfileClipTransaction::run() {
  try {
    AppProfileGetClipRequest request(&mTransactionID);
    request.send(*mConnection);
    AppProfileGetClipReply reply(&mTransactionID);
    reply.receive(*mConnection);
    checkProfileClipStatus(reply);
    // Reached only after the status check passes. A failed run leaves the previous id in place.
    mClipId = reply.GetClipID();
  } catch (KQException& e) {
    traceRun(e, "ZADGetProfileClipTransaction");
    throw;
  }
}
