// The query answer, checked in process with the test cluster's own codec:
// the clips of the index in a time range, one reply each in time order, the
// asked-for description items in the result document, the end and error
// replies, the result codes a rule adds and an answer a rule delays.
#include "testcluster/QueryAnswers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FramedPackets.h"
#include "testcluster/Answers.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/Clock.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/ServerConnection.h"
#include "testcluster/TextValues.h"

namespace testcluster {
namespace {

// Bounds a wait for the cluster's thread that no test expects to run out.
constexpr std::chrono::milliseconds kHangLimit{5000};

// Builds criteria text with nothing escaped, so callers pass fields already escaped as they should
// appear on the wire. The fields attribute is left out when empty. The range is start-inclusive
// and stop-exclusive, and the cases show a stop of -1 leaves it open at the top: 100..400 gives
// C100 and C300 but not C400.
std::string queryText(const std::string& type, int64_t start, int64_t stop, const std::string& fields = "") {
  return "<querystring version=1.0> <criteria type=\"" + type + "\" rangestart=\"" + std::to_string(start) +
         "\" rangestop=\"" + std::to_string(stop) + "\" " + (fields.empty() ? "" : "fields=\"" + fields + "\"") +
         "> </criteria></querystring>";
}

// The request's own range fields are both 0. The text field is added only when non-empty, which
// the test without query text relies on.
WirePacket queryRequest(const std::string& text) {
  WirePacket request{intField(kFieldMessageId, kMsgQuery), textField(kFieldTransactionId, "host/7/QUERY"),
                     intField(kFieldQueryOpcode, kQueryOpcode), longField(kFieldQueryStart, 0),
                     longField(kFieldQueryStop, 0)};
  if (!text.empty()) request.add(textField(kFieldQueryText, text));
  return request;
}

// Each query uses a fresh local connection, and read() collects every reply up to the end. The
// connection is released when ask returns.
std::vector<WirePacket> ask(ClusterEngine& engine, const std::string& text) {
  std::unique_ptr<LocalConnection> connection = engine.connectLocal(0);
  connection->send(queryRequest(text).framed());
  return packetsIn(connection->read());
}

// The result codes of the replies, and the clip of each result among them
// as "0 C100".
std::vector<std::string> codesAndClips(const std::vector<WirePacket>& replies) {
  std::vector<std::string> out;
  for (const WirePacket& reply : replies) {
    const int32_t code = reply.getInt(kFieldQueryResultCode);
    out.push_back(std::to_string(code) + (code == kQueryResultClip ? " " + reply.getText(kFieldQueryClipId) : ""));
  }
  return out;
}

// Wraps description items in a minimal clip descriptor with empty contents, the form indexClip
// stores and the answer reads items from.
std::string descriptorWith(const std::string& description) {
  return "<?xml version='1.0'?><vcml version=\"3.0\"><vclipdescription>" + description +
         "</vclipdescription><vclipcontents></vclipcontents></vcml>";
}

// Escapes both name and value, so the stored descriptor holds the escaped text a client would see
// in a real one.
std::string item(const std::string& section, const std::string& name, const std::string& value) {
  return "<" + section + " name=\"" + xmlEscaped(name) + "\" value=\"" + xmlEscaped(value) + "\"/>";
}

// Unlike item, escapes nothing: expectations are written in the already-escaped form the result
// document must carry.
std::string field(const std::string& name, const std::string& value) {
  return "<field name=\"" + name + "\" value=\"" + value + "\"/>";
}

class QueryAnswersTest : public ::testing::Test {
protected:
  // The clock is declared before the engine and is built first, so the engine is constructed with
  // the test's manual clock.
  QueryAnswersTest() : clock(std::make_shared<ManualClock>()), engine(ClusterConfig{}, clock) {
    installAnswers(engine);
    ClipIndex& index = engine.store().clips();
    // Clips are stored out of time order, so the ordering checked below comes from the answer
    // rather than from insertion. "ann & bob" checks escaping in results.
    index.put({"C300", 300, std::nullopt, 0, {}, {}, {{"owner", "ann & bob"}}, {}, {}});
    index.put({"C100", 100, std::nullopt, 0, {}, {}, {{"owner", "carl"}, {"size", "7"}}, {}, {}});
    // C200 was created at 200 and deleted at 250. A deleted clip is reported at its deletion time,
    // so it sorts between C100 and C300.
    index.put({"C200", 200, 250, 0, {}, {}, {}, {}, {}});
    index.put({"C400", 400, std::nullopt, 0, {}, {}, {}, {}, {}});
  }
  std::shared_ptr<ManualClock> clock;
  ClusterEngine engine;
};

TEST_F(QueryAnswersTest, ClipsOfTheRangeComeOneReplyEachInTimeOrderThenTheEnd) {
  struct Case {
    std::string type;
    int64_t start;
    int64_t stop;
    std::vector<std::string> clips;
    std::vector<int64_t> times;
  } cases[] = {
      {"EXISTING", 0, -1, {"C100", "C300", "C400"}, {100, 300, 400}},
      {"EXISTING", 100, 400, {"C100", "C300"}, {100, 300}},
      {"DELETED", 0, -1, {"C200"}, {250}},
      {"DELETED", 0, 250, {}, {}},
      {"EXISTING,DELETED", 0, 1000, {"C100", "C200", "C300", "C400"}, {100, 250, 300, 400}},
      {"EXISTING", 500, -1, {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<WirePacket> replies = ask(engine, queryText(c.type, c.start, c.stop));
    // One reply per matching clip plus the end reply. Each case names its type and start so a
    // failure shows which row failed.
    ASSERT_EQ(replies.size(), c.clips.size() + 1) << c.type << " " << c.start;
    for (size_t i = 0; i < c.clips.size(); ++i) {
      EXPECT_EQ(replies[i].getText(kFieldTransactionId), "host/7/QUERY");
      EXPECT_EQ(replies[i].getInt(kFieldQueryOpcode), kQueryResultOpcode);
      EXPECT_EQ(replies[i].getInt(kFieldQueryResultCode), kQueryResultClip);
      EXPECT_EQ(replies[i].getText(kFieldQueryClipId), c.clips[i]) << c.type << " result " << i;
      EXPECT_EQ(replies[i].getLong(kFieldQueryTimestamp), c.times[i]) << c.type << " result " << i;
    }
    EXPECT_EQ(replies.back().getInt(kFieldQueryResultCode), kQueryResultEnd);
    EXPECT_FALSE(replies.back().has(kFieldQueryClipId));
  }
}

TEST_F(QueryAnswersTest, TheResultDocumentCarriesTheKindAndTheAskedForFieldsEscaped) {
  // The range 0..301 holds C100, C200 (deleted at 250) and C300, so there are three results and
  // the end. The unknown "absent" field adds nothing.
  const std::vector<WirePacket> replies = ask(engine, queryText("EXISTING,DELETED", 0, 301, "owner,size,absent"));
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].getText(kFieldQueryResultText),
            "<result type=\"EXISTING\"><field name=\"owner\" value=\"carl\"/><field name=\"size\" value=\"7\"/>"
            "</result>");
  // The deleted clip carries no description items, so its result document has only the kind.
  EXPECT_EQ(replies[1].getText(kFieldQueryResultText), "<result type=\"DELETED\"></result>");
  EXPECT_EQ(replies[2].getText(kFieldQueryResultText),
            "<result type=\"EXISTING\"><field name=\"owner\" value=\"ann &amp; bob\"/></result>");
}

// What a client asks for by name: the stored descriptor's standard items
// ("type", "name", "foreign.xuid"...) and its custom items, exactly as named
// and whole, in the order asked; a standard item wins over a custom one.
TEST_F(QueryAnswersTest, AResultCarriesTheAskedForItemsOfTheStoredDescriptor) {
  const std::string longName(1023, 'n');
  // Times 500 and 600 lie past every fixture clip, so a query from 500 returns just these two.
  indexClip(engine, "XSET",
            descriptorWith(item("meta", "type", "xam.binding") + item("meta", "name", "untitled") +
                           item("meta", "foreign.xuid", "AAAQ-foreign") + item("custom-meta", "dept", "r&d <x>") +
                           item("custom-meta", "type", "Standard") + item("custom-meta", "a&b", "amp") +
                           item("custom-meta", "x'); DROP TABLE items;--", "kept")),
            500);
  indexClip(engine, "PLAIN",
            descriptorWith(item("meta", "type", "Standard") + item("meta", "name", longName) +
                           item("custom-meta", "name", "custom name")),
            600);
  struct Case {
    std::string fields;  // as the client writes them
    std::string xset;
    std::string plain;
  } cases[] = {
      {"", "", ""},
      {"foreign.xuid,type", field("foreign.xuid", "AAAQ-foreign") + field("type", "xam.binding"),
       field("type", "Standard")},
      {"type,foreign.xuid", field("type", "xam.binding") + field("foreign.xuid", "AAAQ-foreign"),
       field("type", "Standard")},
      {"name,dept", field("name", "untitled") + field("dept", "r&amp;d &lt;x&gt;"), field("name", longName)},
      {"Type,DEPT,absent", "", ""},
      {"a&amp;b,x&apos;); DROP TABLE items;--",
       field("a&amp;b", "amp") + field("x&apos;); DROP TABLE items;--", "kept"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::vector<WirePacket> replies = ask(engine, queryText("EXISTING", 500, -1, c.fields));
    // The "type" asked of XSET gives the standard item (xam.binding), not the custom "Standard".
    // Likewise PLAIN's "name" gives the standard long name over "custom name".
    ASSERT_EQ(codesAndClips(replies), (std::vector<std::string>{"0 XSET", "0 PLAIN", "3"}));
    EXPECT_EQ(replies[0].getText(kFieldQueryResultText), "<result type=\"EXISTING\">" + c.xset + "</result>");
    EXPECT_EQ(replies[1].getText(kFieldQueryResultText), "<result type=\"EXISTING\">" + c.plain + "</result>");
  }
  // Four fixture clips plus the two indexed here: the odd item names left the index's contents
  // unchanged.
  EXPECT_EQ(engine.store().clips().count(), 6u);
}

// Codes go before the result at their position, in the order given; a
// position past the last result puts them before the end.
TEST_F(QueryAnswersTest, ARuleAddsResultCodeRepliesWhereTheTestPutsThem) {
  struct Case {
    std::vector<QueryCode> codes;
    std::vector<std::string> replies;
  } cases[] = {
      {std::vector<QueryCode>(10, QueryCode{0, kQueryResultIncomplete}),
       {"1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "0 C100", "0 C300", "0 C400", "3"}},
      {{{1, kQueryResultComplete}}, {"0 C100", "2", "0 C300", "0 C400", "3"}},
      {{{0, kQueryResultIncomplete}, {9, kQueryResultAbort}, {2, kQueryResultIncomplete}, {9, 6}, {3, 99}},
       {"1", "0 C100", "0 C300", "1", "0 C400", "4", "6", "99", "3"}},
  };
  for (const Case& c : cases) {
    // A fresh rule is added for each case because each one is used up by a single query.
    engine.addRule(Rule::on(kMsgQuery, kQueryOpcode).answer(answerQueryWithCodes(engine, c.codes)));
    const std::vector<WirePacket> replies = ask(engine, queryText("EXISTING", 0, -1));
    EXPECT_EQ(codesAndClips(replies), c.replies);
    for (const WirePacket& reply : replies) {
      EXPECT_EQ(reply.getText(kFieldTransactionId), "host/7/QUERY");
      EXPECT_EQ(reply.getInt(kFieldQueryOpcode), kQueryResultOpcode);
      // Only a clip result carries a clip id; added codes and the end do not.
      EXPECT_EQ(reply.has(kFieldQueryClipId), reply.getInt(kFieldQueryResultCode) == kQueryResultClip);
    }
  }
  // Used up: the next query has the cluster's own answer.
  EXPECT_EQ(codesAndClips(ask(engine, queryText("EXISTING", 0, -1))),
            (std::vector<std::string>{"0 C100", "0 C300", "0 C400", "3"}));
}

// An answer longer than the cluster's page reads the index a page at a
// time: every clip of the range comes once, in time order, then the end,
// also where clips of one time span two pages and deleted clips lie among
// the others; codes a rule places keep their places across pages.
TEST(QueryAnswersPaged, AQueryOverThreePagesAndABitAnswersEveryClipOnceInOrder) {
  ClusterConfig config;
  // A page of 4 against 14 stored clips makes three full pages and a bit, and five clips of time
  // 10 cross a page boundary.
  config.queryPageSize = 4;
  ClusterEngine engine(config);
  installAnswers(engine);
  ClipIndex& index = engine.store().clips();
  // 14 clips: five of time 10 (a page and one), deleted ones between.
  struct Stored {
    std::string address;
    int64_t created;
    std::optional<int64_t> deleted;
  } stored[] = {{"K4", 10, {}}, {"K0", 10, {}}, {"K2", 10, {}}, {"K1", 10, {}}, {"K3", 10, {}},
                {"D1", 5, 20},  {"L1", 20, {}}, {"L0", 20, {}}, {"D0", 1, 20},  {"M0", 30, {}},
                {"D2", 40, 50}, {"M1", 30, {}}, {"N0", 60, {}}, {"N1", 61, {}}};
  for (const Stored& clip : stored) {
    ClipRecord record;
    record.address = clip.address;
    record.created = clip.created;
    record.deleted = clip.deleted;
    index.put(record);
  }
  // Within one time, results come in address order (K0 before K4, D0 and D1 before L0 and L1 at
  // time 20), whatever the insertion order.
  const std::vector<std::string> everything = {"0 K0", "0 K1", "0 K2", "0 K3", "0 K4", "0 D0", "0 D1", "0 L0",
                                               "0 L1", "0 M0", "0 M1", "0 D2", "0 N0", "0 N1", "3"};
  EXPECT_EQ(codesAndClips(ask(engine, queryText("EXISTING,DELETED", 0, -1))), everything);
  // The stop is exclusive, so N1 at 61 is left out, and every deleted clip is dropped.
  EXPECT_EQ(
      codesAndClips(ask(engine, queryText("EXISTING", 10, 61))),
      (std::vector<std::string>{"0 K0", "0 K1", "0 K2", "0 K3", "0 K4", "0 L0", "0 L1", "0 M0", "0 M1", "0 N0", "3"}));
  EXPECT_EQ(codesAndClips(ask(engine, queryText("DELETED", 0, -1))),
            (std::vector<std::string>{"0 D0", "0 D1", "0 D2", "3"}));
  // Exactly a page, and an empty range.
  EXPECT_EQ(codesAndClips(ask(engine, queryText("EXISTING", 0, 20))),
            (std::vector<std::string>{"0 K0", "0 K1", "0 K2", "0 K3", "0 K4", "3"}));
  EXPECT_EQ(codesAndClips(ask(engine, queryText("EXISTING", 11, 20))), std::vector<std::string>{"3"});

  // Position 9 falls inside the third page, before M0. Positions 99 and 20 lie past all 14 results
  // and go before the end as 6 then 99, in list order.
  engine.addRule(Rule::on(kMsgQuery, kQueryOpcode)
                     .answer(answerQueryWithCodes(engine, {{99, 6}, {9, kQueryResultIncomplete}, {20, 99}})));
  std::vector<std::string> withCodes = everything;
  withCodes.insert(withCodes.begin() + 9, "1");
  withCodes.insert(withCodes.end() - 1, {"6", "99"});
  EXPECT_EQ(codesAndClips(ask(engine, queryText("EXISTING,DELETED", 0, -1))), withCodes);
}

// A slow fetch: nothing of the answer goes out until the cluster's clock
// has moved on by the delay.
TEST_F(QueryAnswersTest, ADelayRuleHoldsTheAnswerOnTheClustersClock) {
  // A two-minute delay that only the manual clock can end, so the test controls exactly when the
  // answer is released.
  const std::chrono::milliseconds slow{120000};
  engine.addRule(
      Rule::on(kMsgQuery, kQueryOpcode).delay(slow).answer(answerQueryWithCodes(engine, {{0, kQueryResultComplete}})));
  std::unique_ptr<LocalConnection> connection = engine.connectLocal(0);
  connection->send(queryRequest(queryText("EXISTING", 0, -1)).framed());
  // Waiting for one clock waiter proves the delay has started before the clock is moved.
  ASSERT_TRUE(clock->waitForWaiters(1, kHangLimit));
  EXPECT_EQ(connection->available(), 0u);
  // One millisecond short of the delay, the answer is still waiting and no byte has reached the
  // connection.
  clock->advance(slow - std::chrono::milliseconds(1));
  EXPECT_EQ(clock->waiters(), 1u);
  EXPECT_EQ(connection->available(), 0u);
  clock->advance(std::chrono::milliseconds(1));
  // The complete code placed at position 0 comes out first, followed by the clips and the end.
  EXPECT_EQ(codesAndClips(packetsIn(connection->read())),
            (std::vector<std::string>{"2", "0 C100", "0 C300", "0 C400", "3"}));
}

TEST_F(QueryAnswersTest, WithoutQueryTextTheRangeOfTheRequestAsksForExistingClips) {
  const std::vector<WirePacket> replies = ask(engine, "");
  // The request's range is [0, 0): nothing but the end.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getInt(kFieldQueryResultCode), kQueryResultEnd);
}

TEST_F(QueryAnswersTest, AQueryTextTheClusterCannotReadIsAnsweredWithTheErrorCode) {
  // Each text breaks the reader differently: no criteria, a missing stop, unknown and empty kinds,
  // a non-numeric start, an unclosed fields attribute, an unquoted value, and a start beyond the
  // 64-bit range.
  const std::string unreadable[] = {
      "no criteria here",
      "<criteria type=\"EXISTING\" rangestart=\"0\">",
      queryText("SOMETIMES", 0, -1),
      queryText("", 0, -1),
      "<criteria type=\"EXISTING\" rangestart=\"1x\" rangestop=\"-1\">",
      "<criteria type=\"EXISTING\" rangestart=\"0\" rangestop=\"-1\" fields=\"a>",
      "<criteria type=EXISTING rangestart=\"0\" rangestop=\"-1\">",
      "<criteria type=\"EXISTING\" rangestart=\"99999999999999999999\" rangestop=\"-1\">",
  };
  for (const std::string& text : unreadable) {
    const std::vector<WirePacket> replies = ask(engine, text);
    ASSERT_EQ(replies.size(), 1u) << text;
    EXPECT_EQ(replies[0].getInt(kFieldQueryResultCode), kQueryResultError) << text;
    // The standalone parser rejects each of the same texts, so the error reply comes from the
    // parse itself.
    EXPECT_FALSE(parseQueryCriteria(text).has_value()) << text;
  }
}

TEST(QueryCriteria, FieldsAreAttributeTextSplitAtCommasAndKindsCombine) {
  const std::optional<QueryCriteria> criteria =
      parseQueryCriteria(queryText("DELETED,EXISTING", 5, 9, "a,b&amp;&quot;c&quot;"));
  ASSERT_TRUE(criteria.has_value());
  EXPECT_EQ(criteria->start, 5);
  EXPECT_EQ(criteria->stop, 9);
  EXPECT_TRUE(criteria->existing);
  EXPECT_TRUE(criteria->deleted);
  EXPECT_EQ(criteria->fields, (std::vector<std::string>{"a", "b&\"c\""}));
}

TEST(ClipIndexing, ADeleteMovesAClipFromTheExistingToTheDeletedList) {
  ClusterEngine engine(ClusterConfig{});
  ClipIndex& index = engine.store().clips();
  index.put({"C1", 10, std::nullopt, 0, {}, {}, {}, {}, {}});
  // Before deletion, the clip is reported at its creation time 10 and is not marked deleted.
  EXPECT_EQ(index.changedBetween(0, 100, true, true, std::nullopt, 10), (std::vector<ChangedClip>{{"C1", 10, false}}));
  ASSERT_TRUE(index.markDeleted("C1", 30));
  // After markDeleted at 30, the same clip is reported at 30 and marked deleted. With the fourth
  // argument false it no longer appears at all.
  EXPECT_EQ(index.changedBetween(0, 100, true, true, std::nullopt, 10), (std::vector<ChangedClip>{{"C1", 30, true}}));
  EXPECT_EQ(index.changedBetween(0, 100, true, false, std::nullopt, 10), std::vector<ChangedClip>{});
}

}  // namespace
}  // namespace testcluster
