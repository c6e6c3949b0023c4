#include "ZADAuthNegotiateTransaction.h"

#include "KQException.h"

ZADAuthNegotiateTransaction::ZADAuthNegotiateTransaction(KQConnection* connection, Cluster* cluster,
                                                         KQTransactionContext&, KQBasicStringBuffer* transactionId)
    : ClusterTransaction(kOpAuthentication, cluster, connection, transactionId) {}

ZADAuthNegotiateTransaction::~ZADAuthNegotiateTransaction() {}

void ZADAuthNegotiateTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADAuthNegotiateTransaction::run() NOT IMPLEMENTED");
}
