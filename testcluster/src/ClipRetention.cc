#include "testcluster/ClipRetention.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "AnswerFields.h"
#include "testcluster/ClipIndex.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"
#include "testcluster/StoredDescriptor.h"
#include "testcluster/TextValues.h"

namespace testcluster {

namespace {

const char kPeriodItem[] = "retention.period";
const char kClassItem[] = "retention.class";
const char kWaitStateItem[] = "retention.wait_state";
const char kWaitStateEnabled[] = "enabled";
constexpr int64_t kMillisPerRetentionSecond = 1000;

// A retention whose end lies past the largest time the clock can hold
// never ends (the clock may be set anywhere).
bool retainedAt(const ClipRecord& record, int64_t nowMillis) {
  if (record.retention == kRetainedForEver) return true;
  if (record.retention <= 0) return false;
  int64_t periodMillis = 0;
  int64_t endMillis = 0;
  if (__builtin_mul_overflow(record.retention, kMillisPerRetentionSecond, &periodMillis) ||
      __builtin_add_overflow(record.created, periodMillis, &endMillis)) {
    return true;
  }
  return endMillis > nowMillis;
}

// A query asks for items by name alone. A standard item wins over a custom
// one of the same name, so that an application's item can never pass for
// the clip's own "type" or "name"; of names that come again the first wins,
// as the client's own lookup takes the first.
std::map<std::string, std::string> queryItems(const StoredDescriptor& stored) {
  std::map<std::string, std::string> items;
  for (const char* section : {kStandardSection, kCustomSection}) {
    for (auto& [name, value] : stored.items(section)) items.emplace(std::move(name), std::move(value));
  }
  return items;
}

StoredRetention retentionOf(const StoredDescriptor& stored, const std::vector<RetentionClass>& classes) {
  StoredRetention retention;
  const std::optional<std::string> className = stored.standardItem(kClassItem);
  const std::optional<std::string> period = stored.standardItem(kPeriodItem);
  if (className) {
    retention.seconds = kRetainedForEver;
    for (const RetentionClass& c : classes) {
      if (c.name == *className) {
        retention.seconds = c.periodSeconds;
        break;
      }
    }
  } else if (period) {
    const std::optional<int64_t> seconds = decimalNumber(*period);
    if (seconds && (*seconds > 0 || *seconds == kRetainedForEver)) retention.seconds = *seconds;
  }
  retention.eventBased = stored.standardItem(kWaitStateItem) == kWaitStateEnabled;
  return retention;
}

}  // namespace

StoredRetention readRetention(std::string_view descriptor, const std::vector<RetentionClass>& classes) {
  return retentionOf(StoredDescriptor{std::string(descriptor)}, classes);
}

void indexClip(ClusterEngine& cluster, const std::string& address, std::string_view descriptor) {
  indexClip(cluster, address, descriptor, clusterNowMillis(cluster));
}

void indexClip(ClusterEngine& cluster, const std::string& address, std::string_view descriptor, int64_t createdMillis) {
  // The same bytes under the same address are the same clip: a record in
  // place would lose its holds, items, event and age if it were replaced.
  const std::optional<ClipRecord> known = cluster.store().clips().find(address);
  if (known && !known->deleted) return;
  cluster.store().clips().put(newClipRecord(cluster, address, descriptor, createdMillis));
}

ClipRecord newClipRecord(ClusterEngine& cluster, const std::string& address, std::string_view descriptor,
                         int64_t createdMillis) {
  // Scanned once for its retention, its items, its links and its data.
  const StoredDescriptor stored{std::string(descriptor)};
  const StoredRetention retention = retentionOf(stored, cluster.retentionClasses());
  ClipRecord record;
  record.address = address;
  record.created = createdMillis;
  record.retention = retention.seconds;
  if (retention.eventBased) record.attributes[kEventPendingAttribute] = "1";
  record.items = queryItems(stored);
  for (const std::string& blob : stored.linkedBlobs()) record.blobs.insert(blob.substr(0, kContentAddressLength));
  for (const std::string& id : stored.embeddedData()) record.embedded.insert(id);
  return record;
}

void storeClip(ClusterEngine& cluster, const std::string& address, std::string_view descriptor) {
  cluster.store().put(ObjectKind::kDescriptor, address, descriptor);
  indexClip(cluster, address, descriptor);
}

std::optional<DeleteRefusal> refuseDelete(ClusterEngine& cluster, const std::string& address, bool privileged,
                                          int64_t nowMillis) {
  const std::optional<ClipRecord> record = cluster.store().clips().find(address);
  if (!record || record->deleted) return std::nullopt;
  if (record->attributes.count(kEventPendingAttribute) != 0 && record->attributes.count(kEventTimeAttribute) == 0) {
    return DeleteRefusal{kNoEBREventStatus, std::nullopt};
  }
  // No privilege lifts a hold: only releasing it does.
  if (!record->holds.empty()) return DeleteRefusal{kVetoedStatus, kHoldVeto};
  if (privileged) return std::nullopt;
  if (retainedAt(*record, nowMillis)) return DeleteRefusal{kVetoedStatus, kRetentionVeto};
  return std::nullopt;
}

std::optional<DeleteRefusal> refuseBlobPurge(ClusterEngine& cluster, const std::string& blobAddress,
                                             int64_t nowMillis) {
  for (const std::string& clip : cluster.store().clips().linking(blobAddress.substr(0, kContentAddressLength))) {
    const std::optional<DeleteRefusal> refusal = refuseDelete(cluster, clip, false, nowMillis);
    if (!refusal) continue;
    // A clip that waits for its event is retained until it comes.
    return DeleteRefusal{kVetoedStatus, refusal->vetoReason.value_or(kRetentionVeto)};
  }
  return std::nullopt;
}

}  // namespace testcluster
