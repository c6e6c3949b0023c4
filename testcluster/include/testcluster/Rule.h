// A scripted override or fault that applies to some requests only: those of
// a family and type, that a predicate accepts, after some have passed, for a
// number of times. Rules come before the standing scripts and the cluster's
// own answers, and expire when used up:
//   // fail the next 2 exports with status 2
//   cluster.addRule(Rule::on(kMsgZad, kZadExport).times(2).reply(Reply::status(2)));
//   // close the connection on the 3rd data packet of an export
//   cluster.addRule(Rule::on(kMsgZad, kZadExportData).skip(2).close());
//   // answer nothing at all from now on
//   cluster.addRule(Rule::on(kAny, kAny).always().silence());
//   // answer exists requests as usual, 200 ms late
//   cluster.addRule(Rule::on(kMsgZad, kZadExists).always().delay(std::chrono::milliseconds(200)));
//   // take the 2nd data packet of an export as if one byte had been damaged on the way
//   cluster.addRule(Rule::on(kMsgZad, kZadExportData).skip(1).alter(flipByte(118, 0)));
// A rule added to the cluster counts the requests of all its nodes together;
// one added to a node, that node's only.
// Thread-safety: build a rule on one thread; once added, the engine uses it
// from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "testcluster/RecordedPacket.h"
#include "testcluster/Reply.h"

namespace testcluster {

// Wildcard for a family or a request type in scripts and rules.
constexpr int32_t kAny = std::numeric_limits<int32_t>::min();

// Called with the decoded request (never an invalid one); returns the answer.
using Handler = std::function<Reply(const RecordedPacket& request)>;
// Changes a request before it is answered (the recorder keeps what came).
using Alteration = std::function<void(WirePacket& request)>;

class Rule {
public:
  // What a rule does to the request it claims.
  struct Action {
    std::chrono::milliseconds delay{0};
    Handler answer;  // empty: the answer the request would have had
    Alteration alter;  // empty: the request is answered as it came
  };

  static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

  // Requests of the family and type (kAny matches every one; the type is the
  // request type after routing, see ClusterEngine).
  static Rule on(int32_t family, int32_t type);
  // Only requests the predicate accepts count at all.
  Rule& where(std::function<bool(const RecordedPacket&)> predicate);
  // The first `count` matching requests pass untouched.
  Rule& skip(size_t count);
  // Then the rule applies to `count` requests (1 unless said) and expires.
  Rule& times(size_t count);
  Rule& always() { return times(kUnlimited); }

  Rule& reply(Reply reply);
  Rule& answer(Handler handler);
  Rule& close() { return reply(Reply::close()); }
  Rule& silence() { return reply(Reply::fault(Fault::silence())); }
  // Waits this long on the cluster's clock before the answer.
  Rule& delay(std::chrono::milliseconds pause);
  // The request goes on to the scripts and the cluster's own answers as
  // `change` leaves it, as if it had arrived so.
  Rule& alter(Alteration change);

  // Counts the request and returns the action when the rule applies to it.
  std::optional<Action> claim(int32_t family, int32_t type, const RecordedPacket& request) const;
  // Applied as often as it may be.
  bool usedUp() const;

private:
  struct Counts;
  Rule();

  int32_t mFamily = 0;
  int32_t mType = 0;
  std::function<bool(const RecordedPacket&)> mPredicate;
  size_t mSkip = 0;
  size_t mTimes = 1;
  Action mAction;
  std::shared_ptr<Counts> mCounts;  // shared by copies, so one rule counts once
};

// An alteration that inverts the bits of byte `index` of the value of the
// first field with the code; a request without that byte is left alone.
Alteration flipByte(int16_t code, size_t index);

}  // namespace testcluster
