/*
 * Holds a node's scripted behaviour under one mutex: handlers keyed by family and type, the
 * greeting for new connections, and an ordered list of counted rules. claim runs the rules outside
 * the lock on copies that share their counts, then prunes spent rules. find returns the most
 * specific handler.
 */
#include "Script.h"

#include <algorithm>

namespace testcluster {

void Script::on(int32_t family, int32_t type, Handler handler) {
  std::lock_guard<std::mutex> lock(mMutex);
  // A second handler for the same key replaces the first.
  mScripts[{family, type}] = std::move(handler);
}

void Script::onConnect(Reply greeting) {
  std::lock_guard<std::mutex> lock(mMutex);
  mGreeting = std::move(greeting);
}

void Script::addRule(Rule rule) {
  std::lock_guard<std::mutex> lock(mMutex);
  mRules.push_back(std::move(rule));
}

void Script::clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mScripts.clear();
  mGreeting = Reply::none();
  mRules.clear();
}

Reply Script::greeting() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mGreeting;
}

std::optional<Rule::Action> Script::claim(int32_t family, int32_t type, const RecordedPacket& request) {
  std::vector<Rule> rules;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    rules = mRules;  // copies share their counts with the stored rules
  }
  std::optional<Rule::Action> action;
  // Rules run without the lock, so predicates may call back into the script; the first rule that
  // yields an action wins, and later rules are not asked, so their counts stay put.
  for (const Rule& rule : rules) {
    action = rule.claim(family, type, request);
    if (action) break;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  // Spent rules are found through the shared counts and removed; rules added meanwhile stay.
  mRules.erase(std::remove_if(mRules.begin(), mRules.end(), [](const Rule& r) { return r.usedUp(); }), mRules.end());
  return action;
}

Handler Script::find(int32_t family, int32_t type) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const Handler* handler = mostSpecific(mScripts, family, type);
  // A copy is returned, so the handler runs after the lock is released.
  return handler == nullptr ? Handler() : *handler;
}

}  // namespace testcluster
