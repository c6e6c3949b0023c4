/*
 * Presents several clusters as one federation. The constructor and applyDiscovery parse
 * access-node strings into address lists, match them to existing members by shared nodes and build
 * Cluster objects for the rest. mOwnedMembers owns every member. The MemberList in mMemberList
 * only points at them and is swapped whole when members are added, with old lists kept in
 * mRetiredLists. Object operations pick a member through a redirect or through the current and
 * primary members, and run inside runRefreshing, which rediscovers the members from the reporting
 * member after a federation-version failure and retries. Questions about nodes, availability and
 * settings walk the active members in list order.
 */
#include "KQFederatedCluster.h"

#include <string>

#include "AccessNode.h"
#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterLayerConstants.h"
#include "ClusterTransaction.h"
#include "KQClipContext.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQObjectGuid.h"
#include "KQProfileSecret.h"
#include "KQSmartPacket.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQTagContext.h"
#include "KQTransactionContext.h"
#include "QueryState.h"
#include "StClusterLock.h"
#include "StCriticalSection.h"
#include "TransactionFactory.h"
#include "ZADFederationDiscoveryTransaction.h"
#include "kqos.h"

namespace {

// The open strategy with which new members are not probed at once.
const int kOpenWithoutProbe = 1;
// The field of the packet that carries a member's node list to it.
const short kNodeListField = 1;
// Most addresses of one redirect that are looked for among the members.
const int kMaxRedirectAddresses = 64;
// Printed as the federation's name by print.
const char kFederationName[] = "Federated Cluster";

// Thrown by every path that needs an active member and finds none.
[[noreturn]] void noActiveMember() { KQ_THROW_LOGGED(KQInvalidFederationException(0)); }

// Whether the member has a node of the addresses; the member's mutex guards
// its node list, which its node selections reorder.
bool hasNodeOf(ClusterInterface* member, KQAddressArray& addresses) {
  StClusterLock guard(member, 1);
  return member->compareAddresses(addresses);
}

// A peer that keeps reporting more to do: the operation fails instead of
// looping on.
[[noreturn]] void tooManyRepeats(const char* operation) {
  KQProtocolException failure(0);
  failure.SetMessage("%s: the member still reports more to do after %d repeats", operation,
                     KQFederatedCluster::kMaxMemberRepeats);
  KQ_THROW_LOGGED(failure);
}

// The metadata map a clip write to target carries: the clip's current
// mutable metadata when the caller gave none and the clip comes from
// another cluster; else none.
const KQHashMap* metadataFor(const ClusterInterface* target, const KQHashMap* given, const KQClipContext& clip) {
  const ClusterInterface* origin = clip.getOrigClusterPtr();
  // Example: a write to member B of a clip read from member A, with no map given, carries the
  // clip's current mutable metadata. The same clip written back to A carries none, and so does a
  // clip with no origin.
  if (given != nullptr || origin == nullptr || origin == target) {
    return nullptr;
  }
  return clip.getCurrentMutableMetadata();
}

}  // namespace

// ---- Construction ------------------------------------------------------------------

KQFederatedCluster::KQFederatedCluster(const Cluster* firstMember, const KQBasicStringBuffer* accessNodeStrings,
                                       int count)
    : mClusterFlag(0), mPrimaryMember(nullptr) {
  // Each precondition fails with an internal exception before any state changes.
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
  // Members built later inherit this flag through buildMember.
  mClusterFlag = first->isXamMode() ? 1 : 0;
  mPrimaryMember = first;
  KQStringBuffer version = first->getFederationVersion();
  setFederationVersion(version);
  // The first member takes slot 0 of the owned vector and index 0, yet it stays its caller's if
  // construction fails.
  mOwnedMembers.emplace_back(first);
  first->setMemberIndex(0);

  // probeNow is 1 unless the open strategy is the one without probing. Only members built here get
  // it; members added later by discovery are built with 0.
  const unsigned char probeNow = ClusterCloud::GetOpenStrategy() != kOpenWithoutProbe ? 1 : 0;
  if (count > kMaxMembers) {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::LIB, "KQFederatedCluster: %d member lists, the first %d taken", count, kMaxMembers);
    }
    count = kMaxMembers;
  }
  try {
    // count is capped, and the loop also stops when the owned vector (first member included) is
    // full. So the constructor never holds more than kMaxMembers members.
    for (int i = 0; i < count && mOwnedMembers.size() < static_cast<size_t>(kMaxMembers); ++i) {
      KQAddressArray addresses = parseAccessNodeStr(accessNodeStrings[i]);
      // A list without an address names no cluster.
      bool known = addresses.getSize() == 0;
      for (size_t m = 0; m < mOwnedMembers.size() && !known; ++m) {
        known = hasNodeOf(mOwnedMembers[m].get(), addresses);
      }
      if (known) {
        continue;
      }
      std::unique_ptr<Cluster> member = buildMember(addresses, first->getCPXRef(), first->getTimeout(), probeNow);
      // The index is the member's position in mOwnedMembers and in the list built below.
      member->setMemberIndex(static_cast<int>(mOwnedMembers.size()));
      mOwnedMembers.emplace_back(member.release());
    }
    // The published list mirrors mOwnedMembers in order, so position 0 is the first member.
    std::unique_ptr<MemberList> list(new MemberList(0));
    for (const std::unique_ptr<ClusterInterface>& member : mOwnedMembers) {
      list->push_back(member.get());
    }
    mMemberList.store(list.release());
  } catch (...) {
    // The first member stays its caller's; the others go with the vector.
    mOwnedMembers.front().release();
    throw;
  }
  // Every member, the first included, takes the first member's federation version, and the
  // federation marks itself active.
  setFedVersion(mMemberList.load(), version);
  setActiveMemberState(1);
}

