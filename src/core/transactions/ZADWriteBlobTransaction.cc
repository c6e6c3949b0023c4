#include "ZADWriteBlobTransaction.h"

#include "KQException.h"
#include "KQObjectGuid.h"

std::atomic<int> ZADWriteBlobTransaction::sWritePacketSize{ZADWriteBlobTransaction::kDefaultWritePacketSize};
std::atomic<unsigned char> ZADWriteBlobTransaction::sClientCalcModeDisabled{0};

void ZADWriteBlobTransaction::init(KQBasicGenericStream*, KQBasicStringBuffer*, KQBasicStringBuffer*, int, long,
                                   KQObjectGuid&, long, const KQHashMap*, const KQHashMap*, const KQHashMap*) {}

void ZADWriteBlobTransaction::SetStreamingMode(unsigned char disabled) { sClientCalcModeDisabled.store(disabled); }

ZADWriteBlobTransaction::ZADWriteBlobTransaction(Cluster* cluster, KQClipContext&, KQTagContext&,
                                                 KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpWrite, cluster, transactionId, node, 1) {}

ZADWriteBlobTransaction::~ZADWriteBlobTransaction() {}

void ZADWriteBlobTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADWriteBlobTransaction::run() NOT IMPLEMENTED");
}

void ZADWriteBlobTransaction::startTransaction(KQClipContext*, KQTagContext*) { run(); }
void ZADWriteBlobTransaction::continueTransaction(KQClipContext*, KQTagContext*) { run(); }
void ZADWriteBlobTransaction::finalizeTransaction(KQClipContext*, KQTagContext*) { run(); }
const KQObjectGuid& ZADWriteBlobTransaction::getObjectID() const {
  static const KQObjectGuid sNoId;
  return sNoId;
}
