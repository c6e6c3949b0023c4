#include "MonitorInfoTransaction.h"

#include "KQException.h"

MonitorInfoTransaction::MonitorInfoTransaction(Cluster* cluster, KQTransactionContext&,
                                               KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpMonitor, cluster, transactionId, node, 1) {}

MonitorInfoTransaction::~MonitorInfoTransaction() {}

void MonitorInfoTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "MonitorInfoTransaction::run() NOT IMPLEMENTED");
}