KQFederatedCluster::~KQFederatedCluster() {
  // The lists hold the members without owning them; the members go with
  // mOwnedMembers.
  delete mMemberList.load();
  mMemberList.store(nullptr);
}

std::unique_ptr<Cluster> KQFederatedCluster::buildMember(KQAddressArray& addresses, long reference, int timeoutMillis,
                                                         unsigned char probeNow) {
  // The context carries kDummyTransactionId. Init writes its probed flag into a local that is
  // dropped, so the caller never learns whether a probe ran.
  KQTransactionContext context(kDummyTransactionId);
  std::unique_ptr<Cluster> member(new Cluster(mClusterFlag));
  unsigned char probed = 0;
  member->Init(addresses, reference, probed, context, probeNow, 0, nullptr, timeoutMillis);
  return member;
}

KQAddressArray KQFederatedCluster::parseAccessNodeStr(const KQBasicStringBuffer& text) {
  KQAddressArray addresses;
  const char* piece = text.toStringConst();
  // Splits on kAddressSeparator and skips empty pieces from two separators in a row or a trailing
  // one, so "A<sep><sep>B<sep>" gives A and B. Each address is pushed as an internet address. A
  // buffer whose text is null gives an empty array.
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
  // Used on the published list and on a new list before it is published.
  for (int i = 0; i < members->size(); ++i) {
    (*members)[i]->setFederationVersion(version);
  }
}

// ---- Members ----------------------------------------------------------------------------

ClusterInterface* KQFederatedCluster::findActive(const std::function<bool(ClusterInterface* member)>& test,
                                                bool underMemberLock) const {
  // Walks the list in order and skips inactive members. The test runs under StClusterLock, whose
  // flag is 1 only when underMemberLock is set. Returns the first member the test accepts, or null
  // when there is none.
  const MemberList& list = members();
  for (int i = 0; i < list.size(); ++i) {
    ClusterInterface* member = list[i];
    if (!member->isActiveFederatedMember()) {
      continue;
    }
    StClusterLock guard(member, underMemberLock ? 1 : 0);
    if (test(member)) {
      return member;
    }
  }
  return nullptr;
}

void KQFederatedCluster::forEachActive(const std::function<void(ClusterInterface* member)>& action) const {
  // The test always answers false, so every active member is visited and findActive returns null.
  findActive([&](ClusterInterface* member) {
    action(member);
    return false;
  });
}

ClusterInterface* KQFederatedCluster::firstActiveOrNull() const {
  return findActive([](ClusterInterface*) { return true; });
}

ClusterInterface* KQFederatedCluster::requireActiveMember() const {
  ClusterInterface* member = firstActiveOrNull();
  if (member == nullptr) {
    noActiveMember();
  }
  return member;
}

ClusterInterface* KQFederatedCluster::preferredActiveMember() const {
  // The primary member wins while it is active; otherwise the first active member in list order,
  // or null.
  return mPrimaryMember->isActiveFederatedMember() ? mPrimaryMember : firstActiveOrNull();
}

ClusterInterface* KQFederatedCluster::getFirstActiveMember() const { return requireActiveMember(); }

int KQFederatedCluster::getNumActiveMembers() const {
  int active = 0;
  forEachActive([&](ClusterInterface*) { ++active; });
  return active;
}

ClusterInterface* KQFederatedCluster::selectMember(KQTransactionContext& first, KQTransactionContext& second,
                                                   OpTypeEnum op, unsigned char) {
  // The first context's current cluster is kept while it is still a member; for writes, isMember
  // is asked with 1.
  ClusterInterface* current = first.getCurrentClusterPtr();
  if (current != nullptr && isMember(current, op == kWriteOp ? 1 : 0)) {
    return current;
  }
  ClusterInterface* chosen = preferredActiveMember();
  if (chosen == nullptr) {
    // Nothing may be written to a cluster that left the federation.
    if (op == kWriteOp) {
      noActiveMember();
    }
    // Reads, exists checks and deletes fall back to the primary member even when it is inactive.
    chosen = mPrimaryMember;
  }
  // Only the second context records the choice.
  second.setCurrentClusterPtr(chosen);
  return chosen;
}

ClusterInterface* KQFederatedCluster::selectNextClusterForQuery(const ClusterInterface* previous) {
  const MemberList& list = members();
  // Searching starts after previous; a null previous, or one not in the list, starts at 0.
  // Example: with [A, B, C] and previous B, C is returned if active, else null.
  int start = 0;
  if (previous != nullptr) {
    for (int i = 0; i < list.size(); ++i) {
      if (list[i] == previous) {
        start = i + 1;
        break;
      }
    }
  }
  for (int i = start; i < list.size(); ++i) {
    if (list[i]->isActiveFederatedMember()) {
      return list[i];
    }
  }
  return nullptr;
}

