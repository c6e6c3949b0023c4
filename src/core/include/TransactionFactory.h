/*
 * TransactionFactory: the one process-wide maker of every protocol
 * transaction, and the owner of the transaction counter and of the format of
 * transaction ids ("<host>/<number>/<LABEL>", at most kMaxTransactionIdLength
 * characters), which every request carries and every exception a
 * transaction raises records.
 *
 * Each create operation makes one new transaction on the given cluster,
 * context(s), access node (or connection) and transaction id (which the
 * transaction copies), and hands it to the caller, who owns it and deletes
 * it through its virtual destructor. When the transaction cannot be built
 * nothing is left over and the exception passes on. A test or a special
 * build replaces the factory with SetInstance.
 *
 * Ownership: GetInstance hands out a shared reference. A factory that
 * SetInstance removes (clean-up does so) lives on until the last caller
 * holding it lets go, so a caller never uses a factory being deleted. Write
 * TransactionFactory::GetInstance()->create...(): the reference then lasts
 * for the whole call. SetInstance takes ownership of the factory offered.
 *
 * Thread-safety: thread-safe. Creation of the singleton is decided under a
 * class-wide mutex; the counter is atomic, so concurrent callers get
 * distinct, increasing numbers.
 */
#ifndef TRANSACTIONFACTORY_H
#define TRANSACTIONFACTORY_H

#include <memory>

#include "KQCoreExport.h"
#include "KQLong.h"

class AccessNode;
class Cluster;
class KQBasicGenericStream;
class KQBasicStringBuffer;
class KQClipContext;
class KQClipGuid;
class KQConnection;
class KQHashMap;
class KQObjectGuid;
class KQTagContext;
class KQTransactionContext;
class MonitorEventTransaction;
class MonitorInfoTransaction;
class ZADAuthCRTransaction;
class ZADAuthNegotiateTransaction;
class ZADClipCreateTransaction;
class ZADExistsBlobTransaction;
class ZADFederationDiscoveryTransaction;
class ZADGetPoolInfoTransaction;
class ZADGetProfileClipTransaction;
class ZADGetRetentionClassesTransaction;
class ZADProbeTransaction;
class ZADPurgeBlobTransaction;
class ZADQueryTransaction;
class ZADReadBlobTransaction;
class ZADSetProfileClipTransaction;
class ZADWriteBlobTransaction;

class KQCORE_API TransactionFactory {
public:
  // Longest transaction id; longer ids are cut.
  static constexpr int kMaxTransactionIdLength = 126;

  TransactionFactory();

  // In their fixed order.
  virtual ZADProbeTransaction* createProbeTransaction(Cluster* cluster, KQTransactionContext& context, AccessNode* node,
                                                      KQBasicStringBuffer* transactionId, unsigned char lockCluster);
  virtual ZADClipCreateTransaction* createClipCreateTransaction(Cluster* cluster, KQClipContext& context,
                                                                AccessNode* node, KQBasicStringBuffer* transactionId);
  virtual ZADGetPoolInfoTransaction* createPoolInfoTransaction(Cluster* cluster, KQTransactionContext& context,
                                                               AccessNode* node, KQBasicStringBuffer* transactionId,
                                                               unsigned char wantBlockSize, unsigned char lockCluster,
                                                               unsigned char refreshCapabilities);
  // Also gives the transaction the stream and the write's arguments (init).
  virtual ZADWriteBlobTransaction* createWriteBlobTransaction(
      Cluster* cluster, KQClipContext& clipContext, KQTagContext& tagContext, KQBasicGenericStream* stream,
      KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator, int size, long options, KQObjectGuid& id,
      long createTime, const KQHashMap* map1, const KQHashMap* map2, const KQHashMap* map3, AccessNode* node,
      KQBasicStringBuffer* transactionId);
  virtual ZADExistsBlobTransaction* createExistsBlobTransaction(Cluster* cluster, KQTransactionContext& context,
                                                                AccessNode* node, KQBasicStringBuffer* transactionId);
  virtual ZADReadBlobTransaction* createReadBlobTransaction(Cluster* cluster, KQClipContext& clipContext,
                                                            KQTagContext& tagContext, AccessNode* node,
                                                            KQBasicStringBuffer* transactionId);
  virtual ZADPurgeBlobTransaction* createPurgeBlobTransaction(Cluster* cluster, KQTransactionContext& context,
                                                              AccessNode* node, KQBasicStringBuffer* transactionId);
  virtual ZADQueryTransaction* createQueryTransaction(Cluster* cluster, AccessNode* node,
                                                      KQBasicStringBuffer* transactionId);
  virtual MonitorInfoTransaction* createMonitorInfoTransaction(Cluster* cluster, KQTransactionContext& context,
                                                               AccessNode* node, KQBasicStringBuffer* transactionId);
  virtual MonitorEventTransaction* createMonitorEventTransaction(Cluster* cluster, KQTransactionContext& context,
                                                                 AccessNode* node, KQBasicStringBuffer* transactionId);
  virtual ZADAuthNegotiateTransaction* createAuthNegotiateTransaction(KQConnection* connection, Cluster* cluster,
                                                                      KQTransactionContext& context,
                                                                      KQBasicStringBuffer* transactionId);
  virtual ZADAuthCRTransaction* createAuthCRTransaction(KQConnection* connection, Cluster* cluster,
                                                        KQTransactionContext& context,
                                                        KQBasicStringBuffer* transactionId);
  virtual ZADGetProfileClipTransaction* createGetProfileClipTransaction(Cluster* cluster, KQTransactionContext& context,
                                                                        AccessNode* node,
                                                                        KQBasicStringBuffer* transactionId);
  virtual ZADSetProfileClipTransaction* createSetProfileClipTransaction(Cluster* cluster, const KQClipGuid& clipId,
                                                                        KQTransactionContext& context, AccessNode* node,
                                                                        KQBasicStringBuffer* transactionId);
  virtual ZADGetRetentionClassesTransaction* createGetRetentionClassesTransaction(Cluster* cluster,
                                                                                  KQTransactionContext& context,
                                                                                  AccessNode* node,
                                                                                  KQBasicStringBuffer* transactionId);
  virtual ZADFederationDiscoveryTransaction* createFederationDiscoveryTransaction(Cluster* cluster,
                                                                                  KQTransactionContext& context,
                                                                                  AccessNode* node,
                                                                                  KQBasicStringBuffer* transactionId);
  virtual ~TransactionFactory();

  // The installed factory, created on first use; never null.
  static std::shared_ptr<TransactionFactory> GetInstance();
  // Null removes the installed factory (the next GetInstance makes a new
  // one); a factory is installed when none is, and deleted when one is.
  static void SetInstance(TransactionFactory* factory);

  // The next value of the process-wide transaction counter (1 for the first
  // transaction of the process).
  static KQLong takeTransactionNumber();
  // Replaces out's text with "<host>/<number>/<label>" cut to
  // kMaxTransactionIdLength characters, the host being the one packets name.
  // A null label is an internal error ("inLabel").
  static void createTransactionID(const char* label, KQLong number, KQBasicStringBuffer& out);

  TransactionFactory(const TransactionFactory&) = delete;
  TransactionFactory& operator=(const TransactionFactory&) = delete;
};

#endif
