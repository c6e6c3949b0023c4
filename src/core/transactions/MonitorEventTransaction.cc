#include "MonitorEventTransaction.h"

#include "KQException.h"

MonitorEventTransaction::MonitorEventTransaction(Cluster* cluster, KQTransactionContext&,
                                                 KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpMonitor, cluster, transactionId, node, 1) {}

MonitorEventTransaction::~MonitorEventTransaction() {}

void MonitorEventTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "MonitorEventTransaction::run() NOT IMPLEMENTED");
}
