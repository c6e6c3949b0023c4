/*
 * Builds each transaction kind with new and hands it back without keeping a pointer to it, and
 * also numbers transactions and formats their ids. The factory is a process-wide replaceable
 * singleton: GetInstance returns it as a shared pointer and SetInstance replaces it. An id joins
 * the host name, a number from takeTransactionNumber and a caller's label. Only the write-blob
 * transaction is initialised here. Every other kind with an init needs the caller to call it
 * before run(); for example, MonitorInfoTransaction's run fails its stream check without it.
 */
#include "TransactionFactory.h"

#include <atomic>
#include <memory>

#include "KQBasicStringBuffer.h"
#include "KQException.h"
#include "KQReplaceableSingleton.h"
#include "MonitorEventTransaction.h"
#include "MonitorInfoTransaction.h"
#include "NetworkPacket.h"
#include "ZADAuthCRTransaction.h"
#include "ZADAuthNegotiateTransaction.h"
#include "ZADClipCreateTransaction.h"
#include "ZADExistsBlobTransaction.h"
#include "ZADFederationDiscoveryTransaction.h"
#include "ZADGetPoolInfoTransaction.h"
#include "ZADGetProfileClipTransaction.h"
#include "ZADGetRetentionClassesTransaction.h"
#include "ZADProbeTransaction.h"
#include "ZADPurgeBlobTransaction.h"
#include "ZADQueryTransaction.h"
#include "ZADReadBlobTransaction.h"
#include "ZADSetProfileClipTransaction.h"
#include "ZADWriteBlobTransaction.h"
#include "kqos.h"

namespace {

// Holds the factory GetInstance returns; SetInstance swaps in another.
KQReplaceableSingleton<TransactionFactory> sTransactionFactory;
// Numbers the transactions of the process; never reset.
std::atomic<KQLong> sTransactionCounter{0};

}  // namespace

TransactionFactory::TransactionFactory() {}

TransactionFactory::~TransactionFactory() {}

std::shared_ptr<TransactionFactory> TransactionFactory::GetInstance() { return sTransactionFactory.get(); }

void TransactionFactory::SetInstance(TransactionFactory* factory) { sTransactionFactory.replace(factory); }

// Pre-increment on the atomic counter: the first number is 1, and concurrent callers each get a
// different number.
KQLong TransactionFactory::takeTransactionNumber() { return ++sTransactionCounter; }

// A null label throws KQSDKInternalException before out is touched.
void TransactionFactory::createTransactionID(const char* label, KQLong number, KQBasicStringBuffer& out) {
  if (label == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inLabel");
  }
  // Room for kMaxTransactionIdLength characters plus the terminator.
  char id[kMaxTransactionIdLength + 1];
  // Example: host "h1", number 7 and label "probe" give "h1/7/probe".
  kq_snprintf(id, sizeof id, "%s/%lld/%s", NetworkPacket::GetHostName(), number, label);
  out.strcpy(id);
}

ZADProbeTransaction* TransactionFactory::createProbeTransaction(Cluster* cluster, KQTransactionContext& context,
                                                                AccessNode* node, KQBasicStringBuffer* transactionId,
                                                                unsigned char lockCluster) {
  // The constructor takes transactionId before node, the reverse of this method's parameter order.
  return new ZADProbeTransaction(cluster, context, transactionId, node, lockCluster);
}

ZADClipCreateTransaction* TransactionFactory::createClipCreateTransaction(Cluster* cluster, KQClipContext& context,
                                                                          AccessNode* node,
                                                                          KQBasicStringBuffer* transactionId) {
  return new ZADClipCreateTransaction(cluster, context, transactionId, node);
}

ZADGetPoolInfoTransaction* TransactionFactory::createPoolInfoTransaction(
    Cluster* cluster, KQTransactionContext& context, AccessNode* node, KQBasicStringBuffer* transactionId,
    unsigned char wantBlockSize, unsigned char lockCluster, unsigned char refreshCapabilities) {
  // Reordered for the constructor: wantBlockSize and lockCluster come before node, and
  // refreshCapabilities after it.
  return new ZADGetPoolInfoTransaction(cluster, context, transactionId, wantBlockSize, lockCluster, node,
                                       refreshCapabilities);
}

ZADWriteBlobTransaction* TransactionFactory::createWriteBlobTransaction(
    Cluster* cluster, KQClipContext& clipContext, KQTagContext& tagContext, KQBasicGenericStream* stream,
    KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator, int size, long options, KQObjectGuid& id,
    long createTime, const KQHashMap* map1, const KQHashMap* map2, const KQHashMap* map3, AccessNode* node,
    KQBasicStringBuffer* transactionId) {
  // Held in a unique_ptr so that a throwing init deletes the half-built transaction; release()
  // gives it to the caller only once init has succeeded.
  std::unique_ptr<ZADWriteBlobTransaction> transaction(
      new ZADWriteBlobTransaction(cluster, clipContext, tagContext, transactionId, node));
  transaction->init(stream, refId, discriminator, size, options, id, createTime, map1, map2, map3);
  return transaction.release();
}

