// Query commands from text to query objects: what is accepted and refused
// with which status, the clauses and core expression a command gives, and
// the time range set on the core query.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "KQAPI_Access.h"
#include "KQCore.h"
#include "KQLogging.h"
#include "KVL_OrvalaQueryObject.h"
#include "KVL_OrvalaQueryTokenizer.h"
#include "KVL_XUID.h"
#include "LogCapture.h"
#include "VIM_Exception.h"

namespace {

using QueryList = KVL_OrvalaQueryTokenizer::QueryList;

const char kTokSyntaxMessage[] = "xam.job.query::invalid_command_syntax";
const char kTokLevelMessage[] = "xam.job.query::level_not_supported";
// Midnight GMT on the first of January, in milliseconds.
const long long kTok2008 = 1199145600000LL;
const long long kTok2009 = 1230768000000LL;
const long long kTok2010 = 1262304000000LL;
// The core query's own range: from the start of time, open-ended.
const long long kTokWholeStart = 0;
const long long kTokWholeEnd = -1;

// Joins the prefix and the conditions with one blank. The tokenizer needs tokens separated by
// blanks, as the refused "\"f\"=1" case shows.
std::string where(const std::string& conditions) { return "select \".xset.xuid\" where " + conditions; }

// The status and message a command is refused with; 0 and "" when it is
// accepted. queries grows by one exactly when the command is accepted.
struct TokOutcome {
  int status;
  std::string message;
};

// Records the list size first, so it can check that a refused command appends nothing and an
// accepted one appends exactly one. Only VIM_Exception is caught, so any other exception fails the
// test outright.
TokOutcome parseCommand(const std::string& command, QueryList& queries) {
  const size_t before = queries.size();
  try {
    KVL_OrvalaQueryTokenizer::createQueryExpression(command.c_str(), queries);
  } catch (const VIM_Exception& e) {
    EXPECT_EQ(before, queries.size()) << "nothing appended for a refused command";
    return {e.getStatus(), e.getMessage()};
  }
  EXPECT_EQ(before + 1, queries.size());
  return {0, ""};
}

// A refusal is recorded through EXPECT and then null is returned, so every caller checks with
// ASSERT_NE before using the result.
std::unique_ptr<KVL_OrvalaQueryObject> parsed(const std::string& command) {
  QueryList queries;
  const TokOutcome outcome = parseCommand(command, queries);
  EXPECT_EQ(0, outcome.status) << command << ": " << outcome.message;
  return queries.empty() ? nullptr : std::move(queries.front());
}

// The text is whatever KVL_XUID writes for this value, so the xuid() case below receives a form
// the parser produced itself.
std::string validXuidText() {
  char text[KVL_XUID::kTextBufferSize] = {};
  KVL_XUID("0123456789ABCeFGHIJKLMNOPQRSTUVWXYZ012345", true).toString(text);
  return text;
}

// longText is exactly kMaxLiteralLength characters and deepest nests exactly kMaxNestingDepth
// groups, so both are accepted. The last rows add one character or one level, and those are
// refused. SELECT and WHERE are accepted in capitals, but the selected field ".XSET.XUID" is not.
// 1036 appears only for a wrong first word.
TEST(KVL_OrvalaQueryTokenizerTest, CommandsAreAcceptedOrRefusedWithTheirStatusAndMessage) {
  const std::string longText(KVL_OrvalaQueryTokenizer::kMaxLiteralLength, 'x');
  std::string deepest;
  // For a depth of 2 this builds "( ( \"f\" = 1 ) )".
  for (int i = 0; i < KVL_OrvalaQueryTokenizer::kMaxNestingDepth; ++i) deepest += "( ";
  deepest += "\"f\" = 1";
  for (int i = 0; i < KVL_OrvalaQueryTokenizer::kMaxNestingDepth; ++i) deepest += " )";
  const std::string d2008 = "date('2008-01-01T00:00:00')";
  const struct {
    std::string command;
    int status;
  } cases[] = {
      {"select \".xset.xuid\"", 0},
      {"SELECT \".xset.xuid\" WHERE \"f\" = 1", 0},
      {where("exists (\"f\") = false"), 0},
      {where("exists(\"f\")"), 0},
      {where("\"my field\" = 'a b'"), 0},
      {where("length(\"f\") > 10"), 0},
      {where("typeof(\"f\") = 'application/vnd.snia.xam.string'"), 0},
      {where("\"f\" like 'ab%'"), 0},
      {where("\"f\" = " + d2008), 0},
      {where("\"f\" = xuid('" + validXuidText() + "')"), 0},
      {where("\"f\" = '" + longText + "'"), 0},
      {where("\"f\" like '" + longText + "'"), 0},
      {where(deepest), 0},
      {"select", 1037},
      {"select ", 1037},
      {"", 1037},
      {"select \".XSET.XUID\"", 1037},
      {"find \".xset.xuid\"", 1036},
      {"select \".xset.xuid\" where", 1037},
      {"select \".xset.xuid\" having \"f\" = 1", 1037},
      {"select \".xset.xuid\" where(\"f\" = 1)", 1037},
      {where("length(\"f\")"), 1037},
      {where("length(\"f\") > 'x'"), 1037},
      {where("binding(\"f\") > true"), 1037},
      {where("\"f\" like 5"), 1037},
      {where("\"f\" > true"), 1037},
      {where("\"f\"=1"), 1037},
      {where("length(\"f\")>5"), 1037},
      {where("( \"a\" = 1"), 1037},
      {where("\"a\" = 1 )"), 1037},
      {where("( )"), 1037},
      {where("\"a\" = 1 \"b\" = 2"), 1037},
      {where("\"a\" = 1 and"), 1037},
      {where("and \"a\" = 1"), 1037},
      {where("not"), 1037},
      {where("\"f\" = 'abc"), 1037},
      {where("\"f\" = xuid('notanxuid')"), 1037},
      {where("\"f\" = date('yesterday')"), 1037},
      {where("\"f\" == 1"), 1037},
      {where("\".xset.time.residency\" <> " + d2008), 1037},
      {where("\".xset.time.residency\" != " + d2008), 1037},
      {where("\".xset.time.residency\" like " + d2008), 1037},
      {where("\".xset.time.residency\" = 'x'"), 1037},
      {where("\".xset.time.residency\" >"), 1037},
      // Dates before 1970 are refused, in time clauses and comparisons.
      {where("\".xset.time.residency\" > date('1960-01-01T00:00:00')"), 1037},
      {where("\".xset.time.residency\" < date('1969-12-31T23:59:59')"), 1037},
      {where("\"f\" = date('1960-01-01T00:00:00')"), 1037},
      // A legacy prefix without a name after it.
      {where("\".vnd.kvlorvala.meta.standard.binding.\" = 'x'"), 1037},
      {where("exists(\"kvlorvala.meta.custom.\")"), 1037},
      {where("\"KVLORVALA.META.CUSTOM.\" like 'a%'"), 1037},
      {where("\"f\" contains 'x'"), 1038},
      // A level-two word swallows the blanks after it: the operator read
      // here is "within" glued to the date.
      {where("\".xset.time.residency\" within " + d2008 + " or \"f\" = 1"), 1038},
      {where("contains(\"f\", 'x')"), 1037},
      {where("\"f\" = '" + longText + "x'"), 1037},
      {where("\"f\" like '" + longText + "x'"), 1037},
      {where("\"" + longText + "x\" = 1"), 1037},
      {where("( " + deepest + " )"), 1037},
  };
  for (const auto& c : cases) {
    // The prefix keeps the trace short for the cases that carry the long literal.
    SCOPED_TRACE(c.command.substr(0, 120));
    QueryList queries;
    const TokOutcome outcome = parseCommand(c.command, queries);
    EXPECT_EQ(c.status, outcome.status);
    const char* message = c.status == 0 ? "" : c.status == 1038 ? kTokLevelMessage : kTokSyntaxMessage;
    EXPECT_EQ(message, outcome.message);
  }
}

// Accepted forms include a sign, a leading point, an exponent, NaN and either sign of inf in
// either case. Refused forms include a trailing point, a bare exponent, hex, a signed NaN, an
// integer one past the signed 64-bit maximum, and values beyond the largest double in either
// direction.
TEST(KVL_OrvalaQueryTokenizerTest, NumbersFollowTheirSyntaxAndRange) {
  const struct {
    const char* literal;
    bool accepted;
  } cases[] = {
      {"99", true},
      {"-5", true},
      {"+7", true},
      {".5", true},
      {"+.5e-3", true},
      {"1E5", true},
      {"NaN", true},
      {"-inf", true},
      {"+Inf", true},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"1.7976931348623157e308", true},
      {"1.", false},
      {"1e", false},
      {"0x10", false},
      {"+", false},
      {"1.5.2", false},
      {"9223372036854775808", false},
      {"1e309", false},
      {"-1e309", false},
      {"+NaN", false},
      {"infinity", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    QueryList queries;
    const TokOutcome outcome = parseCommand(where(std::string("\"f\" = ") + c.literal), queries);
    EXPECT_EQ(c.accepted ? 0 : 1037, outcome.status);
    if (c.accepted) {
      EXPECT_EQ(KVL_XamClauseType::kNumber, queries.front()->getClause(0).getClauseType());
      // The literal is kept as written, for example "+.5e-3" is not normalised, and the clause is
      // typed as a number.
      EXPECT_STREQ(c.literal, queries.front()->getClause(0).getValue()) << "kept as written";
    }
  }
}

// A host application may set a locale whose decimal mark is a comma; a
// literal is still read with a point.
TEST(KVL_OrvalaQueryTokenizerTest, DecimalsAreReadTheSameInACommaLocale) {
  // Copied into a std::string because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string was = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma = nullptr;
  // The first of these names that loads is used. Which names exist depends on the machine.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      comma = name;
      break;
    }
  }
  if (comma == nullptr) {
    // The locale changes only when a name loads, so skipping here leaves it as it was.
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  const struct {
    const char* literal;
    int status;
  } cases[] = {{"1.5e309", 1037}, {"-1.5e309", 1037}, {"1.7976931348623157e308", 0}, {"1.5", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    QueryList queries;
    EXPECT_EQ(c.status, parseCommand(where(std::string("\"f\" = ") + c.literal), queries).status);
  }
  // Only EXPECT checks run above, so this restore always runs.
  std::setlocale(LC_NUMERIC, was.c_str());
}

// Each part is kept as written: the operator's case ("LIKE"), the value's quotes, and the whole
// date call. exists() without a comparison gets "=" and "true". "not not" cancels out, and an
// empty field name is accepted.
TEST(KVL_OrvalaQueryTokenizerTest, AClauseKeepsItsPartsAsWritten) {
  const std::string d2008 = "date('2008-01-01T00:00:00')";
  const struct {
    std::string conditions;
    const char* field;
    const char* op;
    const char* value;
    KVL_XamClauseType kind;
    KVL_XamLevelOneQueryType queryType;
    bool negated;
  } cases[] = {
      {"exists(\"f\")", "f", "=", "true", KVL_XamClauseType::kBoolean, KVL_XamLevelOneQueryType::kExists, false},
      {"EXISTS (\"f\") = false", "f", "=", "false", KVL_XamClauseType::kBoolean, KVL_XamLevelOneQueryType::kExists,
       false},
      {"\"my field\" = 'a b'", "my field", "=", "'a b'", KVL_XamClauseType::kString, KVL_XamLevelOneQueryType::kNone,
       false},
      {"not \"f\" LIKE 'a%'", "f", "LIKE", "'a%'", KVL_XamClauseType::kString, KVL_XamLevelOneQueryType::kNone, true},
      {"not not \"f\" >= 2", "f", ">=", "2", KVL_XamClauseType::kNumber, KVL_XamLevelOneQueryType::kNone, false},
      {"\"d\" < " + d2008, "d", "<", "date('2008-01-01T00:00:00')", KVL_XamClauseType::kDatetime,
       KVL_XamLevelOneQueryType::kNone, false},
      {"readonly(\"r\") != TRUE", "r", "!=", "TRUE", KVL_XamClauseType::kBoolean, KVL_XamLevelOneQueryType::kReadOnly,
       false},
      {"\"\" = 1", "", "=", "1", KVL_XamClauseType::kNumber, KVL_XamLevelOneQueryType::kNone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conditions);
    std::unique_ptr<KVL_OrvalaQueryObject> query = parsed(where(c.conditions));
    ASSERT_NE(nullptr, query);
    ASSERT_EQ(1, query->getClauseCount());
    const KVL_OrvalaQueryClause& clause = query->getClause(0);
    EXPECT_STREQ(c.field, clause.getField());
    EXPECT_STREQ(c.op, clause.getOperator());
    EXPECT_STREQ(c.value, clause.getValue());
    EXPECT_EQ(c.kind, clause.getClauseType());
    EXPECT_EQ(c.queryType, clause.getQueryType());
    EXPECT_EQ(c.negated, clause.getNotExpression());
    // Priority 0 for a clause inside no parentheses.
    EXPECT_EQ(0, clause.getPriority());
    EXPECT_FALSE(query->getLegacyQueryIndicator());
  }
}

// Clauses are listed deepest group first, with the priority equal to the depth. The first two rows
// are the same expression in both orders and give the same listing. getContainsOrs is false only
// for the row without an or.
TEST(KVL_OrvalaQueryTokenizerTest, ClausesAreListedDeepestFirstWithTheirConjunctions) {
  const struct {
    std::string conditions;
    std::vector<std::string> fields;
    std::vector<long long> priorities;
    std::vector<KVL_ConjunctionType> conjunctions;
    bool containsOrs;
  } cases[] = {
      {"( \"a\" = 1 or \"b\" = 2 ) and \"c\" = 3",
       {"a", "b", "c"},
       {1, 1, 0},
       {KVL_ConjunctionType::kAnd, KVL_ConjunctionType::kOr, KVL_ConjunctionType::kAnd},
       true},
      {"\"c\" = 3 and ( \"a\" = 1 or \"b\" = 2 )",
       {"a", "b", "c"},
       {1, 1, 0},
       {KVL_ConjunctionType::kAnd, KVL_ConjunctionType::kOr, KVL_ConjunctionType::kAnd},
       true},
      {"\"a\" = 1 or ( \"b\" = 2 and \"c\" = 3 )",
       {"b", "c", "a"},
       {1, 1, 0},
       {KVL_ConjunctionType::kOr, KVL_ConjunctionType::kAnd, KVL_ConjunctionType::kOr},
       true},
      {"\"a\" = 1 and \"b\" = 2", {"a", "b"}, {0, 0}, {KVL_ConjunctionType::kAnd, KVL_ConjunctionType::kAnd}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conditions);
    std::unique_ptr<KVL_OrvalaQueryObject> query = parsed(where(c.conditions));
    ASSERT_NE(nullptr, query);
    ASSERT_EQ(static_cast<int>(c.fields.size()), query->getClauseCount());
    for (int i = 0; i < query->getClauseCount(); ++i) {
      EXPECT_EQ(c.fields[i], query->getClause(i).getField());
      EXPECT_EQ(c.priorities[i], query->getClause(i).getPriority());
      EXPECT_EQ(c.conjunctions[i], query->getClause(i).getConjunctionType());
    }
    EXPECT_EQ(c.containsOrs, query->getContainsOrs());
  }
}

// The legacy prefix is matched in either case. Each legacy field puts its bare name into the core
// selection, and "foreign.xuid" is selected as well.
TEST(KVL_OrvalaQueryTokenizerTest, LegacyFieldsSelectTheirNameInTheCoreQuery) {
  std::unique_ptr<KVL_OrvalaQueryObject> legacy =
      parsed(where("\".vnd.kvlorvala.meta.standard.binding.name\" = 'x' or exists(\"KVLORVALA.META.CUSTOM.dept\")"));
  ASSERT_NE(nullptr, legacy);
  QueryExpression* expression = legacy->getQueryExpression();
  EXPECT_TRUE(KQAPI_Access::KQQueryExpression_IsFieldSelected(expression, "name"));
  EXPECT_TRUE(KQAPI_Access::KQQueryExpression_IsFieldSelected(expression, "dept"));
  EXPECT_TRUE(KQAPI_Access::KQQueryExpression_IsFieldSelected(expression, "foreign.xuid"));
  EXPECT_TRUE(legacy->getClause(0).getLegacyFieldIndicator());
  EXPECT_TRUE(legacy->getLegacyQueryIndicator());

  std::unique_ptr<KVL_OrvalaQueryObject> mixed = parsed(where("\"kvlorvala.meta.custom.dept\" = 'x' and \"f\" = 1"));
  ASSERT_NE(nullptr, mixed);
  EXPECT_TRUE(KQAPI_Access::KQQueryExpression_IsFieldSelected(mixed->getQueryExpression(), "dept"));
  // The query counts as legacy only when every clause is legacy, and the non-legacy "f" is not
  // selected.
  EXPECT_FALSE(mixed->getLegacyQueryIndicator()) << "one clause is not legacy";
  EXPECT_FALSE(KQAPI_Access::KQQueryExpression_IsFieldSelected(mixed->getQueryExpression(), "f"));

  // Time conditions neither count nor spoil a legacy query.
  std::unique_ptr<KVL_OrvalaQueryObject> timed =
      parsed(where("\"kvlorvala.meta.custom.dept\" = 'x' and \".xset.time.residency\" > date('2008-01-01T00:00:00')"));
  ASSERT_NE(nullptr, timed);
  // The residency condition in the top-level AND chain is taken out of the tree, so one clause
  // remains and the query still counts as legacy.
  EXPECT_EQ(1, timed->getClauseCount());
  EXPECT_TRUE(timed->getLegacyQueryIndicator());
}

TEST(KVL_OrvalaQueryTokenizerTest, TestModeSelectsTheClipType) {
  // The saved mode is restored right after parsing, before any ASSERT could end the test with test
  // mode still switched.
  const unsigned char wasTestMode = KQCore::isTestModeEnabled();
  for (const unsigned char mode : {0, 1}) {
    KQCore::setTestMode(mode);
    std::unique_ptr<KVL_OrvalaQueryObject> query = parsed("select \".xset.xuid\"");
    KQCore::setTestMode(wasTestMode);
    ASSERT_NE(nullptr, query);
    // "type" joins the core selection only in test mode.
    EXPECT_EQ(mode == 1, KQAPI_Access::KQQueryExpression_IsFieldSelected(query->getQueryExpression(), "type"));
    EXPECT_EQ(0, query->getClauseCount());
    EXPECT_FALSE(query->hasConditions()) << "selects every XSet";
  }
}

// Time conditions in the top-level AND chain set the core range, several
// intersecting; elsewhere the range stays whole and they stay in the tree.
TEST(KVL_OrvalaQueryTokenizerTest, TimeConditionsSetTheCoreRangeOnlyInTheTopLevelAndChain) {
  const std::string residency = "\".xset.time.residency\" ";
  const std::string d2008 = "date('2008-01-01T00:00:00')";
  const std::string d2009 = "date('2009-01-01T00:00:00')";
  const std::string d2010 = "date('2010-01-01T00:00:00')";
  const struct {
    std::string conditions;
    long long start;
    long long end;
    bool conditionsLeft;
    bool matchesNothing;
  } cases[] = {
      {residency + ">= " + d2008 + " and " + residency + "< " + d2009, kTok2008, kTok2009, false, false},
      {residency + "= " + d2008, kTok2008, kTok2008 + 1, false, false},
      {residency + "> " + d2008, kTok2008 + 1, kTokWholeEnd, false, false},
      {residency + "<= " + d2008, kTokWholeStart, kTok2008 + 1, false, false},
      {residency + ">= " + d2010 + " and " + residency + ">= " + d2008, kTok2010, kTokWholeEnd, false, false},
      {residency + "< " + d2010 + " and " + residency + "<= " + d2008 + " and " + residency + "< " + d2009,
       kTokWholeStart, kTok2008 + 1, false, false},
      {"\"f\" = 1 and ( " + residency + ">= " + d2008 + " and \"g\" = 2 )", kTok2008, kTokWholeEnd, true, false},
      {"\"f\" = 1 or " + residency + ">= " + d2008, kTokWholeStart, kTokWholeEnd, true, false},
      {"not " + residency + ">= " + d2008, kTokWholeStart, kTokWholeEnd, true, false},
      {"not ( " + residency + ">= " + d2008 + " )", kTokWholeStart, kTokWholeEnd, true, false},
      {residency + ">= " + d2010 + " and ( \"f\" = 1 or " + residency + "< " + d2008 + " )", kTokWholeStart,
       kTokWholeEnd, true, false},
      // No time left: the range stays whole and nothing matches.
      {residency + ">= " + d2010 + " and " + residency + "< " + d2008, kTokWholeStart, kTokWholeEnd, false, true},
      {residency + "= " + d2008 + " and " + residency + "= " + d2009, kTokWholeStart, kTokWholeEnd, false, true},
      {residency + "> " + d2008 + " and " + residency + "<= " + d2008, kTokWholeStart, kTokWholeEnd, false, true},
      {residency + "< date('1970-01-01T00:00:00')", kTokWholeStart, kTokWholeEnd, false, true},
      {"\"f\" = 1 and " + residency + ">= " + d2009 + " and " + residency + "< " + d2009, kTokWholeStart,
       kTokWholeEnd, true, true},
      // The narrowest non-empty range.
      {residency + ">= " + d2008 + " and " + residency + "<= " + d2008, kTok2008, kTok2008 + 1, false, false},
      {residency + "<= date('1970-01-01T00:00:00')", kTokWholeStart, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conditions);
    std::unique_ptr<KVL_OrvalaQueryObject> query = parsed(where(c.conditions));
    ASSERT_NE(nullptr, query);
    EXPECT_EQ(c.start, KQAPI_Access::KQQueryExpression_GetStartTime(query->getQueryExpression()));
    EXPECT_EQ(c.end, KQAPI_Access::KQQueryExpression_GetEndTime(query->getQueryExpression()));
    EXPECT_EQ(c.conditionsLeft, query->hasConditions());
    EXPECT_EQ(c.matchesNothing, query->matchesNothing());
    // A time condition left in the tree is asked for; one the core applies,
    // or that leaves no time, is not.
    int timesAsked = 0;
    // The clause callback returns false, and the OR rows still reach their time leaf.
    query->evaluate([](const KVL_OrvalaQueryClause&) { return false; },
                    [&](const KVL_OrvalaQueryTimeCondition&) {
                      ++timesAsked;
                      return false;
                    });
    // A time condition stays in the tree only when the range was left whole and some time remains.
    const bool timeInTree = !c.matchesNothing && c.start == kTokWholeStart && c.end == kTokWholeEnd;
    EXPECT_EQ(timeInTree, timesAsked > 0);
  }
}

TEST(KVL_OrvalaQueryTokenizerTest, RefusalsWriteTheirDiagnostics) {
  const struct {
    std::string command;
    const char* line;
  } cases[] = {
      {"select", "[KVL_OrvalaQueryTokenizer] createQueryExpression - Invalid syntax! No space delimiters."},
      {"find \".xset.xuid\"", "[KVL_OrvalaQueryTokenizer] Invalid 'select' token."},
      {"select \".XSET.XUID\"", "[KVL_OrvalaQueryTokenizer] Invalid '.xset.xuid' token."},
      {"select \".xset.xuid\" having \"f\" = 1",
       "[KVL_OrvalaQueryTokenizer] buildComplexQuery - Invalid 'where' token."},
      {where("\"a\" = 1 and"), "[KVL_OrvalaQueryTokenizer] buildComplexQuery - not enough tokens for command."},
      {where("( \"a\" = 1"), "[KVL_OrvalaQueryTokenizer] buildComplexQuery - Invalid operator token."},
      {where("\".xset.time.residency\" <> date('2008-01-01T00:00:00')"),
       "[KVL_OrvalaQueryTokenizer] setQueryTime - Time operator."},
      {where("\"f\" = xuid('x')"), "[KVL_OrvalaQueryTokenizer] extractDateXuid - bad xuid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A new capture for each case, so each command is checked only against its own lines.
    LogCapture log(KQLogging::LEVEL_DEBUG, KQLogging::APP);
    QueryList queries;
    EXPECT_NE(0, parseCommand(c.command, queries).status);
    EXPECT_TRUE(log.contains(c.line));
  }
}

}  // namespace