void KQFederatedCluster::getActiveMemberIDs(KQStringBuffer& out) {
  out.clear();
  out.strcat("FederatedCluster: ActiveMemberIDs: ");
  const MemberList& list = members();
  for (int i = 0; i < list.size(); ++i) {
    if (!list[i]->isActiveFederatedMember()) {
      continue;
    }
    KQStringBuffer id;
    {
      // Each ID is read under the member's lock, and only active members are listed.
      StClusterLock guard(list[i], 1);
      list[i]->getClusterID(id);
    }
    out.strcat(id);
    if (i < list.size() - 1) {
      out.strcat(", ");
    }
  }
}

// ---- Redirects ----------------------------------------------------------------------------

ClusterInterface* KQFederatedCluster::selectClusterForRedirect(KQTransactionContext& first,
                                                               KQTransactionContext& second, OpTypeEnum op) {
  if (!second.hasRedirectData()) {
    return nullptr;
  }
  KQStringBuffer target;
  ClusterInterface* found = nullptr;
  // A cluster ID wins over the address list. The ID, or each address tried, is collected in target
  // for the error message.
  std::unique_ptr<KQStringBuffer> clusterId(second.getRedirectedClusterID());
  if (clusterId != nullptr && !clusterId->isEmpty()) {
    target.strcpy(*clusterId);
    found = selectClusterForRedirectHelper(clusterId->toStringConst(), first, second, op, kRedirectByClusterId);
  } else {
    // Copied out: a match clears the redirect data, and the list with it.
    std::vector<std::string> addresses;
    const ArrayTemplate<char>* list = second.getRedirectedIPList();
    // At most kMaxRedirectAddresses addresses are copied, then tried in order until one matches.
    for (int i = 0; list != nullptr && i < list->size() && i < kMaxRedirectAddresses; ++i) {
      addresses.push_back((*list)[i]);
    }
    for (size_t i = 0; i < addresses.size() && found == nullptr; ++i) {
      if (i > 0) {
        target.strcat(", ");
      }
      target.strcat(addresses[i].c_str());
      found = selectClusterForRedirectHelper(addresses[i].c_str(), first, second, op, kRedirectByAddress);
    }
  }
  if (found == nullptr) {
    KQInvalidRedirectException failure(0);
    failure.SetMessage("Redirected to cluster(s) %s which is outside the federation", target.toStringConst());
    KQ_THROW_LOGGED(failure);
  }
  // A member that already redirected this operation may not be its target again, which keeps two
  // members from bouncing it between them.
  if (second.wasRedirected(found)) {
    KQInvalidFederationException failure(0);
    failure.SetMessage("Redirected to a cluster that previously issued redirect. Not allowed.");
    throw failure;
  }
  return found;
}

ClusterInterface* KQFederatedCluster::selectClusterForRedirectHelper(const char* value, KQTransactionContext& first,
                                                                     KQTransactionContext& second, OpTypeEnum op,
                                                                     RedirectTypeEnum type) {
  // Any other type fails as an internal error before any member is searched.
  if (type != kRedirectByClusterId && type != kRedirectByAddress) {
    KQStringBuffer message(0, "Unknown RedirectTypeEnum: %s", KQStringConversion::toString(static_cast<int>(type)));
    KQSDKInternalException::Throw(__FILE__, __LINE__, message.toStringConst());
  }
  KQAddress address;
  if (type == kRedirectByAddress) {
    address.strcpy(value);
  }
  const MemberList& list = members();
  for (int i = 0; i < list.size(); ++i) {
    ClusterInterface* member = list[i];
    // A cluster that left the federation takes no writes, wherever a
    // redirect points.
    if (op == kWriteOp && !member->isActiveFederatedMember()) {
      continue;
    }
    bool matches;
    if (type == kRedirectByClusterId) {
      KQStringBuffer id;
      {
        StClusterLock guard(member, 1);
        member->getClusterID(id);
      }
      // A member whose ID is not yet known is asked once to update its cluster information, then
      // read again under its lock. An ID that is still empty matches nothing.
      if (id.isEmpty()) {
        member->updateClusterInfo(0, 0, nullptr, 0, 1, 0);
        StClusterLock guard(member, 1);
        member->getClusterID(id);
      }
      matches = !id.isEmpty() && id.strcmp(value) == 0;
    } else {
      matches = member->containsNode(address);
    }
    if (matches) {
      // A match becomes the second context's current cluster and ends its redirect. For writes,
      // the first context follows too, so later writes through it go to the same member.
      second.setCurrentClusterPtr(member);
      second.clearRedirectPacket();
      if (op == kWriteOp) {
        first.setCurrentClusterPtr(member);
        first.clearRedirectPacket();
      }
      return member;
    }
  }
  return nullptr;
}

ClusterInterface* KQFederatedCluster::memberFor(KQTransactionContext& first, KQTransactionContext& second,
                                                OpTypeEnum op) {
  // A pending redirect wins; otherwise selectMember's choice is used.
  ClusterInterface* member = selectClusterForRedirect(first, second, op);
  return member != nullptr ? member : selectMember(first, second, op, 1);
}

