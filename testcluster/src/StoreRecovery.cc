#include "testcluster/StoreRecovery.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AnswerFields.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/StoredDescriptor.h"

namespace testcluster {

namespace {

// Live clips looked at a page at a time, so that the check of a large store
// holds no list of every address.
constexpr size_t kRecoveryPage = 1000;

// Calls `each` with every page of addresses that `pageAfter` lists (a page
// of up to kRecoveryPage after an address), in order; `each` may change the
// clips.
template <typename PageAfter, typename Each>
void forEachPage(PageAfter pageAfter, Each each) {
  std::string after;
  for (;;) {
    const std::vector<std::string> page = pageAfter(after);
    each(page);
    if (page.size() < kRecoveryPage) return;
    after = page.back();
  }
}

}  // namespace

void recoverClipIndex(ClusterEngine& cluster) {
  Store& store = cluster.store();
  ObjectStore& objects = store.objects();
  ClipIndex& clips = store.clips();
  // Each object is looked at again before its clip is changed, in case its
  // change was finished after the list was read.
  for (const std::string& address : objects.list(ObjectKind::kDescriptor)) {
    if (clips.holdsLive(address)) continue;
    const int64_t storedAt = objects.storedAt(ObjectKind::kDescriptor, address);
    if (storedAt < 0) continue;
    // The retention items come first in a descriptor: a descriptor too large
    // to read whole is still indexed by what it asks for.
    indexClip(cluster, address, objects.read(ObjectKind::kDescriptor, address, 0, kMaxReadLength), storedAt);
  }
  const auto livePage = [&clips](const std::string& after) { return clips.liveAddresses(after, kRecoveryPage); };
  forEachPage(livePage, [&](const std::vector<std::string>& page) {
    for (const std::string& address : page) {
      if (!objects.contains(ObjectKind::kDescriptor, address)) clips.markDeleted(address, clusterNowMillis(cluster));
    }
  });
}

void recordEmbeddedData(ClusterEngine& cluster) {
  ObjectStore& objects = cluster.store().objects();
  ClipIndex& clips = cluster.store().clips();
  if (!clips.lacksEmbeddedRecords()) return;
  // Only the clips without records: after a rollback, those the earlier
  // version stored. A page's records in one change: one commit, not one per
  // clip.
  const auto pageWithout = [&clips](const std::string& after) {
    return clips.liveAddressesWithoutEmbedded(after, kRecoveryPage);
  };
  forEachPage(pageWithout, [&](const std::vector<std::string>& page) {
    std::map<std::string, std::set<std::string>> idsByClip;
    for (const std::string& address : page) {
      if (!objects.contains(ObjectKind::kDescriptor, address)) continue;
      const std::vector<std::string> ids =
          StoredDescriptor(objects.read(ObjectKind::kDescriptor, address, 0, kMaxReadLength)).embeddedData();
      if (!ids.empty()) idsByClip[address].insert(ids.begin(), ids.end());
    }
    if (!idsByClip.empty()) clips.addEmbedded(idsByClip);
  });
  clips.markEmbeddedRecorded();
}

}  // namespace testcluster
