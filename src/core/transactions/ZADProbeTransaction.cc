#include "ZADProbeTransaction.h"

#include "KQException.h"

ZADProbeTransaction::ZADProbeTransaction(Cluster* cluster, KQTransactionContext&, KQBasicStringBuffer* transactionId,
                                         AccessNode* node, unsigned char lockCluster)
    : ClusterTransaction(kOpProbe, cluster, transactionId, node, lockCluster) {}

ZADProbeTransaction::~ZADProbeTransaction() {}

void ZADProbeTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADProbeTransaction::run() NOT IMPLEMENTED");
}