// ---- Federation version --------------------------------------------------------------------

void KQFederatedCluster::runRefreshing(KQTransactionContext& first, KQTransactionContext& second,
                                       const std::function<void(ClusterInterface*& member)>& operation) {
  // The operation reports the member it used through its argument. On a federation-version
  // failure, that member drives a refresh if it is a Cluster, and the operation runs again. After
  // kMaxFederationRefreshes refreshes the failure propagates, so the operation runs at most
  // kMaxFederationRefreshes + 1 times. A failure raised before a member was chosen propagates at
  // once.
  for (int refreshes = 0;; ++refreshes) {
    ClusterInterface* member = nullptr;
    try {
      operation(member);
      return;
    } catch (KQFederationVersionException&) {
      Cluster* reporter = dynamic_cast<Cluster*>(member);
      if (refreshes >= kMaxFederationRefreshes || reporter == nullptr) {
        throw;
      }
      refreshMembers(reporter, second);
      first.setFedUpdateRequiredState(0);
      second.setFedUpdateRequiredState(0);
    }
  }
}

ClusterInterface* KQFederatedCluster::updateFederationVersion(KQTransactionContext& context,
                                                              ArrayTemplate<ClusterInterface>&) {
  // The reporter is the context's current cluster while it is a member, else the preferred active
  // member, else the primary member even when inactive. A reporter that is not a Cluster reaches
  // refreshMembers as null and fails there as an internal error. Returns the federation itself.
  ClusterInterface* reporter = context.getCurrentClusterPtr();
  if (reporter == nullptr || !isMember(reporter, 0)) {
    reporter = preferredActiveMember();
  }
  if (reporter == nullptr) {
    reporter = mPrimaryMember;
  }
  refreshMembers(dynamic_cast<Cluster*>(reporter), context);
  return this;
}

void KQFederatedCluster::refreshMembers(Cluster* reporter, KQTransactionContext& context) {
  if (reporter == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "vReporter != NULL");
  }
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::LIB, "START: KQFederatedCluster::updateFederationVersion");
  }
  const KQStringBuffer held = getFederationVersion();
  const KQStringBuffer reported = reporter->getFederationVersion();
  // Another thread applied this version while the operation waited.
  if (reported.isEmpty() || !reported.equals(held)) {
    // Discovery runs on one of the reporter's access nodes, chosen by selectAccessNode and held
    // through StAccessNodeLoad until the block ends. With no node, the refresh fails.
    KQStringBuffer id;
    TransactionFactory::createTransactionID("FEDERATION_UPDATE", TransactionFactory::takeTransactionNumber(), id);
    AccessNode* node = reporter->selectAccessNode(1, nullptr);
    if (node == nullptr) {
      KQ_THROW_LOGGED(KQNoAccessNodeException(0));
    }
    StAccessNodeLoad load(reporter, node, 1);
    KQTransactionContext discovery(id.toStringConst());
    int count = 0;
    try {
      std::unique_ptr<ZADFederationDiscoveryTransaction> transaction(
          TransactionFactory::GetInstance()->createFederationDiscoveryTransaction(reporter, discovery, node, &id));
      transaction->run();
      const KQBasicStringBuffer* strings = discovery.getFedMemberAccessNodeArray(count);
      // A discovery that lists no member fails here; applied, it would mark every member inactive.
      if (count < 1) {
        KQRequiredPacketFieldMissingException failure(0);
        failure.SetMessage("The federation discovery listed no member");
        KQ_THROW_LOGGED(failure);
      }
      // Applying is serialized on mFederationUpdateMutex, so two refreshes never interleave their
      // changes to the members and the list.
      StCriticalSection guard(&mFederationUpdateMutex);
      applyDiscovery(*reporter, strings, count);
    } catch (KQException& e) {
      // The member keeps the federation's version, so that its next reply
      // of the new one asks for the refresh again.
      KQStringBuffer restored(held);
      reporter->setFederationVersion(restored);
      e.addTrace("KQFederatedCluster::updateFederationVersion(-)");
      throw;
    }
  }
  // Also reached when the versions already matched and no discovery ran.
  context.setFedUpdateRequiredState(0);
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::LIB, "END: KQFederatedCluster::updateFederationVersion");
  }
}

