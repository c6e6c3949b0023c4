/*
 * Sends one profile set-clip request naming the new clip and, when setPreviousClip was called
 * first, the clip it replaces, then reads the single reply and checks its status; any KQException
 * is traced and rethrown unchanged.
 */
#include "ZADSetProfileClipTransaction.h"

#include "AppProfilePacket.h"
#include "FederationMember.h"
#include "KQException.h"
#include "ProfileClipStatus.h"

ZADSetProfileClipTransaction::ZADSetProfileClipTransaction(Cluster* cluster, const KQClipGuid& newClipId,
                                                           KQTransactionContext& context,
                                                           KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, 1), mContext(&context), mNewClipId(newClipId) {}

ZADSetProfileClipTransaction::~ZADSetProfileClipTransaction() {}

void ZADSetProfileClipTransaction::run() {
  try {
    // setPreviousClip must come before run, or the request carries an empty previous clip id.
    AppProfileSetClipRequest request(mNewClipId, mPreviousClipId, &mTransactionID, sentAsFederationMember(*mContext));
    request.send(*mConnection);
    AppProfileSetClipReply reply(&mTransactionID);
    reply.receive(*mConnection);
    checkProfileClipStatus(reply);
  } catch (KQException& e) {
    traceRun(e, "ZADSetProfileClipTransaction");
    throw;
  }
}
