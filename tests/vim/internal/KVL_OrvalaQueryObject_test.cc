// How a parsed query decides a result: the expression tree with the usual
// precedence and the parentheses as written, short-circuited, with each
// clause's own NOT left to the caller's outcome.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KVL_OrvalaQueryObject.h"
#include "KVL_OrvalaQueryTokenizer.h"

namespace {

// Wraps the conditions in the select-where prefix and takes the first parsed query. queries.at(0)
// throws std::out_of_range if nothing was appended, so an unexpected refusal cannot reach a null
// dereference.
std::unique_ptr<KVL_OrvalaQueryObject> parsedQuery(const std::string& conditions) {
  KVL_OrvalaQueryTokenizer::QueryList queries;
  KVL_OrvalaQueryTokenizer::createQueryExpression(("select \".xset.xuid\" where " + conditions).c_str(), queries);
  return std::move(queries.at(0));
}

// The outcome the query job gives a clause: the field's truth with the
// clause's NOT flag applied. Every clause compares its field with 1.
bool fieldOutcome(const std::map<std::string, bool>& truth, const KVL_OrvalaQueryClause& clause) {
  // != on two bools acts as exclusive-or: a set NOT flag inverts the field's truth. For example,
  // truth true with the flag set gives false.
  return truth.at(clause.getField()) != clause.getNotExpression();
}

// Each case pairs a condition string with the formula it must equal. The loop compares them on all
// eight truth assignments.
TEST(KVL_OrvalaQueryObjectTest, ConditionsCombineWithPrecedenceAndParentheses) {
  using Truth = std::function<bool(bool, bool, bool)>;
  const struct {
    const char* conditions;
    Truth expected;
  } cases[] = {
      {"( \"a\" = 1 or \"b\" = 1 ) and \"c\" = 1", [](bool a, bool b, bool c) { return (a || b) && c; }},
      {"\"c\" = 1 and ( \"a\" = 1 or \"b\" = 1 )", [](bool a, bool b, bool c) { return c && (a || b); }},
      {"\"a\" = 1 or \"b\" = 1 and \"c\" = 1", [](bool a, bool b, bool c) { return a || (b && c); }},
      {"\"a\" = 1 or ( \"b\" = 1 and \"c\" = 1 )", [](bool a, bool b, bool c) { return a || (b && c); }},
      {"not ( \"a\" = 1 or \"b\" = 1 ) and \"c\" = 1", [](bool a, bool b, bool c) { return !(a || b) && c; }},
      {"\"a\" = 1 and \"b\" = 1 or \"c\" = 1", [](bool a, bool b, bool c) { return (a && b) || c; }},
      {"not \"a\" = 1 or \"b\" = 1 and not \"c\" = 1", [](bool a, bool b, bool c) { return !a || (b && !c); }},
      {"\"a\" = 1 and not ( \"b\" = 1 and not \"c\" = 1 )", [](bool a, bool b, bool c) { return a && !(b && !c); }},
      {"not not ( ( \"a\" = 1 ) ) or not ( not \"b\" = 1 or \"c\" = 1 )",
       [](bool a, bool b, bool c) { return a || !(!b || c); }},
      {"( \"a\" = 1 or \"b\" = 1 ) and ( \"b\" = 1 or \"c\" = 1 ) or \"a\" = 1 and \"c\" = 1",
       [](bool a, bool b, bool c) { return ((a || b) && (b || c)) || (a && c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conditions);
    std::unique_ptr<KVL_OrvalaQueryObject> query = parsedQuery(c.conditions);
    // bits walks 0..7. Bit 4 is a, bit 2 is b and bit 1 is c, so bits=5 gives a=true, b=false,
    // c=true.
    for (int bits = 0; bits < 8; ++bits) {
      const bool a = (bits & 4) != 0;
      const bool b = (bits & 2) != 0;
      // Named cc so it does not shadow the case variable c.
      const bool cc = (bits & 1) != 0;
      const std::map<std::string, bool> truth = {{"a", a}, {"b", b}, {"c", cc}};
      const bool outcome =
          query->evaluate([&](const KVL_OrvalaQueryClause& clause) { return fieldOutcome(truth, clause); },
                          [](const KVL_OrvalaQueryTimeCondition&) { return true; });
      EXPECT_EQ(c.expected(a, b, cc), outcome) << "a=" << a << " b=" << b << " c=" << cc;
    }
  }
}

// asked records which fields were consulted, in order. In the third case, a false ends "a and b"
// without asking b, then c decides the OR. In the fourth, a true settles the OR, the NOT makes it
// false, and the AND stops before c.
TEST(KVL_OrvalaQueryObjectTest, EvaluationStopsAsSoonAsTheOutcomeIsKnown) {
  const struct {
    const char* conditions;
    std::map<std::string, bool> truth;
    std::vector<std::string> asked;
    bool outcome;
  } cases[] = {
      {"\"a\" = 1 and \"b\" = 1 and \"c\" = 1", {{"a", true}, {"b", false}, {"c", true}}, {"a", "b"}, false},
      {"\"a\" = 1 or \"b\" = 1 or \"c\" = 1", {{"a", false}, {"b", true}, {"c", true}}, {"a", "b"}, true},
      {"\"a\" = 1 and \"b\" = 1 or \"c\" = 1", {{"a", false}, {"b", true}, {"c", true}}, {"a", "c"}, true},
      {"not ( \"a\" = 1 or \"b\" = 1 ) and \"c\" = 1", {{"a", true}, {"b", true}, {"c", true}}, {"a"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conditions);
    std::unique_ptr<KVL_OrvalaQueryObject> query = parsedQuery(c.conditions);
    std::vector<std::string> asked;
    const bool outcome = query->evaluate(
        [&](const KVL_OrvalaQueryClause& clause) {
          asked.push_back(clause.getField());
          return fieldOutcome(c.truth, clause);
        },
        [](const KVL_OrvalaQueryTimeCondition&) { return true; });
    EXPECT_EQ(c.outcome, outcome);
    // Comparing the whole vector checks both which fields were asked and the order they were asked
    // in.
    EXPECT_EQ(c.asked, asked);
  }
}

// The job ends a result's decision by throwing from its callback (a halt,
// a failed read): the exception reaches it unchanged, and the object
// decides the next result as before.
TEST(KVL_OrvalaQueryObjectTest, AnExceptionFromACallbackPassesThrough) {
  // A local type, so EXPECT_THROW passes only if this very exception reaches the caller.
  struct Halted {};
  std::unique_ptr<KVL_OrvalaQueryObject> query =
      parsedQuery("\"a\" = 1 and not \".xset.time.residency\" >= date('2008-01-01T00:00:00')");
  const auto yes = [](const KVL_OrvalaQueryClause&) { return true; };
  const auto no = [](const KVL_OrvalaQueryTimeCondition&) { return false; };
  // "a" is the first leaf, so the throwing clause callback fires before any time check.
  EXPECT_THROW(query->evaluate([](const KVL_OrvalaQueryClause&) -> bool { throw Halted(); }, no), Halted);
  // yes makes "a" true, so the AND must go on to the time leaf, whose callback throws.
  EXPECT_THROW(query->evaluate(yes, [](const KVL_OrvalaQueryTimeCondition&) -> bool { throw Halted(); }), Halted);
  // After two evaluations that threw, the same object still decides normally: a is true and the
  // time leaf is false, so its NOT gives true.
  EXPECT_TRUE(query->evaluate(yes, no));
}

// A NOT written before a clause is the clause's, for the job to apply with
// its rules on missing fields; one before a group belongs to the group.
TEST(KVL_OrvalaQueryObjectTest, ANotBeforeAGroupIsNoClausesFlag) {
  // The group's NOT is not pushed into a or b: a keeps no flag, and b keeps only the NOT written
  // directly before it.
  std::unique_ptr<KVL_OrvalaQueryObject> query = parsedQuery("not ( \"a\" = 1 or not \"b\" = 1 ) and \"c\" = 1");
  std::map<std::string, bool> flags;
  for (int i = 0; i < query->getClauseCount(); ++i) {
    flags[query->getClause(i).getField()] = query->getClause(i).getNotExpression();
  }
  const std::map<std::string, bool> expected = {{"a", false}, {"b", true}, {"c", false}};
  EXPECT_EQ(expected, flags);
}

TEST(KVL_OrvalaQueryObjectTest, TimeLeavesAreMatchedByTheResultTime) {
  // The query's date in milliseconds. One less is the last instant before it.
  const long long from2008 = 1199145600000LL;
  std::unique_ptr<KVL_OrvalaQueryObject> query =
      parsedQuery("\"f\" = 1 or not \".xset.time.residency\" >= date('2008-01-01T00:00:00')");
  const struct {
    bool field;
    long long time;
    bool outcome;
  } cases[] = {
      {true, from2008, true},
      {false, from2008 - 1, true},
      {false, from2008, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome,
              query->evaluate([&](const KVL_OrvalaQueryClause&) { return c.field; },
                              [&](const KVL_OrvalaQueryTimeCondition& condition) { return condition.matches(c.time); }))
        << c.field << " " << c.time;
  }
}

}  // namespace