void KQFederatedCluster::applyDiscovery(const Cluster& reporter, const KQBasicStringBuffer* strings, int count) {
  // Lists beyond kMaxMembers are ignored.
  if (count > kMaxMembers) {
    count = kMaxMembers;
  }
  std::vector<KQAddressArray> parsed;
  for (int i = 0; i < count; ++i) {
    parsed.push_back(parseAccessNodeStr(strings[i]));
  }
  std::vector<bool> taken(parsed.size(), false);
  const MemberList& current = members();
  std::vector<int> matchOf(static_cast<size_t>(current.size()), -1);
  // Matching is one-to-one and greedy in member order: each member takes the first unclaimed list
  // that shares one of its nodes. Example: members [A, B] and lists [L0 with B's node, L1 with A's
  // node, L2 new] give A→L1, B→L0, and a new member for L2.
  for (int m = 0; m < current.size(); ++m) {
    for (size_t s = 0; s < parsed.size(); ++s) {
      if (!taken[s] && hasNodeOf(current[m], parsed[s])) {
        matchOf[static_cast<size_t>(m)] = static_cast<int>(s);
        taken[s] = true;
        break;
      }
    }
  }
  // New members are built first: when one cannot be, nothing has changed.
  std::vector<std::unique_ptr<Cluster>> added;
  // Empty lists and already matched lists build nothing. Building stops at kMaxMembers, counting
  // the members already owned, and new members are built with probeNow 0.
  for (size_t s = 0; s < parsed.size(); ++s) {
    if (taken[s] || parsed[s].getSize() == 0) {
      continue;
    }
    if (mOwnedMembers.size() + added.size() >= static_cast<size_t>(kMaxMembers)) {
      if (KQLogging::isDebugLogging()) {
        KQLogging::Debug(KQLogging::LIB, "KQFederatedCluster: member list full, %s not added",
                         KQStringConversion::removePercent(strings[s].toStringConst()));
      }
      break;
    }
    added.push_back(buildMember(parsed[s], reporter.getCPXRef(), reporter.getTimeout(), 0));
  }
  std::unique_ptr<MemberList> grown;
  if (!added.empty()) {
    grown.reset(new MemberList(0));
    // The grown list copies the current one, so existing members keep their positions. Reserving
    // here, before any member state changes, means the emplace_back calls below need no
    // reallocation.
    for (int m = 0; m < current.size(); ++m) {
      grown->push_back(current[m]);
    }
    mOwnedMembers.reserve(mOwnedMembers.size() + added.size());
  }
  for (int m = 0; m < current.size(); ++m) {
    const int match = matchOf[static_cast<size_t>(m)];
    if (match >= 0) {
      KQSmartPacket carrier;
      // The matched string is stored into a packet field with kAddressSeparator and read back as a
      // packet, the form updateAccessNodeList takes.
      carrier.store(kNodeListField, &strings[match], kAddressSeparator);
      KQSmartPacket nodeList;
      carrier.GetSmartPacket(kNodeListField, nodeList);
      current[m]->updateAccessNodeList(nodeList, 1);
    }
    // A member that no discovery list matched becomes inactive but stays in the list and in
    // mOwnedMembers.
    current[m]->setActiveMemberState(match >= 0 ? 1 : 0);
  }
  for (std::unique_ptr<Cluster>& member : added) {
    // A cluster the discovery names is a member in its own right.
    member->setActiveMemberState(1);
    // push_back's return becomes the member's index, its position in the grown list.
    member->setMemberIndex(grown->push_back(member.get()));
    mOwnedMembers.emplace_back(member.release());
  }
  // The reporter's version goes first to the federation, then to every member of the list about to
  // be published.
  KQStringBuffer version = reporter.getFederationVersion();
  setFederationVersion(version);
  if (grown) {
    setFedVersion(grown.get(), version);
    publish(std::move(grown));
  } else {
    setFedVersion(mMemberList.load(), version);
  }
}

void KQFederatedCluster::publish(std::unique_ptr<MemberList> list) {
  // The old list is kept rather than deleted, so a thread that loaded it before the exchange still
  // walks valid pointers.
  mRetiredLists.emplace_back(mMemberList.exchange(list.release()));
}

// ---- Object operations -------------------------------------------------------------------

void KQFederatedCluster::collocateTags(KQClipContext& clipContext, const ClusterInterface* member,
                                       const MigrateTagInterface* migrator) {
  collocateClipTags(clipContext, member, migrator);
}

void KQFederatedCluster::collocate(KQClipContext& clipContext, KQTagContext& tagContext, ClusterInterface*& member,
                                   const MigrateTagInterface* migrator) {
  // The loop runs only while the clip still needs collocation on member. attempt counts every
  // pass, retries and redirects alike, up to kMaxCollocationAttempts.
  for (int attempt = 1; clipContext.isCollocationRequired(member); ++attempt) {
    try {
      collocateTags(clipContext, member, migrator);
      return;
    } catch (KQMigrationException& failure) {
      if (attempt >= kMaxCollocationAttempts) {
        throw;
      }
      if (failure.getErrorCode() != kRedirectedMigrationCode) {
        // Any other migration failure retries the same member.
        continue;
      }
    }
    // The member redirected the collocation: it goes where the redirect
    // points, and may not be sent the write again.
    tagContext.addToRedirectedList(member);
    tagContext.clearRedirectPacket();
    // The clip's redirect packet is copied into the tag context, where selectClusterForRedirect
    // reads it. As for any write, the redirect sets both contexts' current cluster.
    tagContext.getRedirectPacket() = clipContext.getRedirectPacket();
    ClusterInterface* next = selectClusterForRedirect(clipContext, tagContext, kWriteOp);
    if (next == nullptr) {
      KQCollocationException failure(0);
      failure.SetMessage("Received write redirect during collocation, but could not find/use redirect cluster");
      KQ_THROW_LOGGED(failure);
    }
    member = next;
  }
}

