#include "KQFederatedCluster.h"

#include <memory>

#include "Cluster.h"
#include "ClusterCloud.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KQTransactionContext.h"
#include "kqos.h"

namespace {

// The open strategy with which new members are not probed at once.
const int kOpenWithoutProbe = 1;
const char kAddressSeparator = ',';
// Transaction id of the contexts in which new members are initialised.
const char kDummyTransactionId[] = "DummyID";

[[noreturn]] void notImplemented(const char* operation) {
  KQStringBuffer message(0, "KQFederatedCluster::%s() NOT IMPLEMENTED", operation);
  KQSDKInternalException::Throw(__FILE__, __LINE__, message.toStringConst());
}

}  // namespace

KQFederatedCluster::KQFederatedCluster(const Cluster* firstMember, const KQBasicStringBuffer* accessNodeStrings,
                                       int count)
    : mClusterFlag(0), mPrimaryMember(nullptr) {
  if (firstMember == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inFirstMember == NULL");
  }
  if (accessNodeStrings == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inArray == NULL");
  }
  if (count < 1) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inArraySz < 1");
  }
  Cluster* first = const_cast<Cluster*>(firstMember);
  mClusterFlag = first->isXamMode() ? 1 : 0;
  mPrimaryMember = first;
  KQStringBuffer version = first->getFederationVersion();
  setFederationVersion(version);
  mMemberList = new ArrayTemplate<ClusterInterface>(1);
  mMemberList->push_back(first);
  first->setMemberIndex(0);

  const bool probeNow = ClusterCloud::GetOpenStrategy() != kOpenWithoutProbe;
  if (count > kMaxMembers) {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::LIB, "KQFederatedCluster: %d member lists, the first %d taken", count, kMaxMembers);
    }
    count = kMaxMembers;
  }
  try {
    for (int i = 0; i < count; ++i) {
      KQAddressArray addresses = parseAccessNodeStr(accessNodeStrings[i]);
      // A list without an address names no cluster.
      bool known = addresses.getSize() == 0;
      for (int m = 0; m < mMemberList->size() && !known; ++m) {
        known = (*mMemberList)[m]->compareAddresses(addresses);
      }
      if (known) {
        continue;
      }
      KQTransactionContext context(kDummyTransactionId);
      std::unique_ptr<Cluster> member(new Cluster(mClusterFlag));
      unsigned char probed = 0;
      member->Init(addresses, first->getCPXRef(), probed, context, probeNow ? 1 : 0, 0, nullptr, first->getTimeout());
      const int position = mMemberList->push_back(member.get());
      member.release()->setMemberIndex(position);
    }
  } catch (...) {
    // The first member stays its caller's.
    mMemberList->remove(0);
    delete mMemberList;
    mMemberList = nullptr;
    throw;
  }
  setFedVersion(mMemberList, version);
  setActiveMemberState(1);
}

KQFederatedCluster::~KQFederatedCluster() { delete mMemberList; }

KQAddressArray KQFederatedCluster::parseAccessNodeStr(const KQBasicStringBuffer& text) {
  KQAddressArray addresses;
  const char* piece = text.toStringConst();
  while (piece != nullptr) {
    const char* end = kq_strchr(piece, kAddressSeparator);
    const size_t length = end != nullptr ? static_cast<size_t>(end - piece) : kq_strlen(piece);
    if (length > 0) {
      KQStringBuffer item;
      item.strncpy(piece, static_cast<int>(length));
      KQAddress address;
      address.strcpy(item.toStringConst());
      addresses.pushAddress(address, 0, true, KQAddress::kInternetAddress);
    }
    piece = end != nullptr ? end + 1 : nullptr;
  }
  return addresses;
}

void KQFederatedCluster::setFedVersion(ArrayTemplate<ClusterInterface>* members, KQStringBuffer& version) {
  for (int i = 0; i < members->size(); ++i) {
    (*members)[i]->setFederationVersion(version);
  }
}

// ---- Not implemented yet --------------------------------------------------------

ClusterInterface* KQFederatedCluster::getFirstActiveMember() const { notImplemented("getFirstActiveMember"); }

void KQFederatedCluster::updateNameSecret(const char*, const char*) { notImplemented("updateNameSecret"); }

bool KQFederatedCluster::compareAddresses(KQAddressArray&) const { notImplemented("compareAddresses"); }

void KQFederatedCluster::getProfileSecret(KQAddress&, KQProfileSecret&) const { notImplemented("getProfileSecret"); }

void KQFederatedCluster::getProfileName(KQAddress&, KQBasicStringBuffer&) const { notImplemented("getProfileName"); }

bool KQFederatedCluster::isCredStatusComplete(KQAddress&) const { notImplemented("isCredStatusComplete"); }

