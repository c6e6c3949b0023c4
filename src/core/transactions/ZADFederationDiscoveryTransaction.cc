#include "ZADFederationDiscoveryTransaction.h"

#include "KQException.h"

ZADFederationDiscoveryTransaction::ZADFederationDiscoveryTransaction(Cluster* cluster, KQTransactionContext&,
                                                                     KQBasicStringBuffer* transactionId,
                                                                     AccessNode* node)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, 1) {}

ZADFederationDiscoveryTransaction::~ZADFederationDiscoveryTransaction() {}

void ZADFederationDiscoveryTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADFederationDiscoveryTransaction::run() NOT IMPLEMENTED");
}
