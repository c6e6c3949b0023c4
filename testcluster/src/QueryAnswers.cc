// The query answer: the clips of a time range from the clip index, one reply
// each, then the end reply, with the code replies a rule asks for among them.
#include "testcluster/QueryAnswers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "AnswerFields.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/TextValues.h"
#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

namespace {

constexpr char kCriteriaStart[] = "<criteria";
constexpr char kExisting[] = "EXISTING";
constexpr char kDeleted[] = "DELETED";

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The attributes of the element that starts at `from` (just past its name),
// up to its '>'; nothing when one is not name="value".
std::optional<std::map<std::string, std::string>> attributesFrom(const std::string& text, size_t from) {
  std::map<std::string, std::string> attributes;
  size_t at = from;
  for (;;) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '>') return attributes;
    const size_t nameStart = at;
    while (at < text.size() && isNameChar(text[at])) ++at;
    if (at == nameStart || at + 1 >= text.size() || text[at] != '=' || text[at + 1] != '"') return std::nullopt;
    const size_t valueStart = at + 2;
    const size_t valueEnd = text.find('"', valueStart);
    if (valueEnd == std::string::npos) return std::nullopt;
    attributes[text.substr(nameStart, at - nameStart)] = text.substr(valueStart, valueEnd - valueStart);
    at = valueEnd + 1;
  }
}

std::optional<int64_t> number(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

std::vector<std::string> commaSeparated(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t comma = std::min(text.find(',', from), text.size());
    if (comma > from) parts.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  return parts;
}

// Message id, the request's transaction id and the fields every answer
// shares (federation included, so that a client learns of a change while it
// reads results): the query family's status field carries the result text,
// so the head has none.
WirePacket queryHead(Request& r) {
  WirePacket reply{intField(kFieldMessageId, kMsgQuery)};
  if (const WireField* id = r.packet().find(kFieldTransactionId)) reply.add(*id);
  reply.add(intField(kFieldQueryOpcode, kQueryResultOpcode));
  addSharedFields(r.cluster, r.cluster.report(), reply);
  return reply;
}

WirePacket codeReply(const WirePacket& head, int32_t code) {
  WirePacket reply = head;
  reply.add(intField(kFieldQueryResultCode, code));
  return reply;
}

std::string resultDocument(ClipIndex& index, const ChangedClip& clip, const std::vector<std::string>& fields) {
  std::string document = std::string("<result type=\"") + (clip.deleted ? kDeleted : kExisting) + "\">";
  if (!fields.empty()) {
    const std::optional<ClipRecord> record = index.find(clip.address);
    for (const std::string& field : fields) {
      if (!record) break;
      const auto value = record->items.find(field);
      if (value != record->items.end()) {
        document += "<field name=\"" + xmlEscaped(field) + "\" value=\"" + xmlEscaped(value->second) + "\"/>";
      }
    }
  }
  return document + "</result>";
}

// A code reply of a rule, and where it was among those the rule gave.
struct PlacedCode {
  QueryCode code;
  size_t given = 0;
};

// One query's answer as it goes out: the index is read a page at a time,
// each page after the last clip of the one before, so the answer holds one
// page whatever the store holds. Used by one connection's answers in turn.
struct Answer {
  WirePacket head;
  QueryCriteria criteria;
  int64_t stop = 0;               // the criteria's, open-ended made the largest time
  std::vector<PlacedCode> codes;  // by position, in the order given for one position
  size_t codesSent = 0;
  bool endReached = false;  // the codes after the last result are in the order given
  ClusterEngine* cluster = nullptr;
  size_t pageSize = 0;
  std::vector<ChangedClip> page;  // the page being answered...
  size_t pageStart = 0;           // ...and the position of its first clip in the answer
  bool lastPage = false;          // no clip after this page
};

// The page that holds the clip at `position`, read when the one before is
// answered; false when the answer has no clip there.
bool pageHolds(Answer& answer, size_t position) {
  while (position - answer.pageStart >= answer.page.size()) {
    if (answer.lastPage) return false;
    const std::optional<ChangedClip> after =
        answer.page.empty() ? std::nullopt : std::optional<ChangedClip>(answer.page.back());
    answer.pageStart += answer.page.size();
    answer.page = answer.cluster->store().clips().changedBetween(
        answer.criteria.start, answer.stop, answer.criteria.existing, answer.criteria.deleted, after, answer.pageSize);
    answer.lastPage = answer.page.size() < answer.pageSize;
  }
  return true;
}

// From the result at `position` on: the code replies due before that
// result, the result, and the rest of the answer. Every code reply not sent
// by the last result comes before the end, as if placed there.
Reply answerFrom(const std::shared_ptr<Answer>& answer, size_t position) {
  const bool more = pageHolds(*answer, position);
  std::vector<PlacedCode>& codes = answer->codes;
  if (!more && !answer->endReached) {
    answer->endReached = true;
    const auto unsent = codes.begin() + static_cast<std::ptrdiff_t>(answer->codesSent);
    std::stable_sort(unsent, codes.end(), [](const PlacedCode& a, const PlacedCode& b) { return a.given < b.given; });
  }
  if (answer->codesSent < codes.size() && (!more || codes[answer->codesSent].code.beforeResult <= position)) {
    Reply out = Reply::packet(codeReply(answer->head, codes[answer->codesSent++].code.code));
    out.then(Reply::more([answer, position] { return answerFrom(answer, position); }));
    return out;
  }
  if (!more) return Reply::packet(codeReply(answer->head, kQueryResultEnd));
  const ChangedClip& changed = answer->page[position - answer->pageStart];
  WirePacket reply = codeReply(answer->head, kQueryResultClip);
  reply.add(textField(kFieldQueryClipId, changed.address));
  reply.add(longField(kFieldQueryTimestamp, changed.time));
  reply.add(textField(kFieldQueryResultText,
                      resultDocument(answer->cluster->store().clips(), changed, answer->criteria.fields)));
  Reply out = Reply::packet(reply);
  out.then(Reply::more([answer, position] { return answerFrom(answer, position + 1); }));
  return out;
}

Reply answerQuery(Request& r, std::vector<QueryCode> codes) {
  const WirePacket& request = r.packet();
  auto answer = std::make_shared<Answer>();
  answer->head = queryHead(r);
  answer->cluster = &r.cluster;
  answer->pageSize = r.cluster.queryPageSize();
  if (request.has(kFieldQueryText)) {
    const std::optional<QueryCriteria> parsed = parseQueryCriteria(request.getText(kFieldQueryText));
    if (!parsed) return Reply::packet(codeReply(answer->head, kQueryResultError));
    answer->criteria = *parsed;
  } else {
    answer->criteria.start = request.has(kFieldQueryStart) ? request.getLong(kFieldQueryStart) : 0;
    answer->criteria.stop = request.has(kFieldQueryStop) ? request.getLong(kFieldQueryStop) : -1;
  }
  answer->stop = answer->criteria.stop < 0 ? std::numeric_limits<int64_t>::max() : answer->criteria.stop;
  for (size_t given = 0; given < codes.size(); ++given) answer->codes.push_back(PlacedCode{codes[given], given});
  std::stable_sort(answer->codes.begin(), answer->codes.end(),
                   [](const PlacedCode& a, const PlacedCode& b) { return a.code.beforeResult < b.code.beforeResult; });
  return answerFrom(answer, 0);
}

}  // namespace

