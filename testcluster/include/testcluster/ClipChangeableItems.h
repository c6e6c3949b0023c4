// The changeable items of the clips a cluster stores (holds, event times,
// application attributes): kept in the clip index beside the descriptor,
// each with the cluster's modification stamp (the item's name followed by
// kStampSuffix), changed by the maps a descriptor export carries, and
// returned with the export's acknowledgement and with a descriptor read.
//
// An export carries the items set (names kFieldExportSetNames, values
// kFieldExportSetValues) and the items removed (kFieldExportRemovedNames /
// ...Values); the cluster applies the removals first, then the settings.
// A name set that ends in kStampSuffix is ignored: the stamps are the
// cluster's, and a client sends back those it read.
// The hold list item (kHoldListItem, ids joined by '|') is also kept as the
// record's set of holds.
//
// Thread-safety: thread-safe (the index has its own lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testcluster {

class ClusterEngine;
class WirePacket;
struct ClipRecord;

constexpr int16_t kFieldExportSetNames = 195;
constexpr int16_t kFieldExportSetValues = 196;
constexpr int16_t kFieldExportRemovedNames = 197;
constexpr int16_t kFieldExportRemovedValues = 198;
// Where the acknowledgement returns the clip's items.
constexpr int16_t kFieldAckItemNames = 195;
constexpr int16_t kFieldAckItemValues = 196;
constexpr const char* kStampSuffix = ".mtime";
constexpr const char* kHoldListItem = "vclipdescription.retention.hold";
// Index attributes that hold changeable items start with this.
constexpr const char* kChangeableAttributePrefix = "changeable:";

// Applies the export's items to the indexed clip at address, stamped with
// nowMillis; the clip's record as it then stands, nothing when no clip has
// the address.
std::optional<ClipRecord> applyChangeableItems(ClusterEngine& cluster, const std::string& address,
                                               const WirePacket& exportRequest, int64_t nowMillis);
// Applies the export's items to a clip's record, stamped with nowMillis,
// without storing it; false when the export carries none (the record is
// unchanged).
bool changeItems(ClipRecord& record, const WirePacket& exportRequest, int64_t nowMillis);
// The clip's items with their stamps, in name order.
std::vector<std::pair<std::string, std::string>> changeableItems(ClusterEngine& cluster, const std::string& address);
std::vector<std::pair<std::string, std::string>> changeableItems(const ClipRecord& record);
// Adds the clip's items to a reply as names and values under the codes.
void addChangeableItems(const ClipRecord& record, WirePacket& reply, int16_t namesCode, int16_t valuesCode);

}  // namespace testcluster
