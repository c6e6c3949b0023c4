/*
 * Defines counted rules that match requests by family, type and an optional predicate and yield an
 * action: an answer, a pause or an alteration of the request. Setters chain on a rule before it is
 * added, and claim both decides a match and counts it. The counts live in a shared block, so every
 * copy of a rule shares how often it was seen and applied.
 */
#include "testcluster/Rule.h"

#include <mutex>

namespace testcluster {

struct Rule::Counts {
  std::mutex mutex;  // guards both counts
  size_t seen = 0;
  size_t applied = 0;
};

// Each new rule gets its own counts block, and copies point at the same one.
Rule::Rule() : mCounts(std::make_shared<Counts>()) {}

Rule Rule::on(int32_t family, int32_t type) {
  Rule rule;
  rule.mFamily = family;
  rule.mType = type;
  return rule;
}

Rule& Rule::where(std::function<bool(const RecordedPacket&)> predicate) {
  mPredicate = std::move(predicate);
  return *this;
}

Rule& Rule::skip(size_t count) {
  mSkip = count;
  return *this;
}

Rule& Rule::times(size_t count) {
  mTimes = count;
  return *this;
}

Rule& Rule::reply(Reply reply) {
  // The reply is captured by value and handed out again on each match.
  return answer([reply](const RecordedPacket&) { return reply; });
}

Rule& Rule::answer(Handler handler) {
  mAction.answer = std::move(handler);
  return *this;
}

Rule& Rule::delay(std::chrono::milliseconds pause) {
  mAction.delay = pause;
  return *this;
}

Rule& Rule::alter(Alteration change) {
  mAction.alter = std::move(change);
  return *this;
}

// The filters and the predicate run before the lock, so requests that do not match leave the
// counts alone. With skip 2 and times 1, the first two matches return nothing, the third returns
// the action, and later ones are refused because applied has reached 1.
std::optional<Rule::Action> Rule::claim(int32_t family, int32_t type, const RecordedPacket& request) const {
  if (mFamily != kAny && mFamily != family) return std::nullopt;
  if (mType != kAny && mType != type) return std::nullopt;
  if (mPredicate && !mPredicate(request)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mCounts->mutex);
  if (mCounts->applied >= mTimes) return std::nullopt;
  if (++mCounts->seen <= mSkip) return std::nullopt;
  ++mCounts->applied;
  return mAction;
}

bool Rule::usedUp() const {
  std::lock_guard<std::mutex> lock(mCounts->mutex);
  return mCounts->applied >= mTimes;
}

Alteration flipByte(int16_t code, size_t index) {
  // Complements the byte at index in the first field with that code (0x0F becomes 0xF0); an index
  // past the end leaves it unchanged, and the other fields are copied in order.
  return [code, index](WirePacket& request) {
    WirePacket changed;
    bool first = true;
    for (WireField field : request.fields()) {
      if (first && field.code == code) {
        first = false;
        if (index < field.value.size()) {
          field.value[index] = static_cast<char>(~static_cast<unsigned char>(field.value[index]));
        }
      }
      changed.add(std::move(field));
    }
    request = std::move(changed);
  };
}

}  // namespace testcluster
