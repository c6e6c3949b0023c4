/*
 * Tests KVL_SmartStringArray's splitting of delimited lists, appending of further lists, lookups
 * by prefix and by exact text, and its behaviour when allocations fail. Each check builds an
 * array, then compares its size and the text generateList gives with "|" between elements. The
 * memory test runs one append under two fault hooks, each allocation failing in turn, and matches
 * each failure to a status or an exception.
 */
#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "KQException.h"
#include "KVL_SmartStringArray.h"
#include "OsFaults.h"
#include "VIM_TestStatus.h"

namespace {

std::string smartArrayJoined(const KVL_SmartStringArray& array) {
  // The buffer starts with text so that the expected results show generateList replaces the
  // content; the empty rows expect "", not "left over".
  KQStringBuffer out("left over");
  array.generateList("|", out);
  return out.toStringConst();
}

TEST(KVLSmartStringArrayTest, SplitsListsAtAnyDelimiter) {
  const struct {
    const char* list;
    const char* delimiters;
    const char* joined;
    int size;
  } rows[] = {
      {"xa,abc,abd", ",", "xa|abc|abd", 3},
      {",,a,,b,", ",", "a|b", 2},
      {"a b;c", " ;", "a|b|c", 3},
      {"one", ",", "one", 1},
      {"", ",", "", 0},
      {",,,", ",", "", 0},
      {nullptr, ",", "", 0},
      {"a,b", nullptr, "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.list != nullptr ? row.list : "(null)");
    KVL_SmartStringArray array(row.list, row.delimiters);
    EXPECT_EQ(row.size, array.size());
    EXPECT_EQ(row.joined, smartArrayJoined(array));
  }
}

TEST(KVLSmartStringArrayTest, AppendsFurtherListsAndKeepsTheCallersText) {
  // A writable array, so the check that the caller's text is unchanged after the split means
  // something.
  char list[] = "c,d";
  KVL_SmartStringArray array("a,b", ",");
  array.addListToBack(list, ",");
  EXPECT_STREQ("c,d", list);
  EXPECT_EQ("a|b|c|d", smartArrayJoined(array));
  KQStringBuffer out;
  // With a null separator the elements are joined with nothing between them: "abcd".
  array.generateList(nullptr, out);
  EXPECT_STREQ("abcd", out.toStringConst());
}

TEST(KVLSmartStringArrayTest, FindsElementsAndPrefixes) {
  KVL_SmartStringArray array("xa,abc,abd", ",");
  const struct {
    const char* text;
    int start;
    int byPrefix;
    int exact;
  } rows[] = {
      {"ab", 0, 1, -1},
      {"ab", 2, 2, -1},
      {"ab", 3, -1, -1},
      {"ab", 100, -1, -1},
      // A negative start counts as 0.
      {"ab", -1, 1, -1},
      {"xa", -1000, 0, 0},
      {"abd", 0, 2, 2},
      {"", 1, 1, -1},
      {"abcd", 0, -1, -1},
      {"ABC", 0, -1, -1},
      {nullptr, 0, -1, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text != nullptr ? row.text : "(null)") + " " + std::to_string(row.start));
    EXPECT_EQ(row.byPrefix, array.findStringElementByPrefix(row.text, row.start));
    EXPECT_EQ(row.exact, array.findStringElement(row.text));
  }
}

// A failed copy of the list is 1002; a failed string or growth is the
// core's out-of-memory exception; either way what was appended before
// stays and nothing leaks.
TEST(KVLSmartStringArrayTest, ExhaustedMemory) {
  const char list[] = "a,b,c,d,e,f,g,h,i,j,k,l";
  // Under these hooks a failed allocation yields status 1002, and the array keeps only "first";
  // with no failure it holds 13, that first plus the 12 letters.
  testsupport::failEachAllocation(kq_test_setHooks, [&](const testsupport::OsFaultScript& script) {
    KVL_SmartStringArray array;
    array.push_back(new KQStringBuffer("first"));
    const int status = vimStatusOf([&] { array.addListToBack(list, ","); });
    if (script.faulted(testsupport::OsCall::alloc) != 0) {
      EXPECT_EQ(1002, status);
      EXPECT_EQ(1, array.size());
    } else {
      EXPECT_EQ(0, status);
      EXPECT_EQ(13, array.size());
    }
  });
  // Under these hooks a failure throws KQOutOfMemException instead; it is caught, and must occur
  // exactly when a fault was injected.
  const unsigned allocations =
      testsupport::failEachAllocation(KQUtils_setOsTestHooks, [&](const testsupport::OsFaultScript& script) {
        bool outOfMemory = false;
        try {
          KVL_SmartStringArray array;
          array.addListToBack(list, ",");
          EXPECT_EQ("a|b|c|d|e|f|g|h|i|j|k|l", smartArrayJoined(array));
        } catch (const KQOutOfMemException&) {
          outOfMemory = true;
        }
        EXPECT_EQ(script.faulted(testsupport::OsCall::alloc) != 0, outOfMemory);
      });
  // The strings and the array's growth all allocate.
  EXPECT_GT(allocations, 12u);
}

}  // namespace