long KQFederatedCluster::writeBlob(KQBasicGenericStream* stream, KQBasicStringBuffer* refId,
                                   KQBasicStringBuffer* discriminator, int size, long options, KQObjectGuid& id,
                                   long createTime, KQClipContext& clipContext, KQTagContext& tagContext,
                                   const MigrateTagInterface* migrator, const KQHashMap* map1, const KQHashMap* map2,
                                   const KQHashMap* map3) {
  long written = 0;
  runRefreshing(clipContext, tagContext, [&](ClusterInterface*& member) {
    // member is assigned before anything else, so a federation-version failure names the member
    // last used, including one chosen by collocation.
    member = memberFor(clipContext, tagContext, kWriteOp);
    const KQHashMap* metadata = map1;
    // Only clip writes are collocated, and only they may take the clip's current metadata in place
    // of map1.
    if (id.isClipID()) {
      collocate(clipContext, tagContext, member, migrator);
      const KQHashMap* current = metadataFor(member, map1, clipContext);
      if (current != nullptr) {
        metadata = current;
      }
    }
    written = member->writeBlob(stream, refId, discriminator, size, options, id, createTime, clipContext, tagContext,
                                migrator, metadata, map2, map3);
  });
  return written;
}

void KQFederatedCluster::readBlob(KQBasicGenericStream* stream, KQClipGuid& clipId, KQBlobGuid& blobId, long offset,
                                  long length, long blobSize, long options, KQClipContext& clipContext,
                                  KQTagContext& tagContext) {
  runRefreshing(clipContext, tagContext, [&](ClusterInterface*& member) {
    member = memberFor(clipContext, tagContext, kReadOp);
    // A server-class failure is retried on the same member while the tag context holds
    // exists-round-trip data, at most kMaxMemberRepeats times, so kMaxMemberRepeats + 1 reads in
    // all. Any other failure propagates.
    for (int repeats = 0;; ++repeats) {
      try {
        member->readBlob(stream, clipId, blobId, offset, length, blobSize, options, clipContext, tagContext);
        return;
      } catch (KQException& e) {
        if (e.getErrorClass() != KQException::kErrorClassServer || !tagContext.hasExistsRoundTripData() ||
            repeats >= kMaxMemberRepeats) {
          throw;
        }
      }
    }
  });
}

bool KQFederatedCluster::blobExists(KQClipGuid& clipId, KQBlobGuid& blobId, KQTransactionContext& context) {
  bool exists = false;
  runRefreshing(context, context, [&](ClusterInterface*& member) {
    member = memberFor(context, context, kExistsOp);
    exists = member->blobExists(clipId, blobId, context);
    // Repeats the check while the answer is false and the context holds round-trip data. After
    // kMaxMemberRepeats repeats, the operation fails.
    for (int repeats = 0; !exists && context.hasExistsRoundTripData(); ++repeats) {
      if (repeats >= kMaxMemberRepeats) {
        tooManyRepeats("KQFederatedCluster::blobExists");
      }
      exists = member->blobExists(clipId, blobId, context);
    }
  });
  return exists;
}

int KQFederatedCluster::deleteBlob(KQClipGuid& clipId, KQBasicStringBuffer* reason, long options,
                                   KQTransactionContext& context) {
  int result = 0;
  runRefreshing(context, context, [&](ClusterInterface*& member) {
    member = memberFor(context, context, kDeleteOp);
    result = member->deleteBlob(clipId, reason, options, context);
    // Repeats while the member answers with a negative result, or with zero while round-trip data
    // is pending.
    for (int repeats = 0; result < 0 || (result == 0 && context.hasExistsRoundTripData()); ++repeats) {
      if (repeats >= kMaxMemberRepeats) {
        tooManyRepeats("KQFederatedCluster::deleteBlob");
      }
      result = member->deleteBlob(clipId, reason, options, context);
    }
  });
  return result;
}

// The count is what the repeats purged together: a federation that purged
// something does not answer that nothing was there.
int KQFederatedCluster::purgeBlob(KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId,
                                  KQBasicStringBuffer* reason, long options, KQTransactionContext& context) {
  int purged = 0;
  runRefreshing(context, context, [&](ClusterInterface*& member) {
    // Chosen by selectMember alone, so a redirect pending in the context is not followed here.
    member = selectMember(context, context, kDeleteOp, 1);
    int result = member->purgeBlob(clipId, blobId, refId, reason, options, context);
    for (int repeats = 0;; ++repeats) {
      // Example: results 3, 2, then 0 with no round-trip data give 5; negative results add
      // nothing.
      if (result > 0) {
        purged += result;
      }
      if (result == 0 && !context.hasExistsRoundTripData()) {
        return;
      }
      if (repeats >= kMaxMemberRepeats) {
        tooManyRepeats("KQFederatedCluster::purgeBlob");
      }
      result = member->purgeBlob(clipId, blobId, refId, reason, options, context);
    }
  });
  return purged;
}

void KQFederatedCluster::performClipCreateTransaction(KQClipContext& context) {
  runRefreshing(context, context, [&](ClusterInterface*& member) {
    // Without a redirect, the clip goes to the first active member in list order, not to the
    // preferred member.
    member = selectClusterForRedirect(context, context, kWriteOp);
    if (member == nullptr) {
      member = requireActiveMember();
    }
    member->performClipCreateTransaction(context);
  });
}

