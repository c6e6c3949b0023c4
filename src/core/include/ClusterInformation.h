/*
 * ClusterInformation: what the client knows about a cluster as a storage
 * service: capacity and free space, identity (cluster id, name, pool
 * version), replica clusters, segment size, and the capability document the
 * cluster sends with the flags derived from it. Every cluster embeds one; the
 * probe and pool-information replies fill it, and the cloud hands out copies.
 *
 * Capability lookups read the attribute of the first element of that name in
 * the document. A capability the document does not mention counts as allowed,
 * except "monitor", which must be granted, and deletion logging and MG blob
 * naming, which must be announced.
 *
 * Ownership: the document text, the identity texts and the replica addresses
 * are the object's own copies; copies of the object are independent values.
 *
 * Thread-safety: no lock of its own. The document embedded in a cluster is
 * read and written under that cluster's mutex (its owner); a copy handed out
 * belongs to its holder. An owner of kNoLockOwner marks a document whose
 * readers need no lock.
 */
#ifndef CLUSTERINFORMATION_H
#define CLUSTERINFORMATION_H

#include "KQAddressArray.h"
#include "KQCoreExport.h"
#include "KQLong.h"
#include "KQStringBuffer.h"
#include "SimpleXMLParser.h"

class Cluster;

class KQCORE_API ClusterInformation {
public:
  // 100 MiB: the segment size until a probe reply reports the cluster's own.
  static constexpr int kDefaultSegmentSize = 104857600;

  ClusterInformation();
  ClusterInformation(const ClusterInformation& other);
  ~ClusterInformation();

  // Copy capacity, free space, replicas, segment size, owner, identity
  // texts, every capability flag and the document, and mark the target as a
  // copy. The discovered federation version is not copied.
  ClusterInformation& operator=(const ClusterInformation& other);
  void copy(const ClusterInformation& other);

  // The attribute of the first element of that name, else defaultValue:
  // true with value set. Without either, KQAttrNotFoundException with the
  // trace "ClusterInformation.GetCapability(%s,%s,%s,-)", logged with its
  // source position only when log is set. An element name over 63
  // characters, or a null element or attribute, is an internal error.
  bool GetCapability(const char* element, const char* attribute, const char* defaultValue, KQBasicStringBuffer& value,
                     unsigned char log);
  // Whether the element's "supported" / "allowed" attribute (default
  // defaultValue, or "true" when that is null) equals "true" in any case.
  bool HasSupport(const char* element, const char* defaultValue);
  bool HasCapability(const char* element, const char* defaultValue);
  // Replaces the document by length bytes of text (negative: up to its NUL)
  // and recomputes the flags; without text the document is emptied and the
  // flags keep their values.
  void UpdateCapabilities(const char* text, int length);
  // Whether a capability document (of at least one character) is held.
  bool hasCapabilityDocument() const { return mCapabilityDocument.hasText(); }

  KQLong getCapacity() const { return mCapacity; }
  void setCapacity(KQLong capacity) { mCapacity = capacity; }
  KQLong getFreeSpace() const { return mFreeSpace; }
  void setFreeSpace(KQLong freeSpace) { mFreeSpace = freeSpace; }
  int getSegmentSize() const { return mSegmentSize; }
  void setSegmentSize(int segmentSize) { mSegmentSize = segmentSize; }
  // The identity texts; the replies fill them only while they are empty.
  KQStringBuffer& getClusterID() { return mReportedClusterID; }
  KQStringBuffer& getClusterName() { return mClusterName; }
  KQStringBuffer& getPoolVersion() { return mPoolVersion; }
  KQStringBuffer& getDiscoveredFederationVersion() { return mDiscoveredFederationVersion; }
  KQAddressArray& getReplicaAddresses() { return mReplicaAddresses; }

  // The cluster whose mutex guards this document (null: none yet).
  Cluster* getOwner() const { return mOwner; }
  void setOwner(Cluster* owner) { mOwner = owner; }
  static Cluster* noLockOwner() { return reinterpret_cast<Cluster*>(kNoLockOwner); }

  bool canRead() const { return mCanRead; }
  bool canWrite() const { return mCanWrite; }
  bool canEnumerate() const { return mCanEnumerate; }
  bool canDelete() const { return mCanDelete; }
  bool canPurge() const { return mCanPurge; }
  bool canExist() const { return mCanExist; }
  bool canMonitor() const { return mCanMonitor; }
  bool hasMGNaming() const { return mMGNaming; }
  bool hasDeletionLogging() const { return mDeletionLogging; }
  bool isCopy() const { return mIsCopy; }

private:
  // The owner value of a document whose readers take no lock.
  static constexpr long kNoLockOwner = 1;

  // Whether the element's attribute (default defaultValue) reads "true".
  bool isTrue(const char* element, const char* attribute, const char* defaultValue);

  KQLong mCapacity;
  KQLong mFreeSpace;
  int mSegmentSize;
  KQStringBuffer mReportedClusterID;
  KQStringBuffer mClusterName;
  KQStringBuffer mPoolVersion;
  KQStringBuffer mDiscoveredFederationVersion;
  KQAddressArray mReplicaAddresses;
  Cluster* mOwner;
  bool mCanRead;
  bool mCanWrite;
  bool mCanEnumerate;
  bool mCanDelete;
  bool mCanPurge;
  bool mCanExist;
  bool mCanMonitor;
  bool mMGNaming;
  bool mDeletionLogging;
  bool mIsCopy;
  SimpleXMLParser mCapabilityDocument;
};

#endif