ZADExistsBlobTransaction* TransactionFactory::createExistsBlobTransaction(Cluster* cluster,
                                                                          KQTransactionContext& context,
                                                                          AccessNode* node,
                                                                          KQBasicStringBuffer* transactionId) {
  return new ZADExistsBlobTransaction(cluster, context, transactionId, node);
}

ZADReadBlobTransaction* TransactionFactory::createReadBlobTransaction(Cluster* cluster, KQClipContext& clipContext,
                                                                      KQTagContext& tagContext, AccessNode* node,
                                                                      KQBasicStringBuffer* transactionId) {
  return new ZADReadBlobTransaction(cluster, clipContext, tagContext, transactionId, node);
}

ZADPurgeBlobTransaction* TransactionFactory::createPurgeBlobTransaction(Cluster* cluster, KQTransactionContext& context,
                                                                        AccessNode* node,
                                                                        KQBasicStringBuffer* transactionId) {
  return new ZADPurgeBlobTransaction(cluster, context, transactionId, node);
}

ZADQueryTransaction* TransactionFactory::createQueryTransaction(Cluster* cluster, AccessNode* node,
                                                                KQBasicStringBuffer* transactionId) {
  // The query transaction takes no context.
  return new ZADQueryTransaction(cluster, transactionId, node);
}

MonitorInfoTransaction* TransactionFactory::createMonitorInfoTransaction(Cluster* cluster,
                                                                         KQTransactionContext& context,
                                                                         AccessNode* node,
                                                                         KQBasicStringBuffer* transactionId) {
  // MonitorInfoTransaction's constructor ignores the context; init must then supply the stream and
  // the document kind.
  return new MonitorInfoTransaction(cluster, context, transactionId, node);
}

MonitorEventTransaction* TransactionFactory::createMonitorEventTransaction(Cluster* cluster,
                                                                           KQTransactionContext& context,
                                                                           AccessNode* node,
                                                                           KQBasicStringBuffer* transactionId) {
  // The caller must still call init with the node and the registration.
  return new MonitorEventTransaction(cluster, context, transactionId, node);
}

ZADAuthNegotiateTransaction* TransactionFactory::createAuthNegotiateTransaction(KQConnection* connection,
                                                                                Cluster* cluster,
                                                                                KQTransactionContext& context,
                                                                                KQBasicStringBuffer* transactionId) {
  // Authentication transactions run on the connection they are given and take no access node.
  return new ZADAuthNegotiateTransaction(connection, cluster, context, transactionId);
}

ZADAuthCRTransaction* TransactionFactory::createAuthCRTransaction(KQConnection* connection, Cluster* cluster,
                                                                  KQTransactionContext& context,
                                                                  KQBasicStringBuffer* transactionId) {
  return new ZADAuthCRTransaction(connection, cluster, context, transactionId);
}

ZADGetProfileClipTransaction* TransactionFactory::createGetProfileClipTransaction(Cluster* cluster,
                                                                                  KQTransactionContext& context,
                                                                                  AccessNode* node,
                                                                                  KQBasicStringBuffer* transactionId) {
  return new ZADGetProfileClipTransaction(cluster, context, transactionId, node);
}

ZADSetProfileClipTransaction* TransactionFactory::createSetProfileClipTransaction(Cluster* cluster,
                                                                                  const KQClipGuid& clipId,
                                                                                  KQTransactionContext& context,
                                                                                  AccessNode* node,
                                                                                  KQBasicStringBuffer* transactionId) {
  // The clip id is forwarded in the constructor's order, before the context.
  return new ZADSetProfileClipTransaction(cluster, clipId, context, transactionId, node);
}

ZADGetRetentionClassesTransaction* TransactionFactory::createGetRetentionClassesTransaction(
    Cluster* cluster, KQTransactionContext& context, AccessNode* node, KQBasicStringBuffer* transactionId) {
  return new ZADGetRetentionClassesTransaction(cluster, context, transactionId, node);
}

ZADFederationDiscoveryTransaction* TransactionFactory::createFederationDiscoveryTransaction(
    Cluster* cluster, KQTransactionContext& context, AccessNode* node, KQBasicStringBuffer* transactionId) {
  return new ZADFederationDiscoveryTransaction(cluster, context, transactionId, node);
}
