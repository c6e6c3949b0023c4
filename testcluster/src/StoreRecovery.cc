#include "testcluster/StoreRecovery.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "AnswerFields.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterEngine.h"

namespace testcluster {

namespace {

std::vector<std::string> inFirstOnly(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  std::vector<std::string> out;
  std::set_difference(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(out));
  return out;
}

}  // namespace

void recoverClipIndex(ClusterEngine& cluster) {
  Store& store = cluster.store();
  ObjectStore& objects = store.objects();
  ClipIndex& clips = store.clips();
  // Both lists are sorted. Each object is looked at again before its clip
  // is changed, in case its change was finished after the lists were read.
  const std::vector<std::string> live = clips.liveAddresses();
  const std::vector<std::string> stored = objects.list(ObjectKind::kDescriptor);
  for (const std::string& address : inFirstOnly(stored, live)) {
    const std::optional<ClipRecord> record = clips.find(address);
    const int64_t storedAt = objects.storedAt(ObjectKind::kDescriptor, address);
    if ((record && !record->deleted) || storedAt < 0) continue;
    // The retention items come first in a descriptor: a descriptor too large
    // to read whole is still indexed by what it asks for.
    indexClip(cluster, address, objects.read(ObjectKind::kDescriptor, address, 0, kMaxReadLength), storedAt);
  }
  for (const std::string& address : inFirstOnly(live, stored)) {
    if (!objects.contains(ObjectKind::kDescriptor, address)) clips.markDeleted(address, clusterNowMillis(cluster));
  }
}

}  // namespace testcluster
