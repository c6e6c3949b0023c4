#include "ZADAuthCRTransaction.h"

#include "KQException.h"

ZADAuthCRTransaction::ZADAuthCRTransaction(KQConnection* connection, Cluster* cluster, KQTransactionContext&,
                                           KQBasicStringBuffer* transactionId)
    : ClusterTransaction(kOpAuthentication, cluster, connection, transactionId) {}

ZADAuthCRTransaction::~ZADAuthCRTransaction() {}

void ZADAuthCRTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADAuthCRTransaction::run() NOT IMPLEMENTED");
}
