// The scripted part of a node's or a cluster's answers: standing scripts by
// family and type, the greeting of new connections, and counted rules.
// Internal to the test cluster.
// Thread-safety: thread-safe; handlers and predicates run outside its lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "testcluster/Reply.h"
#include "testcluster/Rule.h"

namespace testcluster {

// The entry of a table keyed by (family, type), most specific first:
// (family, type), (family, kAny), (kAny, kAny).
template <typename Value>
const Value* mostSpecific(const std::map<std::pair<int32_t, int32_t>, Value>& table, int32_t family, int32_t type) {
  const std::pair<int32_t, int32_t> keys[] = {{family, type}, {family, kAny}, {kAny, kAny}};
  for (const auto& key : keys) {
    const auto found = table.find(key);
    if (found != table.end()) return &found->second;
  }
  return nullptr;
}

class Script {
public:
  void on(int32_t family, int32_t type, Handler handler);
  void onConnect(Reply greeting);
  void addRule(Rule rule);
  // Forgets scripts, greeting and rules.
  void clear();

  Reply greeting() const;
  // The action of the first rule, in the order added, that claims the request.
  std::optional<Rule::Action> claim(int32_t family, int32_t type, const RecordedPacket& request);
  // The standing script for the request; empty when none.
  Handler find(int32_t family, int32_t type) const;

private:
  mutable std::mutex mMutex;  // guards the three members below
  std::map<std::pair<int32_t, int32_t>, Handler> mScripts;
  Reply mGreeting;
  std::vector<Rule> mRules;
};

}  // namespace testcluster
