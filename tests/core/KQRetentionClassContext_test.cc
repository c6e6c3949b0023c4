// Retention-class lists: filling with its refusals, lookup by exact name,
// and walking forwards and backwards through every start and turn.
#include "KQRetentionClassContext.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClusterTestSupport.h"
#include "KQException.h"
#include "KQRetentionClass.h"

namespace {

using clustertest::lastTraceOf;
using clustertest::messageOf;
using clustertest::traceOf;

// Builds a list whose retention periods rise by ten in the order the names are given, so {"A",
// "B", "C"} gets A=10, B=20 and C=30 through the long overload of putNameValue.
std::unique_ptr<KQRetentionClassContext> listOf(const std::vector<std::string>& names) {
  std::unique_ptr<KQRetentionClassContext> list(new KQRetentionClassContext);
  long period = 10;
  for (const std::string& name : names) {
    list->putNameValue(name.c_str(), period);
    period += 10;
  }
  return list;
}

// The name of a class handed out (deleted here), "-" for none.
std::string takenClassName(KQRetentionClass* found) {
  // Takes ownership of the class a move hands out, so each one is deleted as soon as its name is
  // read; a null pointer gives "-".
  std::unique_ptr<KQRetentionClass> owned(found);
  return owned ? owned->getName().toStringConst() : "-";
}

// Runs the moves F(irst), L(ast), N(ext), P(revious) and joins what they
// return.
std::string walkClasses(KQRetentionClassContext& list, const std::string& moves) {
  // Maps each move letter to a member-function pointer of the list; kMoves.at throws
  // std::out_of_range on a letter outside F, L, N and P.
  typedef KQRetentionClass* (KQRetentionClassContext::*Move)();
  const std::map<char, Move> kMoves = {{'F', &KQRetentionClassContext::getFirstClass},
                                       {'L', &KQRetentionClassContext::getLastClass},
                                       {'N', &KQRetentionClassContext::getNextClass},
                                       {'P', &KQRetentionClassContext::getPreviousClass}};
  std::string out;
  for (char move : moves) {
    // Each result is joined with one space and has no space before the first, so "FNNN" over A, B,
    // C reads "A B C -".
    out += (out.empty() ? "" : " ") + takenClassName((list.*kMoves.at(move))());
  }
  return out;
}

// The cases pin the cursor rules. A fresh list starts N at the first class and P at the last.
// Stepping past the end returns "-" but keeps the last class as the place to turn from, so "FNNNP"
// gives B, the class before C. With one class there is nothing before it.
TEST(KQRetentionClassContext, WalksFromEitherEndAndTurnsToTheNeighbour) {
  struct Case {
    std::vector<std::string> classes;
    std::string moves;
    std::string expected;
  } cases[] = {
      {{"A", "B", "C"}, "FNNN", "A B C -"},
      {{"A", "B", "C"}, "LPPP", "C B A -"},
      {{"A", "B", "C"}, "NNP", "A B A"},
      {{"A", "B", "C"}, "LPN", "C B C"},
      {{"A", "B", "C"}, "NNN", "A B C"},
      {{"A", "B", "C"}, "PPP", "C B A"},
      {{"A", "B", "C"}, "FNNNP", "A B C - B"},
      {{"A", "B", "C"}, "FP", "A -"},
      {{}, "FLNP", "- - - -"},
      {{"A"}, "FN", "A -"},
      {{"A"}, "LP", "A -"},
      {{"A"}, "P", "A"},
      // Turning back after stepping past the only class: nothing is before
      // it.
      {{"A"}, "FNP", "A - -"},
      {{"A"}, "NNP", "A - -"},
      {{"A"}, "FNPN", "A - - -"},
      {{"A", "B"}, "FNNP", "A B - A"},
  };
  // Each case gets a new list, so no case starts from a cursor that an earlier walk moved.
  for (const Case& c : cases) {
    std::unique_ptr<KQRetentionClassContext> list = listOf(c.classes);
    // The cases carry no names, so the message names the moves and the number of classes.
    EXPECT_EQ(c.expected, walkClasses(*list, c.moves)) << c.moves << " over " << c.classes.size() << " classes";
  }
}

// After "LP" the original sits on B. The copy continues from there, so its P gives A and its N
// gives B. The original then gives A for P, so the copy's moves did not move it.
TEST(KQRetentionClassContext, ACopyGoesOnFromTheSamePlace) {
  std::unique_ptr<KQRetentionClassContext> list = listOf({"A", "B", "C"});
  EXPECT_EQ("C B", walkClasses(*list, "LP"));
  KQRetentionClassContext copy(*list);
  EXPECT_EQ("A B", walkClasses(copy, "PN"));
  EXPECT_EQ(3, copy.getNumClasses());
  EXPECT_EQ("A", walkClasses(*list, "P")) << "the original walks on by itself";
}

// Putting "a" a second time keeps the first value, since "a" still reads "100". The count is still
// 3, so the repeated name is kept as its own entry and a lookup finds the earlier one.
TEST(KQRetentionClassContext, NamesDifferingOnlyInCaseAreDifferentClasses) {
  KQRetentionClassContext list;
  list.putNameValue("a", "100");
  list.putNameValue("A", "200");
  list.putNameValue("a", "300");

  struct Lookup {
    const char* name;
    bool contained;
    std::string interval;
  } lookups[] = {{"a", true, "100"}, {"A", true, "200"}, {"b", false, ""}};
  for (const Lookup& l : lookups) {
    EXPECT_EQ(l.contained, list.isContained(l.name)) << l.name;
    // validateClassName agrees with isContained for every name in the table.
    EXPECT_EQ(l.contained, list.validateClassName(l.name)) << l.name;
    if (!l.contained) {
      continue;
    }
    // getClass hands out a class that the caller must delete, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<KQRetentionClass> found(list.getClass(l.name));
    EXPECT_STREQ(l.name, found->getName().toStringConst());
    EXPECT_EQ(l.interval, found->getInterval().toStringConst()) << l.name;
  }
  // A null name is reported as not contained rather than thrown.
  EXPECT_FALSE(list.isContained(nullptr));
  EXPECT_EQ(3, list.getNumClasses());
}

// Lookup is case-sensitive, so "year" is not found although "Year" was put.
TEST(KQRetentionClassContext, AnUnlistedOrNullNameIsRefused) {
  KQRetentionClassContext list;
  list.putNameValue("Year", "31536000");
  try {
    // getClass is wrapped in delete so that, if it unexpectedly returns a class, the class is not
    // leaked before FAIL.
    delete list.getClass("year");
    FAIL() << "found a class that differs in case";
  } catch (KQInvalidNameException& e) {
    EXPECT_EQ("The class year does not exist", messageOf(e));
    EXPECT_EQ("KQRetentionClassContext.getClass(year)", traceOf(e));
  }
  try {
    delete list.getClass(nullptr);
    FAIL();
  } catch (KQParameterException& e) {
    // For a null name the exception has an empty message, and NULL appears only in the trace line.
    EXPECT_EQ("", messageOf(e));
    EXPECT_EQ("KQRetentionClassContext.getClass(NULL)", traceOf(e));
  }
}

// Each refused put must leave the list empty, checked by its count of 0.
TEST(KQRetentionClassContext, AClassWithoutNameOrWithABadPeriodLeavesTheListAsItWas) {
  struct Case {
    const char* name;
    const char* interval;
    std::string message;
    std::string trace;
  } cases[] = {
      {nullptr, "5", "NULL name not allowed", "KQRetentionClassContext.putNameValue(NULL, 5)"},
      {"c", nullptr, "NULL retention period not allowed", "KQRetentionClassContext.putNameValue(c, NULL)"},
      {"c", "12x", "Not a valid KQLong value", "KQRetentionClassContext.putNameValue(c, 12x)"},
  };
  for (const Case& c : cases) {
    // A new list for each case, so an entry left by an earlier case cannot hide one.
    KQRetentionClassContext list;
    try {
      list.putNameValue(c.name, c.interval);
      FAIL() << c.trace;
    } catch (KQParameterException& e) {
      EXPECT_EQ(c.message, messageOf(e));
      // Only the last trace line is compared, which names putNameValue with its arguments as
      // given.
      EXPECT_EQ(c.trace, lastTraceOf(e));
    }
    EXPECT_EQ(0, list.getNumClasses()) << c.trace;
  }
  KQRetentionClassContext list;
  try {
    // The long overload refuses a null name with an empty message, unlike the string overload's
    // "NULL name not allowed".
    list.putNameValue(nullptr, 5L);
    FAIL();
  } catch (KQParameterException& e) {
    EXPECT_EQ("", messageOf(e));
    EXPECT_EQ("KQRetentionClassContext.putNameValue(NULL, 5)", traceOf(e));
  }
  // -1 is accepted as a period and reads back as the text "-1".
  list.putNameValue("forever", -1L);
  std::unique_ptr<KQRetentionClass> found(list.getClass("forever"));
  EXPECT_STREQ("-1", found->getInterval().toStringConst());
}

}  // namespace
