/*
 * Applies a client's export request to a clip's changeable items. Each item is stored as a clip
 * attribute under kChangeableAttributePrefix, with a companion attribute ending in kStampSuffix
 * that holds the change time. applyChangeableItems runs changeItems inside one index update, so
 * the read, the edit and the write go together. The hold-list item is mirrored in the record's
 * hold set. The listing functions strip the prefix and return the items, stamps included.
 */
#include "testcluster/ClipChangeableItems.h"

#include <optional>
#include <sstream>

#include "testcluster/ClipIndex.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Store.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

namespace {

// An absent field reads as an empty list.
std::vector<std::string> arrayOf(const WirePacket& packet, int16_t code) {
  return packet.has(code) ? packet.getTextArray(code) : std::vector<std::string>();
}

// Splits on '|' and drops empty pieces: "a||b|" gives a and b.
std::vector<std::string> holdsOf(const std::string& list) {
  std::vector<std::string> holds;
  std::stringstream in(list);
  std::string id;
  while (std::getline(in, id, '|')) {
    if (!id.empty()) holds.push_back(id);
  }
  return holds;
}

bool isStamp(const std::string& name) {
  const std::string suffix = kStampSuffix;
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Returns the record as it stands after the change, or nullopt when the index has no clip at the
// address. The edit returns false for a missing clip, so nothing is written.
std::optional<ClipRecord> applyChangeableItems(ClusterEngine& cluster, const std::string& address,
                                               const WirePacket& exportRequest, int64_t nowMillis) {
  ClipIndex& index = cluster.store().clips();
  // Nothing to change: the record stays as written, read without a commit.
  if (arrayOf(exportRequest, kFieldExportRemovedNames).empty() &&
      arrayOf(exportRequest, kFieldExportSetNames).empty()) {
    return index.find(address);
  }
  return index.update(address, [&](std::optional<ClipRecord>& record) {
    return record && changeItems(*record, exportRequest, nowMillis);
  });
}

// Removals are applied before the new values, so a name both removed and set ends up set. Every
// item set in one call gets the same stamp, nowMillis in decimal.
bool changeItems(ClipRecord& record, const WirePacket& exportRequest, int64_t nowMillis) {
  const std::vector<std::string> removed = arrayOf(exportRequest, kFieldExportRemovedNames);
  const std::vector<std::string> names = arrayOf(exportRequest, kFieldExportSetNames);
  if (removed.empty() && names.empty()) return false;
  const std::string stamp = std::to_string(nowMillis);
  const std::vector<std::string> removedValues = arrayOf(exportRequest, kFieldExportRemovedValues);
  for (size_t i = 0; i < removed.size(); ++i) {
    // Removing the hold list releases the holds named in the matching value. The item survives
    // while any hold remains, and is rewritten below. For example, holds {a,b} with "a" removed
    // leaves {b} and the item "b".
    if (removed[i] == kHoldListItem) {
      // The value lists the holds released.
      for (const std::string& id : holdsOf(i < removedValues.size() ? removedValues[i] : "")) record.holds.erase(id);
      if (!record.holds.empty()) continue;
    }
    record.attributes.erase(kChangeableAttributePrefix + removed[i]);
    record.attributes.erase(kChangeableAttributePrefix + removed[i] + kStampSuffix);
  }
  const std::vector<std::string> values = arrayOf(exportRequest, kFieldExportSetValues);
  // Names without a matching value, or values without a name, are ignored.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    // The stamps are the cluster's own: a client sends back those it read
    // among its current items, which would otherwise be stored as items.
    if (isStamp(names[i])) continue;
    record.attributes[kChangeableAttributePrefix + names[i]] = values[i];
    record.attributes[kChangeableAttributePrefix + names[i] + kStampSuffix] = stamp;
    if (names[i] == kHoldListItem) {
      // The client sends the holds it adds; released ones came as removals.
      for (const std::string& id : holdsOf(values[i])) record.holds.insert(id);
    }
  }
  // Runs whenever holds remain, so the stored list always matches the hold set. Once the last hold
  // is released, the item is erased above and not written again.
  if (!record.holds.empty()) {
    // Kept as a set: the list comes back in name order.
    std::string list;
    for (const std::string& id : record.holds) list += (list.empty() ? "" : "|") + id;
    record.attributes[kChangeableAttributePrefix + std::string(kHoldListItem)] = list;
  }
  return true;
}

// A clip the index lacks has no items.
std::vector<std::pair<std::string, std::string>> changeableItems(ClusterEngine& cluster, const std::string& address) {
  const std::optional<ClipRecord> record = cluster.store().clips().find(address);
  return record ? changeableItems(*record) : std::vector<std::pair<std::string, std::string>>();
}

std::vector<std::pair<std::string, std::string>> changeableItems(const ClipRecord& record) {
  std::vector<std::pair<std::string, std::string>> items;
  const std::string prefix = kChangeableAttributePrefix;
  for (const auto& [name, value] : record.attributes) {
    // rfind at position 0 tests for the prefix. Stamp attributes share it, so each item's stamp is
    // listed beside it.
    if (name.rfind(prefix, 0) == 0) items.emplace_back(name.substr(prefix.size()), value);
  }
  return items;
}

// Names and values go out as two parallel arrays. Nothing is added when there are no items, so the
// two are present together or not at all.
void addChangeableItems(const ClipRecord& record, WirePacket& reply, int16_t namesCode, int16_t valuesCode) {
  std::vector<std::string> names;
  std::vector<std::string> values;
  for (const auto& [name, value] : changeableItems(record)) {
    names.push_back(name);
    values.push_back(value);
  }
  if (names.empty()) return;
  reply.add(textArrayField(namesCode, names));
  reply.add(textArrayField(valuesCode, values));
}

}  // namespace testcluster
