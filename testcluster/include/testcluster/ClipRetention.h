// The retention of the clips a cluster stores: what a stored clip
// descriptor asks for, read with the cluster's own reading of the document
// (a peer never borrows the client's codec), the entry in the clip index
// every stored descriptor gets, and the refusal of deleting a clip that is
// still retained.
//
// Read from the descriptor's standard items: "retention.period" (seconds,
// -1 for ever; missing, empty, -2 or not a number: none), "retention.class"
// (the period of the cluster's class of that name; an unknown class keeps
// the clip for ever, as nothing says when it ends) and "retention.wait_state"
// = "enabled" (event-based retention: kept until its event was triggered,
// which the client records among the clip's changeable items as
// kEventTimeItem, ClipChangeableItems.h; the index attribute
// kEventTimeAttribute).
//
// Deleting (not purging) a clip is refused while its event is pending
// (status kNoEBREventStatus), while any hold is in place (status
// kVetoedStatus with kFieldErrorReason = kHoldVeto) and while its retention
// runs (kVetoedStatus with kRetentionVeto); a privileged delete (option bit
// kPrivilegedDelete with a reason) is let through a running retention, not
// a pending event or a hold, and its reason is kept in the index attribute
// kDeleteReasonAttribute.
//
// Purging a blob is refused while a clip not deleted that links it (by
// content address) could not be deleted: status kVetoedStatus, with
// kHoldVeto for a hold and kRetentionVeto for a running retention or a
// pending event. Purging it would leave the clip without its data.
//
// Thread-safety: thread-safe (the store and index have their own locks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testcluster/ClipChangeableItems.h"
#include "testcluster/ClipIndex.h"
#include "testcluster/ClusterConfig.h"

namespace testcluster {

class ClusterEngine;

constexpr int32_t kVetoedStatus = 25;
constexpr int32_t kNoEBREventStatus = 33;
constexpr int32_t kHoldVeto = 0;
constexpr int32_t kRetentionVeto = 1;
constexpr int64_t kPrivilegedDelete = 1;
constexpr const char* kEventPendingAttribute = "ebr.pending";
constexpr const char* kEventTimeItem = "vclipdescription.retention.etime";
inline const std::string kEventTimeAttribute = std::string(kChangeableAttributePrefix) + kEventTimeItem;
constexpr const char* kDeleteReasonAttribute = "delete.reason";
// Retention in seconds meaning "for ever".
constexpr int64_t kRetainedForEver = -1;

struct StoredRetention {
  int64_t seconds = 0;
  bool eventBased = false;
};

StoredRetention readRetention(std::string_view descriptor, const std::vector<RetentionClass>& classes);

// Stores the bytes as the clip descriptor of address and indexes the clip
// (indexClip).
void storeClip(ClusterEngine& cluster, const std::string& address, std::string_view descriptor);
// Indexes a descriptor the store already holds under address: created now
// (wall clock) with the retention it asks for, the description items a
// query returns (ClipRecord::items), the blobs it links and the data
// embedded in it. A clip the index holds and
// has not marked deleted keeps its record as it is (holds, attributes,
// event, creation time); a deleted one is indexed anew.
void indexClip(ClusterEngine& cluster, const std::string& address, std::string_view descriptor);
// The same, created at createdMillis (since the epoch).
void indexClip(ClusterEngine& cluster, const std::string& address, std::string_view descriptor, int64_t createdMillis);
// The record indexClip makes for a clip the index does not hold, not stored.
ClipRecord newClipRecord(ClusterEngine& cluster, const std::string& address, std::string_view descriptor,
                         int64_t createdMillis);

// The status that refuses deleting the indexed clip at nowMillis, with its
// veto reason when it has one; nothing when the delete may go ahead.
struct DeleteRefusal {
  int32_t status = 0;
  std::optional<int32_t> vetoReason;
};
std::optional<DeleteRefusal> refuseDelete(ClusterEngine& cluster, const std::string& address, bool privileged,
                                          int64_t nowMillis);
// The refusal of purging the blob stored under blobAddress at nowMillis;
// nothing when no held or retained clip links it.
std::optional<DeleteRefusal> refuseBlobPurge(ClusterEngine& cluster, const std::string& blobAddress, int64_t nowMillis);

}  // namespace testcluster