std::optional<QueryCriteria> parseQueryCriteria(const std::string& text) {
  const size_t element = text.find(kCriteriaStart);
  if (element == std::string::npos) return std::nullopt;
  const auto attributes = attributesFrom(text, element + sizeof(kCriteriaStart) - 1);
  if (!attributes) return std::nullopt;
  QueryCriteria criteria;
  criteria.existing = false;
  const auto value = [&](const char* name) {
    const auto found = attributes->find(name);
    return found == attributes->end() ? std::optional<std::string>() : found->second;
  };
  const std::optional<std::string> type = value("type");
  const std::optional<std::string> start = value("rangestart");
  const std::optional<std::string> stop = value("rangestop");
  if (!type || !start || !stop) return std::nullopt;
  for (const std::string& kind : commaSeparated(*type)) {
    if (kind == kExisting) {
      criteria.existing = true;
    } else if (kind == kDeleted) {
      criteria.deleted = true;
    } else {
      return std::nullopt;
    }
  }
  const std::optional<int64_t> startValue = number(*start);
  const std::optional<int64_t> stopValue = number(*stop);
  if (!startValue || !stopValue || (!criteria.existing && !criteria.deleted)) return std::nullopt;
  criteria.start = *startValue;
  criteria.stop = *stopValue;
  // The client writes each name as attribute text.
  if (const std::optional<std::string> fields = value("fields")) {
    for (const std::string& name : commaSeparated(*fields)) criteria.fields.push_back(xmlUnescaped(name));
  }
  return criteria;
}

void installQueryAnswers(ClusterEngine& engine) {
  engine.handle(kMsgQuery, kQueryOpcode, [](Request& r) { return answerQuery(r, {}); });
}

Handler answerQueryWithCodes(ClusterEngine& engine, std::vector<QueryCode> codes) {
  return [&engine, codes = std::move(codes)](const RecordedPacket& request) {
    // The answer keeps nothing of the connection it goes out on.
    Session session;
    Request r{engine, session, request, request.messageId(), kQueryOpcode};
    return answerQuery(r, codes);
  };
}

}  // namespace testcluster
