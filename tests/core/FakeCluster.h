// A ClusterInterface with no behaviour of its own: every operation a real
// cluster or federation supplies answers with an empty value. Tests use it
// to reach what the interface itself implements, and may give it a member
// list.
#ifndef CORE_TESTS_FAKECLUSTER_H
#define CORE_TESTS_FAKECLUSTER_H

#include "ClusterInterface.h"

// Each override here gives a neutral answer and does no work: null pointers, false, zero or an
// empty body. The exceptions are updateFederationVersion and selectMember, which return this, and
// the two getClusterInfo overloads, which expose the inherited record. A caller that routes an
// operation or a version update through this object therefore stays on it, and inherited code can
// be tested without a real member.
class FakeCluster : public ClusterInterface {
public:
  FakeCluster() {}
  // Members are not owned.
  void setMembers(ArrayTemplate<ClusterInterface>* members) { mMemberList = members; }
  // Reads and writes the inherited index as given, with no range check against the member list.
  int memberIndex() const { return mMemberIndex; }
  void setMemberIndex(int index) { mMemberIndex = index; }

  ClusterInterface* getFirstActiveMember() const override { return nullptr; }
  void updateNameSecret(const char*, const char*) override {}
  bool compareAddresses(KQAddressArray&) const override { return false; }
  void getProfileSecret(KQAddress&, KQProfileSecret&) const override {}
  void getProfileName(KQAddress&, KQBasicStringBuffer&) const override {}
  bool isCredStatusComplete(KQAddress&) const override { return false; }
  AccessNode* getNodeAtIndex(int) const override { return nullptr; }
  int getNumberOfNodes() const override { return 0; }
  void performClipCreateTransaction(KQClipContext&) override {}
  void seedAccessNodeList() override {}
  void setTimeout(int) override {}
  long getCPXRef() const override { return 0; }
  int getTimeout() const override { return 0; }
  int getNumActiveMembers() const override { return 0; }
  ClusterInterface* selectNextClusterForQuery(const ClusterInterface*) override { return nullptr; }
  void print() override {}
  bool containsNode(KQAddress&) override { return false; }
  bool getAvailability() const override { return false; }
  long getTime() const override { return 0; }
  bool isReplica() const override { return false; }
  ClusterInterface* getParent() const override { return nullptr; }
  void getProfileName(KQBasicStringBuffer&) const override {}
  bool compareProfileName(const char*) const override { return false; }
  bool compareProfileSecret(const unsigned char*, int) const override { return false; }
  bool compareCluster(const ClusterInterface*) override { return false; }
  bool popReplicaAddress(KQAddress&, long&, ClusterInterface**) override { return false; }
  bool isInitialized() override { return false; }
  bool hasAccessNodes(unsigned char) override { return false; }
  // The passed array and context are ignored. Returning this means an update never swaps in
  // another cluster object.
  ClusterInterface* updateFederationVersion(KQTransactionContext&, ArrayTemplate<ClusterInterface>&) override {
    return this;
  }
  // Reports zero bytes written and never reads the stream, so a test sees the call return without
  // any data moving.
  long writeBlob(KQBasicGenericStream*, KQBasicStringBuffer*, KQBasicStringBuffer*, int, long, KQObjectGuid&, long,
                 KQClipContext&, KQTagContext&, const MigrateTagInterface*, const KQHashMap*, const KQHashMap*,
                 const KQHashMap*) override {
    return 0;
  }
  void readBlob(KQBasicGenericStream*, KQClipGuid&, KQBlobGuid&, long, long, long, long, KQClipContext&,
                KQTagContext&) override {}
  bool blobExists(KQClipGuid&, KQBlobGuid&, KQTransactionContext&) override { return false; }
  // Both delete and purge report a count of zero, which is what a caller sees when the member
  // removed nothing.
  int deleteBlob(KQClipGuid&, KQBasicStringBuffer*, long, KQTransactionContext&) override { return 0; }
  int purgeBlob(KQClipGuid&, KQBlobGuid&, KQBasicStringBuffer*, KQBasicStringBuffer*, long,
                KQTransactionContext&) override {
    return 0;
  }
  QueryState* query(BasicQueryExpression*, KQTransactionContext&) override { return nullptr; }
  // Hands out the inherited record itself, not a copy. Changes made through this pointer show up
  // in what the copy overload returns next.
  ClusterInformation* getClusterInfo() override { return &mClusterInformation; }
  // Assigns the whole inherited record into the caller's object.
  void getClusterInfo(ClusterInformation& copy) override { copy = mClusterInformation; }
  void getRetentionClassContext(KQRetentionClassContext&) override {}
  void updateClusterInfo(unsigned char, unsigned char, int*, unsigned char, unsigned char, unsigned char) override {}
  void setClip(const KQClipGuid&, const KQClipGuid&) override {}
  void getClip(KQClipGuid&) override {}
  // The operation type and both contexts are ignored. Every selection lands on this object.
  ClusterInterface* selectMember(KQTransactionContext&, KQTransactionContext&, OpTypeEnum, unsigned char) override {
    return this;
  }
};

#endif