AccessNode* KQFederatedCluster::getNodeAtIndex(int) const { notImplemented("getNodeAtIndex"); }

int KQFederatedCluster::getNumberOfNodes() const { notImplemented("getNumberOfNodes"); }

void KQFederatedCluster::performClipCreateTransaction(KQClipContext&) {
  notImplemented("performClipCreateTransaction");
}

void KQFederatedCluster::seedAccessNodeList() { notImplemented("seedAccessNodeList"); }

void KQFederatedCluster::setTimeout(int) { notImplemented("setTimeout"); }

long KQFederatedCluster::getCPXRef() const { notImplemented("getCPXRef"); }

int KQFederatedCluster::getTimeout() const { notImplemented("getTimeout"); }

int KQFederatedCluster::getNumActiveMembers() const { notImplemented("getNumActiveMembers"); }

ClusterInterface* KQFederatedCluster::selectNextClusterForQuery(const ClusterInterface*) {
  notImplemented("selectNextClusterForQuery");
}

void KQFederatedCluster::print() { notImplemented("print"); }

bool KQFederatedCluster::containsNode(KQAddress&) { notImplemented("containsNode"); }

bool KQFederatedCluster::getAvailability() const { notImplemented("getAvailability"); }

long KQFederatedCluster::getTime() const { notImplemented("getTime"); }

bool KQFederatedCluster::isReplica() const { notImplemented("isReplica"); }

ClusterInterface* KQFederatedCluster::getParent() const { notImplemented("getParent"); }

void KQFederatedCluster::getProfileName(KQBasicStringBuffer&) const { notImplemented("getProfileName"); }

bool KQFederatedCluster::compareProfileName(const char*) const { notImplemented("compareProfileName"); }

bool KQFederatedCluster::compareProfileSecret(const unsigned char*, int) const {
  notImplemented("compareProfileSecret");
}

bool KQFederatedCluster::compareCluster(const ClusterInterface*) { notImplemented("compareCluster"); }

bool KQFederatedCluster::popReplicaAddress(KQAddress&, long&, ClusterInterface**) {
  notImplemented("popReplicaAddress");
}

bool KQFederatedCluster::isInitialized() { notImplemented("isInitialized"); }

bool KQFederatedCluster::hasAccessNodes(unsigned char) { notImplemented("hasAccessNodes"); }

ClusterInterface* KQFederatedCluster::updateFederationVersion(KQTransactionContext&, ArrayTemplate<ClusterInterface>&) {
  notImplemented("updateFederationVersion");
}

long KQFederatedCluster::writeBlob(KQBasicGenericStream*, KQBasicStringBuffer*, KQBasicStringBuffer*, int, long,
                                   KQObjectGuid&, long, KQClipContext&, KQTagContext&, const MigrateTagInterface*,
                                   const KQHashMap*, const KQHashMap*, const KQHashMap*) {
  notImplemented("writeBlob");
}

void KQFederatedCluster::readBlob(KQBasicGenericStream*, KQClipGuid&, KQBlobGuid&, long, long, long, long,
                                  KQClipContext&, KQTagContext&) {
  notImplemented("readBlob");
}

bool KQFederatedCluster::blobExists(KQClipGuid&, KQBlobGuid&, KQTransactionContext&) { notImplemented("blobExists"); }

int KQFederatedCluster::deleteBlob(KQClipGuid&, KQBasicStringBuffer*, long, KQTransactionContext&) {
  notImplemented("deleteBlob");
}

int KQFederatedCluster::purgeBlob(KQClipGuid&, KQBlobGuid&, KQBasicStringBuffer*, KQBasicStringBuffer*, long,
                                  KQTransactionContext&) {
  notImplemented("purgeBlob");
}

QueryState* KQFederatedCluster::query(BasicQueryExpression*, KQTransactionContext&) { notImplemented("query"); }

ClusterInformation* KQFederatedCluster::getClusterInfo() { notImplemented("getClusterInfo"); }

void KQFederatedCluster::getClusterInfo(ClusterInformation&) { notImplemented("getClusterInfo"); }

void KQFederatedCluster::getRetentionClassContext(KQRetentionClassContext&) {
  notImplemented("getRetentionClassContext");
}

void KQFederatedCluster::updateClusterInfo(unsigned char, unsigned char, int*, unsigned char, unsigned char,
                                           unsigned char) {
  notImplemented("updateClusterInfo");
}

void KQFederatedCluster::setClip(const KQClipGuid&, const KQClipGuid&) { notImplemented("setClip"); }

void KQFederatedCluster::getClip(KQClipGuid&) { notImplemented("getClip"); }

ClusterInterface* KQFederatedCluster::selectMember(KQTransactionContext&, KQTransactionContext&, OpTypeEnum,
                                                   unsigned char) {
  notImplemented("selectMember");
}
