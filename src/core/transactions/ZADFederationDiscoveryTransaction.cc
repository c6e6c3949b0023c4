/*
 * Sends a federation discovery request on mConnection, checks the reply, and hands it to
 * UpdateCluster with lock flag 1. The cluster update is the only place where the reply's contents
 * reach the context and the cluster.
 */
#include "ZADFederationDiscoveryTransaction.h"

#include "KQException.h"
#include "ZADFederationDiscoveryRequest.h"

ZADFederationDiscoveryTransaction::ZADFederationDiscoveryTransaction(Cluster* cluster, KQTransactionContext& context,
                                                                     KQBasicStringBuffer* transactionId,
                                                                     AccessNode* node)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, 1), mContext(&context) {}

ZADFederationDiscoveryTransaction::~ZADFederationDiscoveryTransaction() {}

void ZADFederationDiscoveryTransaction::run() {
  try {
    ZADFederationDiscoveryRequest request(&mTransactionID);
    request.send(*mConnection);
    ZADFederationDiscoveryReply reply(&mTransactionID);
    reply.receive(*mConnection);
    reply.checkControl();
    UpdateCluster(reply, *mContext, nullptr, 1);
  } catch (KQException& e) {
    // Adds a trace line and the transaction id, then rethrows unchanged.
    e.addTrace("%s", "ZADFederationDiscoveryTransaction.run()");
    e.SetTransID(mTransactionID);
    throw;
  }
}
