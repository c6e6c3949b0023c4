// The time-range query answer (family 48, op code 1, over TCP), from the
// store's clip index.
//
// The request carries 103 start and 104 stop (ms) and, in 112, the query
// text the client builds:
//   <querystring version=1.0> <criteria type="EXISTING" rangestart="0"
//   rangestop="-1" fields="a,b"> </criteria></querystring>
// Its criteria give the range (a stop of -1 is open-ended; the range is
// [start, stop)), the kinds ("EXISTING", "DELETED" or both, comma-separated)
// and the fields asked for (names as attribute text, comma-separated).
// Without a query text the range is 103 and 104 and the kind is EXISTING.
//
// Every reply carries the fields the answers share (pool id, metadata
// version, federation). The answer is one reply per clip, in time order (the
// creation time of an existing clip, the deletion time of a deleted one),
// then one end reply.
// A result reply: 101 = kQueryResultOpcode, 105 the clip's address, 106 its
// time, 107 = kQueryResultClip and, in 113, the result document
//   <result type="EXISTING"><field name="a" value="..."/></result>
// with one field element per asked-for field the clip has a description
// item of (ClipRecord::items: its descriptor's standard items, such as
// "type", "name" or "foreign.xuid", and its custom items), named exactly as
// stored, the value whole whatever its length.
// The end reply: 101 = kQueryResultOpcode, 107 = kQueryResultEnd. A query
// text the cluster cannot read is answered with one reply 107 =
// kQueryResultError. The answer reads the index a page at a time
// (ClusterConfig::queryPageSize clips), each page after the last clip of the
// one before, so its memory stays one page and a query of any size is
// answered whole.
//
// The other result codes a client handles are the test's to ask for, by a
// rule that answers with answerQueryWithCodes; a slow answer is a delay rule
// on the query request, which holds the first reply on the cluster's clock:
//   // ten incomplete replies, then the results and the end
//   const std::vector<QueryCode> incomplete(10, QueryCode{0, kQueryResultIncomplete});
//   cluster.addRule(Rule::on(kMsgQuery, kQueryOpcode).answer(answerQueryWithCodes(engine, incomplete)));
//   // the first result, then a complete reply, then the rest
//   cluster.addRule(Rule::on(kMsgQuery, kQueryOpcode)
//                       .answer(answerQueryWithCodes(engine, {{1, kQueryResultComplete}})));
//   // the next query's first reply 5 s late on the cluster's clock
//   cluster.addRule(Rule::on(kMsgQuery, kQueryOpcode).delay(std::chrono::milliseconds(5000)));
//
// Thread-safety: the handlers are thread-safe (the index has its own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testcluster/Rule.h"

namespace testcluster {

class ClusterEngine;

// Fields of the query family's replies.
constexpr int16_t kFieldQueryOpcode = 101;
constexpr int16_t kFieldQueryStart = 103;
constexpr int16_t kFieldQueryStop = 104;
constexpr int16_t kFieldQueryClipId = 105;
constexpr int16_t kFieldQueryTimestamp = 106;
constexpr int16_t kFieldQueryResultCode = 107;
constexpr int16_t kFieldQueryText = 112;
constexpr int16_t kFieldQueryResultText = 113;
// The op code of every query reply, and its result codes.
constexpr int32_t kQueryResultOpcode = 2;
constexpr int32_t kQueryResultClip = 0;
constexpr int32_t kQueryResultIncomplete = 1;
constexpr int32_t kQueryResultComplete = 2;
constexpr int32_t kQueryResultEnd = 3;
constexpr int32_t kQueryResultAbort = 4;
constexpr int32_t kQueryResultError = 5;

// What a query text asks for.
struct QueryCriteria {
  int64_t start = 0;
  int64_t stop = -1;  // open-ended
  bool existing = true;
  bool deleted = false;
  std::vector<std::string> fields;
};

// The criteria of a query text; nothing when it has no criteria element or
// a value in it cannot be read.
std::optional<QueryCriteria> parseQueryCriteria(const std::string& text);

void installQueryAnswers(ClusterEngine& engine);

// A reply carrying only the result code `code` (any value: also one the
// client gives no meaning and passes on, such as 6), sent before the result at position
// `beforeResult` of the answer (0: before the first; the number of results
// or more: before the end reply).
struct QueryCode {
  size_t beforeResult = 0;
  int32_t code = kQueryResultIncomplete;
};

// For a rule on the query request (Rule::answer): the cluster's own answer
// from its index with the code replies among its results, those for one
// position in the order given; as any rule's answer, it comes before the
// cluster's check that the connection authenticated. The engine must
// outlive the rule.
Handler answerQueryWithCodes(ClusterEngine& engine, std::vector<QueryCode> codes);

}  // namespace testcluster
