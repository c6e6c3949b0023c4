#include "ZADReadBlobTransaction.h"

#include "KQException.h"

std::atomic<unsigned char> ZADReadBlobTransaction::sReadingCalcMode{0};

void ZADReadBlobTransaction::SetReadingCalcMode(unsigned char mode) { sReadingCalcMode.store(mode); }

ZADReadBlobTransaction::ZADReadBlobTransaction(Cluster* cluster, KQClipContext&, KQTagContext&,
                                               KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpRead, cluster, transactionId, node, 1) {}

ZADReadBlobTransaction::~ZADReadBlobTransaction() {}

void ZADReadBlobTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADReadBlobTransaction::run() NOT IMPLEMENTED");
}
