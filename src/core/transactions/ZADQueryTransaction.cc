#include "ZADQueryTransaction.h"

#include "KQException.h"

ZADQueryTransaction::ZADQueryTransaction(Cluster* cluster, KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpQuery, cluster, transactionId, node, 1) {}

ZADQueryTransaction::~ZADQueryTransaction() {}

void ZADQueryTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADQueryTransaction::run() NOT IMPLEMENTED");
}