QueryState* KQFederatedCluster::query(BasicQueryExpression* expression, KQTransactionContext& context) {
  // Each call moves to the next active member after the one queried last. Example with A and B
  // active: the first call goes to A, the second to B, and the third fails with no active member.
  ClusterInterface* member = selectNextClusterForQuery(context.getPreviousQueriedCluster());
  if (member == nullptr) {
    noActiveMember();
  }
  QueryState* state = member->query(expression, context);
  // A federation change met while reading the results refreshes the
  // federation, not the member.
  state->setQStateOrigin(this);
  context.setPreviousQueriedCluster(member);
  return state;
}

// ---- Questions answered by the members ---------------------------------------------------

void KQFederatedCluster::updateNameSecret(const char* profileName, const char* profileSecret) {
  // Only active members receive the new name and secret.
  forEachActive([&](ClusterInterface* member) { member->updateNameSecret(profileName, profileSecret); });
}

bool KQFederatedCluster::compareAddresses(KQAddressArray& addresses) const {
  // The test runs under each member's lock because compareAddresses reads the member's node list.
  return findActive([&](ClusterInterface* member) { return member->compareAddresses(addresses); }, true) != nullptr;
}

ClusterInterface* KQFederatedCluster::activeMemberWithNode(KQAddress& address) const {
  return findActive([&](ClusterInterface* member) { return member->containsNode(address); });
}

void KQFederatedCluster::getProfileSecret(KQAddress& address, KQProfileSecret& copy) const {
  ClusterInterface* member = activeMemberWithNode(address);
  if (member == nullptr) {
    // When no active member holds the address, the copy is emptied rather than left with its old
    // contents.
    copy.clear();
    return;
  }
  member->getProfileSecret(address, copy);
}

void KQFederatedCluster::getProfileName(KQAddress& address, KQBasicStringBuffer& name) const {
  ClusterInterface* member = activeMemberWithNode(address);
  if (member != nullptr) {
    // name is left unchanged when no active member holds the address.
    member->getProfileName(address, name);
  }
}

bool KQFederatedCluster::isCredStatusComplete(KQAddress& address) const {
  ClusterInterface* member = activeMemberWithNode(address);
  return member != nullptr && member->isCredStatusComplete(address);
}

AccessNode* KQFederatedCluster::getNodeAtIndex(int index) const {
  AccessNode* node = nullptr;
  if (index >= 0) {
    // A member's node list changes under its own mutex (node choice moves
    // the chosen node to the end): count and pick under it too.
    findActive(
        [&](ClusterInterface* member) {
          // The index runs across active members in list order. Example: active members with 3 and
          // 5 nodes map index 4 to node 1 of the second. An index past the total, or below 0,
          // gives null.
          const int nodes = member->getNumberOfNodes();
          if (index < nodes) {
            node = member->getNodeAtIndex(index);
            return true;
          }
          index -= nodes;
          return false;
        },
        true);
  }
  return node;
}

int KQFederatedCluster::getNumberOfNodes() const {
  int nodes = 0;
  findActive(
      [&](ClusterInterface* member) {
        nodes += member->getNumberOfNodes();
        return false;
      },
      true);
  return nodes;
}

void KQFederatedCluster::seedAccessNodeList() {
  forEachActive([](ClusterInterface* member) { member->seedAccessNodeList(); });
}

void KQFederatedCluster::setTimeout(int millis) {
  forEachActive([&](ClusterInterface* member) { member->setTimeout(millis); });
}

// The first active member's reference stands for the whole federation; if none is active, the call
// throws.
long KQFederatedCluster::getCPXRef() const { return requireActiveMember()->getCPXRef(); }

int KQFederatedCluster::getTimeout() const { return requireActiveMember()->getTimeout(); }

void KQFederatedCluster::print() {
  // Holds the federation's mutex through all the printing.
  StCriticalSection guard(&mMutex);
  KQStringBuffer ids;
  getActiveMemberIDs(ids);
  kq_printf(" cluster avail=%s", getAvailability() ? "true" : "false");
  kq_printf("  id=%s", ids.toStringConst());
  kq_printf(" name=%s\n", kFederationName);
  printMemberNodeList();
  kq_printf("\n");
}

void KQFederatedCluster::printMemberNodeList() {
  forEachActive([](ClusterInterface* member) {
    Cluster* cluster = dynamic_cast<Cluster*>(member);
    if (cluster != nullptr) {
      cluster->printNodeList();
    }
  });
}

bool KQFederatedCluster::containsNode(KQAddress& address) { return activeMemberWithNode(address) != nullptr; }

bool KQFederatedCluster::getAvailability() const {
  // The federation is available when any active member is.
  return findActive([](ClusterInterface* member) { return member->getAvailability(); }, true) != nullptr;
}

long KQFederatedCluster::getTime() const {
  bool any = false;
  long time = 0;
  findActive(
      [&](ClusterInterface* member) {
        // Each active member overwrites time, so the last active member in list order answers.
        time = member->getTime();
        any = true;
        return false;
      },
      true);
  if (!any) {
    noActiveMember();
  }
  return time;
}

bool KQFederatedCluster::isReplica() const { return false; }

ClusterInterface* KQFederatedCluster::getParent() const { return nullptr; }

