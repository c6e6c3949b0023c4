/*
 * Builds the clip create request and reply packets and runs their exchange on mConnection. The
 * request carries only the opcode beyond the common fields. The reply is checked and tested for a
 * redirect. Its round-trip packet, creation time and reference id are then read into locals and
 * only afterwards stored in the clip context.
 */
#include "ZADClipCreateTransaction.h"

#include "KQClipContext.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQSmartPacket.h"
#include "KQStringBuffer.h"

ZADClipCreateRequest::ZADClipCreateRequest(const KQBasicStringBuffer* transactionId, KQClipContext&)
    : ZADPacket(transactionId) {
  store(kZadOpcodeCode, kCreateClipOpcode);
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::TRANSACTION, "ClipCreate Request %s", transactionIdText(transactionId));
  }
}

ZADClipCreateRequest::~ZADClipCreateRequest() {}

// The reply's base packet gets no transaction id. The id passed in is used only for the debug log.
ZADClipCreateReply::ZADClipCreateReply(const KQBasicStringBuffer* transactionId, KQClipContext&) : ZADPacket(nullptr) {
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::TRANSACTION, "ClipCreate Reply %s", transactionIdText(transactionId));
  }
}

ZADClipCreateReply::~ZADClipCreateReply() {}

ZADClipCreateTransaction::ZADClipCreateTransaction(Cluster* cluster, KQClipContext& context,
                                                   KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpClipCreate, cluster, transactionId, node, 1), mContext(&context) {}

ZADClipCreateTransaction::~ZADClipCreateTransaction() {}

void ZADClipCreateTransaction::run() {
  try {
    ZADClipCreateRequest request(&mTransactionID, *mContext);
    request.send(*mConnection);
    ZADClipCreateReply reply(&mTransactionID, *mContext);
    reply.receive(*mConnection);
    reply.checkControl();
    // A redirect throws before any reply value is read, so the context's round-trip packet,
    // creation time and reference id stay unchanged.
    if (wasRedirected(reply, *mContext)) {
      KQRedirectedException failure(0);
      KQ_THROW_LOGGED(failure);
    }
    // All three values are read before the context keeps any of them.
    KQSmartPacket roundTrip;
    reply.GetSmartPacket(kClipRoundTripCode, roundTrip);
    KQStringBuffer createTime;
    reply.GetString(ZADClipCreateReply::kCreateTimeCode, createTime);
    KQStringBuffer referenceId;
    reply.GetString(ZADClipCreateReply::kReferenceIdCode, referenceId);
    mContext->getClipRoundTripPacket() = roundTrip;
    mContext->setServerClipCreateTime(createTime);
    mContext->setRefID(referenceId);
  } catch (KQException& e) {
    // Adds a trace line and the transaction id, then rethrows the same exception object.
    e.addTrace("%s", "ZADClipCreateTransaction::run()");
    e.SetTransID(mTransactionID);
    throw;
  }
}
