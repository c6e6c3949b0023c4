/*
 * AccessNode: one access node of a cluster as the client sees it: its
 * address (the node is its address; the address's load is the load the
 * cluster reported), the load this process puts on it, whether it may be
 * used now, whether the cluster still lists it, and the node's copies of the
 * credential profile name and of the cluster's mutable-metadata version.
 *
 * Availability: available (0), unavailable without a time limit (1), unknown
 * (-1, a new node), or unavailable until a time in seconds since 1970 (any
 * value above 1). Times come from the core's clock (KQCoreClock).
 *
 * Ownership: a cluster's node list (KQAccessNodeArray) owns its nodes.
 *
 * Thread-safety: none of its own. Where a node is shared, the caller holds
 * the owning cluster's mutex.
 */
#ifndef ACCESSNODE_H
#define ACCESSNODE_H

#include "ArrayTemplate.h"
#include "KQAddress.h"
#include "KQCoreExport.h"
#include "KQLong.h"
#include "KQStringBuffer.h"

class KQCORE_API AccessNode : public KQAddress {
public:
  static constexpr KQLong kAvailable = 0;
  static constexpr KQLong kUnavailable = 1;
  static constexpr KQLong kUnknown = -1;

  // Copies the address; unknown availability, no local load, with the
  // access role. An empty address is an internal error.
  explicit AccessNode(KQAddress& address);
  // Takes the other's address, profile name, availability and access role;
  // no local load and no mutable-metadata version.
  AccessNode(AccessNode& other);
  // Closes the pooled connections to the node under its profile name; a
  // failure there is dropped.
  ~AccessNode() override;

  // Takes the other's address, profile name, availability and access role;
  // the local load and the mutable-metadata version stay.
  void copy(AccessNode& other);
  // The node as its address; an empty address is an internal error.
  const KQAddress& getAddress() const;

  // The reported load plus the local load.
  int getLoad() const;
  // The reported load.
  void setLoad(short load);
  void increaseLoad(short load);
  // Never below 0.
  void decreaseLoad(short load);

  bool hasAccessRole() const { return mAccessRole; }
  void setActiveState(unsigned char role);

  // With the access role and available.
  bool isAvailable() const;
  // Anything but unavailable until a time.
  bool isTransientlyAvailable() const;
  void setAvailable();
  // For that many seconds from now, or without a time limit for 0; then
  // closes the node's pooled connections (their failures pass on).
  void setUnavailable(int seconds);
  // Makes the node available unless it is unavailable until a time that has
  // not yet passed.
  void updateAvailability();
  KQLong getAvailability() const { return mAvailability; }

  void setProfileName(KQStringBuffer& name) { mProfileName.strcpy(name); }
  KQStringBuffer& getProfileName() { return mProfileName; }
  void setArbitraryMMDVersion(KQStringBuffer& version) { mArbitraryMMDVersion.strcpy(version); }
  bool isArbitraryMMDSupported() const { return !mArbitraryMMDVersion.isEmpty(); }

  // One line on standard output: state, reported load and address.
  void print() const;

  AccessNode& operator=(const AccessNode&) = delete;

private:
  void closeConnections();

  KQStringBuffer mProfileName;
  KQStringBuffer mArbitraryMMDVersion;
  short mLocalLoad;
  KQLong mAvailability;
  bool mAccessRole;
};

// Nodes owned by the array (when it owns its elements) are deleted with it.
class KQAccessNodeArray : public ArrayTemplate<AccessNode> {
public:
  explicit KQAccessNodeArray(unsigned char ownsElements = 1) : ArrayTemplate<AccessNode>(ownsElements) {}
};

#endif
