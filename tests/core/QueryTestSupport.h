// What the query tests share: clips put straight into a test cluster's
// clip index (the client does not write clips yet) and a cursor's results
// read until its end.
#ifndef QUERYTESTSUPPORT_H
#define QUERYTESTSUPPORT_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KQClipGuid.h"
#include "KQStringBuffer.h"
#include "KQTransactionContext.h"
#include "QueryState.h"
#include "TransactionTestSupport.h"
#include "testcluster/ClipIndex.h"
#include "testcluster/TestCluster.h"

namespace querytest {

// Result code of the last result of a cursor.
constexpr int kEnd = 3;
// Results one test reads from a cursor at most.
constexpr int kMaxResults = 50;
// Waits for replies in these tests (ms): a test cluster answers at once.
constexpr int kFetchTimeout = 2000;

// The clip address of a name, as the cluster lists it.
inline std::string clipNamed(const std::string& name) { return transactiontest::clipAddress(name); }

// Puts the clip into the cluster's index, with the description items a
// query may ask for.
inline void indexClip(testcluster::TestCluster& cluster, const std::string& name, int64_t created,
                      std::optional<int64_t> deleted = std::nullopt, std::map<std::string, std::string> items = {}) {
  cluster.engine().store().clips().put({clipNamed(name), created, deleted, 0, {}, {}, std::move(items), {}, {}});
}

struct Fetched {
  int code;
  std::string clip;
  long timestamp;
  std::string text;
};

inline Fetched fetchOne(BasicQueryState& state) {
  KQClipGuid clip;
  long timestamp = -1;
  KQStringBuffer text;
  KQTransactionContext context("Local Context");
  const int code = state.fetch(clip, timestamp, text, context);
  return {code, clip.toString(), timestamp, text.toStringConst()};
}

// The clip ids a cursor delivers before its end result.
inline std::vector<std::string> clipsUntilEnd(BasicQueryState& state) {
  std::vector<std::string> clips;
  for (int i = 0; i < kMaxResults; ++i) {
    const Fetched result = fetchOne(state);
    if (result.code == kEnd) {
      return clips;
    }
    clips.push_back(result.clip);
  }
  ADD_FAILURE() << "no end after " << kMaxResults << " results";
  return clips;
}

}  // namespace querytest

#endif
