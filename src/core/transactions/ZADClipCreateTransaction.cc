#include "ZADClipCreateTransaction.h"

#include "KQException.h"

ZADClipCreateTransaction::ZADClipCreateTransaction(Cluster* cluster, KQClipContext&, KQBasicStringBuffer* transactionId,
                                                   AccessNode* node)
    : ClusterTransaction(kOpClipCreate, cluster, transactionId, node, 1) {}

ZADClipCreateTransaction::~ZADClipCreateTransaction() {}

void ZADClipCreateTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADClipCreateTransaction::run() NOT IMPLEMENTED");
}