void KQFederatedCluster::getProfileName(KQBasicStringBuffer& name) const { requireActiveMember()->getProfileName(name); }

bool KQFederatedCluster::compareProfileName(const char* name) const {
  return requireActiveMember()->compareProfileName(name);
}

bool KQFederatedCluster::compareProfileSecret(const unsigned char* secret, int length) const {
  return requireActiveMember()->compareProfileSecret(secret, length);
}

bool KQFederatedCluster::compareCluster(const ClusterInterface* other) {
  if (other == nullptr) {
    return false;
  }
  const MemberList& list = members();
  bool anyActive = false;
  // Every active member here must match some member of other, tried through getNextMember up to
  // other's count of active members. One unmatched member makes the answer false, and so does
  // having no active member here.
  for (int i = 0; i < list.size(); ++i) {
    if (!list[i]->isActiveFederatedMember()) {
      continue;
    }
    anyActive = true;
    KQTransactionContext scratch("NOTUSED");
    const int candidates = other->getNumActiveMembers();
    const ClusterInterface* previous = nullptr;
    bool matched = false;
    for (int c = 0; c < candidates && !matched; ++c) {
      const ClusterInterface* candidate = other->getNextMember(previous, scratch);
      if (candidate == nullptr) {
        break;
      }
      matched = list[i]->compareCluster(candidate);
      previous = candidate;
    }
    if (!matched) {
      return false;
    }
  }
  return anyActive;
}

bool KQFederatedCluster::popReplicaAddress(KQAddress& address, long& reference, ClusterInterface** parent) {
  // The first active member that yields an address stops the search.
  return findActive([&](ClusterInterface* member) { return member->popReplicaAddress(address, reference, parent); }) !=
         nullptr;
}

bool KQFederatedCluster::isInitialized() {
  return findActive([](ClusterInterface* member) { return member->isInitialized(); }, true) != nullptr;
}

bool KQFederatedCluster::hasAccessNodes(unsigned char lock) {
  return findActive([&](ClusterInterface* member) { return member->hasAccessNodes(lock); }) != nullptr;
}

// ---- Cluster information ------------------------------------------------------------------

void KQFederatedCluster::updateFedClusterInfo() {
  // Pool version and segment size come only from the member at position 0, and only while it is
  // active; otherwise they stay empty and 0. Capacity and free space are summed over active
  // members, each read under its lock.
  ClusterInterface* atFirstPosition = members()[0];
  KQLong capacity = 0;
  KQLong freeSpace = 0;
  KQStringBuffer poolVersion;
  int segmentSize = 0;
  findActive(
      [&](ClusterInterface* member) {
        ClusterInformation* info = member->getClusterInfo();
        capacity += info->getCapacity();
        freeSpace += info->getFreeSpace();
        if (member == atFirstPosition) {
          poolVersion.strcpy(info->getPoolVersion());
          segmentSize = info->getSegmentSize();
        }
        return false;
      },
      true);
  mClusterInformation.setCapacity(capacity);
  mClusterInformation.setFreeSpace(freeSpace);
  mClusterInformation.getPoolVersion().strcpy(poolVersion);
  mClusterInformation.setSegmentSize(segmentSize);
}

ClusterInformation* KQFederatedCluster::getClusterInfo() {
  // The caller must hold mMutex. The returned pointer is the federation's own record, refreshed on
  // each call.
  mMutex.assertLocked();
  updateFedClusterInfo();
  return &mClusterInformation;
}

void KQFederatedCluster::getClusterInfo(ClusterInformation& copy) {
  // Takes mMutex itself and hands back a copy.
  StCriticalSection guard(&mMutex);
  updateFedClusterInfo();
  copy = mClusterInformation;
}

void KQFederatedCluster::updateClusterInfo(unsigned char registerApplication, unsigned char wantBlockSize,
                                           int* blockSize, unsigned char federationOnly, unsigned char lock,
                                           unsigned char refreshCapabilities) {
  forEachActive([&](ClusterInterface* member) {
    member->updateClusterInfo(registerApplication, wantBlockSize, blockSize, federationOnly, lock,
                              refreshCapabilities);
  });
  KQStringBuffer poolId;
  // The pool ID is read from the first active member outside mMutex, and only stored under it.
  getPoolID(poolId);
  StCriticalSection guard(&mMutex);
  setPoolID(poolId);
}

void KQFederatedCluster::getPoolID(KQBasicStringBuffer& out) const {
  ClusterInterface* member = firstActiveOrNull();
  if (member != nullptr) {
    StClusterLock guard(member, 1);
    // The qualified call runs ClusterInterface's version directly, not any override in the member.
    member->ClusterInterface::getPoolID(out);
  }
}

void KQFederatedCluster::getRetentionClassContext(KQRetentionClassContext& classes) {
  requireActiveMember()->getRetentionClassContext(classes);
}

void KQFederatedCluster::setClip(const KQClipGuid& newClipId, const KQClipGuid& previousClipId) {
  // Fails when no member is active, where forEachActive alone would set nothing and return.
  requireActiveMember();
  forEachActive([&](ClusterInterface* member) { member->setClip(newClipId, previousClipId); });
}

void KQFederatedCluster::getClip(KQClipGuid& clipId) { requireActiveMember()->getClip(clipId); }
