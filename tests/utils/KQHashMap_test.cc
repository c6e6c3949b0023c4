/*
 * Checks KQHashMap, an ordered array of name and value C strings in which put returns the slot it
 * filled, name lookups ignore case and return the first match, and duplicate names are kept.
 * Removal shifts later entries down, and the array grows by itself or through resize. Further
 * cases cover batch inserts from a NUL-separated block, raw UTF-16 inserts whose values have XML
 * entities decoded into UTF-8, deep copies and assignment, and makeUnique, which gives a bitwise
 * copy its own strings.
 */
#include "KQHashMap.h"
#include "SelfAssignment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>

namespace {

// UTF-16 form of an ASCII text.
std::u16string utf16(const char* ascii) {
  std::u16string text;
  for (const char* p = ascii; *p != '\0'; ++p) {
    text.push_back(static_cast<char16_t>(*p));
  }
  return text;
}

// Reinterprets the char16_t text as the unsigned short units rawPut takes; the two share size and
// layout.
const unsigned short* units(const std::u16string& text) {
  return reinterpret_cast<const unsigned short*>(text.c_str());
}

}  // namespace

TEST(KQHashMapTest, EmptyMap) {
  KQHashMap map;
  EXPECT_EQ(0, map.size());
  // Index lookups outside the filled range return an empty string rather than null, while a
  // missing name gives null and remove gives -1.
  EXPECT_STREQ("", map.getName(0));
  EXPECT_STREQ("", map.getValue(0));
  EXPECT_EQ(nullptr, map.getValue("x"));
  EXPECT_EQ(-1, map.remove("x"));
}

// Each put returns the slot it filled, so four puts on an empty map give 0 to 3.
TEST(KQHashMapTest, PutFillsSlotsInOrderAndGrows) {
  KQHashMap map;
  EXPECT_EQ(0, map.put("a", "1"));
  EXPECT_EQ(1, map.put("b", "2"));
  EXPECT_EQ(2, map.put("c", "3"));
  EXPECT_EQ(3, map.put("d", "4"));
  EXPECT_EQ(4, map.size());
  EXPECT_STREQ("c", map.getName(2));
  EXPECT_STREQ("3", map.getValue(2));
  // Slot 5 exists (6 slots) but is free; 6 and -1 are outside.
  EXPECT_STREQ("", map.getName(5));
  EXPECT_STREQ("", map.getValue(6));
  EXPECT_STREQ("", map.getName(-1));
  // A null name or value is refused with -1 and adds nothing.
  EXPECT_EQ(-1, map.put(nullptr, "v"));
  EXPECT_EQ(-1, map.put("n", nullptr));
}

TEST(KQHashMapTest, NamesMatchIgnoringCaseAndDuplicatesAreKept) {
  KQHashMap map;
  map.put("name", "first");
  map.put("NAME", "second");
  EXPECT_EQ(2, map.size());
  // Lookup ignores case and returns the first match, here slot 0.
  EXPECT_STREQ("first", map.getValue("Name"));
  // replace changes only the first match, adds the pair when no name matches, and leaves the value
  // unchanged when given null.
  map.replace("nAmE", "changed");
  EXPECT_STREQ("changed", map.getValue(0));
  EXPECT_STREQ("second", map.getValue(1));
  map.replace("other", "added");
  EXPECT_EQ(3, map.size());
  EXPECT_STREQ("added", map.getValue("OTHER"));
  map.replace("other", nullptr);
  EXPECT_STREQ("added", map.getValue("other"));
}

// remove returns the slot it emptied and moves later entries down, so after removing "a" and "c"
// the next put lands in slot 1.
TEST(KQHashMapTest, RemoveClosesTheGap) {
  KQHashMap map;
  map.put("a", "1");
  map.put("b", "2");
  map.put("c", "3");
  EXPECT_EQ(0, map.remove("A"));
  EXPECT_EQ(2, map.size());
  EXPECT_STREQ("b", map.getName(0));
  EXPECT_STREQ("c", map.getName(1));
  EXPECT_STREQ("", map.getName(2));
  EXPECT_EQ(1, map.remove("c"));
  EXPECT_EQ(-1, map.remove("c"));
  EXPECT_EQ(1, map.put("d", "4"));
}

TEST(KQHashMapTest, PutListForms) {
  KQHashMap pairs;
  const char* list[] = {"k1", "v1", "k2", "v2", "odd"};
  // The array holds name and value pairs, so 5 entries give 2 pairs and the trailing "odd" is
  // dropped.
  EXPECT_EQ(2, pairs.putList(list, 5));
  EXPECT_STREQ("v2", pairs.getValue("k2"));
  EXPECT_EQ(0, pairs.putList(nullptr, 4));

  KQHashMap holds;
  // The string form splits the names on the separator and gives every name the same value.
  EXPECT_EQ(3, holds.putList("h1|h2|h3", "true", '|'));
  EXPECT_STREQ("h3", holds.getName(2));
  EXPECT_STREQ("true", holds.getValue("h2"));

  KQHashMap withEmpty;
  // An empty segment between separators still adds an entry with an empty name.
  EXPECT_EQ(3, withEmpty.putList("a||b", "v", '|'));
  EXPECT_STREQ("", withEmpty.getName(1));
  EXPECT_STREQ("v", withEmpty.getValue(""));
  EXPECT_EQ(0, withEmpty.putList(nullptr, "v", '|'));
  EXPECT_EQ(0, withEmpty.putList("x", nullptr, '|'));
}

// Exactly the given number of bytes is copied and terminated, so 4 bytes of "name-and-more" store
// "name" and a length of 0 stores "".
TEST(KQHashMapTest, PutWithLengthsCopiesThatManyBytes) {
  KQHashMap map;
  EXPECT_EQ(0, map.put("name-and-more", 4, "value-and-more", 5));
  EXPECT_EQ(1, map.put("x", 0, "y", 0));
  EXPECT_STREQ("name", map.getName(0));
  EXPECT_STREQ("value", map.getValue("NAME"));
  EXPECT_STREQ("", map.getName(1));
  EXPECT_STREQ("", map.getValue(""));
  EXPECT_EQ(-1, map.put(nullptr, 0, "v", 1));
}

// A batch shares one block; its entries must still be replaced, removed,
// copied and released one by one like any other.
TEST(KQHashMapTest, PutPairsBehavesLikePutsInARow) {
  // Three pairs in one block: "a"="1", "B"="two" and ""="empty name", each string ending in a NUL.
  const char pairs[] =
      "a\0"
      "1\0"
      "B\0"
      "two\0"
      "\0"
      "empty name";
  // sizeof includes the final NUL of "empty name", which putPairs requires to lie within the size.
  const size_t size = sizeof(pairs);
  KQHashMap map;
  map.put("first", "0");
  // Returns the number of pairs added, and the batch lands after the existing "first" in slots 1
  // to 3.
  EXPECT_EQ(3, map.putPairs(pairs, size, 3));
  EXPECT_EQ(4, map.size());
  EXPECT_STREQ("a", map.getName(1));
  EXPECT_STREQ("two", map.getValue("b"));
  EXPECT_STREQ("", map.getName(3));
  EXPECT_STREQ("empty name", map.getValue(""));

  map.replace("A", "changed");
  EXPECT_STREQ("a", map.getName(1));
  EXPECT_STREQ("changed", map.getValue(1));
  EXPECT_EQ(2, map.remove("b"));
  EXPECT_STREQ("empty name", map.getValue(2));

  KQHashMap copy(map);
  map.remove("a");
  map.remove("");
  EXPECT_EQ(3, copy.size());
  EXPECT_STREQ("changed", copy.getValue("a"));
  EXPECT_STREQ("empty name", copy.getValue(""));

  // The map holds one batch block; a second batch is put entry by entry.
  const char more[] =
      "c\0"
      "3";
  // A second batch is still added entry by entry, so its pairs behave like any others.
  EXPECT_EQ(1, map.putPairs(more, sizeof(more), 1));
  EXPECT_STREQ("3", map.getValue("c"));
  EXPECT_EQ(2, map.size());
}

TEST(KQHashMapTest, PutPairsRefusesWhatDoesNotHoldThePairs) {
  const char pairs[] =
      "a\0"
      "1\0"
      "b\0"
      "2";
  KQHashMap map;
  // The last value's NUL lies beyond the size given; one pair more or less
  // than held.
  EXPECT_EQ(0, map.putPairs(pairs, sizeof(pairs) - 1, 2));
  EXPECT_EQ(0, map.putPairs(pairs, sizeof(pairs), 3));
  EXPECT_EQ(0, map.putPairs(pairs, sizeof(pairs), 1));
  EXPECT_EQ(0, map.putPairs(nullptr, 0, 1));
  EXPECT_EQ(0, map.putPairs(pairs, sizeof(pairs), 0));
  EXPECT_EQ(0, map.size());
  EXPECT_STREQ("", map.getName(0));
  // Only the exact size with the exact count of two pairs is accepted.
  EXPECT_EQ(2, map.putPairs(pairs, sizeof(pairs), 2));
}

// rawPut converts the UTF-16 name unchanged and decodes entities only in the value, one pass each,
// so "&amp;lt;" becomes "&lt;" and a bare & stays as it is.
TEST(KQHashMapTest, RawPutDecodesEntitiesInTheValueOnly) {
  KQHashMap map;
  std::u16string name = utf16("a&amp;b");
  std::u16string value = utf16("&lt;x&amp;&amp;y & z&quot;&apos;&gt;&amp;lt;");
  EXPECT_EQ(0, map.rawPut(units(name), units(value)));
  EXPECT_STREQ("a&amp;b", map.getName(0));
  EXPECT_STREQ("<x&&y & z\"'>&lt;", map.getValue(0));
  EXPECT_EQ(-1, map.rawPut(nullptr, units(value)));
  EXPECT_EQ(-1, map.rawPut(units(name), nullptr));

  // Non-ASCII UTF-16 arrives as UTF-8.
  std::u16string accented = u"caf\u00e9";
  EXPECT_EQ(1, map.rawPut(units(accented), units(accented)));
  // U+00E9 encodes in UTF-8 as the two bytes C3 A9.
  EXPECT_STREQ("caf\xC3\xA9", map.getValue(1));
}

TEST(KQHashMapTest, CopiesAreDeep) {
  KQHashMap original;
  original.put("a", "1");
  original.put("b", "2");
  KQHashMap copy(original);
  original.replace("a", "changed");
  original.remove("b");
  EXPECT_EQ(2, copy.size());
  EXPECT_STREQ("1", copy.getValue("a"));
  EXPECT_STREQ("2", copy.getValue("b"));

  KQHashMap assigned;
  assigned.put("old", "x");
  // Assignment replaces the old contents, so "old" is no longer found.
  assigned = copy;
  EXPECT_EQ(nullptr, assigned.getValue("old"));
  EXPECT_STREQ("2", assigned.getValue("b"));
  testsupport::assignToItself(assigned);
  EXPECT_STREQ("2", assigned.getValue("b"));
  // A copy can grow on its own.
  EXPECT_EQ(2, assigned.put("c", "3"));

  KQHashMap empty;
  KQHashMap emptyCopy(empty);
  EXPECT_EQ(0, emptyCopy.size());
  EXPECT_EQ(0, emptyCopy.put("x", "y"));
}

TEST(KQHashMapTest, MakeUniqueStopsSharingStrings) {
  KQHashMap original;
  original.put("a", "1");
  const char pairs[] =
      "b\0"
      "2";
  original.putPairs(pairs, sizeof(pairs), 1);
  {
    // A bitwise copy shares the original's strings, the way a copied owner
    // shares them until it calls makeUnique.
    typename std::aligned_storage<sizeof(KQHashMap), alignof(KQHashMap)>::type storage;
    // The bitwise copy holds the same string pointers, which is why the value pointers compare
    // equal before makeUnique.
    std::memcpy(static_cast<void*>(&storage), static_cast<const void*>(&original), sizeof(KQHashMap));
    KQHashMap* shared = reinterpret_cast<KQHashMap*>(&storage);
    EXPECT_EQ(original.getValue(0), shared->getValue(0));
    shared->makeUnique();
    EXPECT_NE(original.getValue(0), shared->getValue(0));
    EXPECT_NE(original.getValue(1), shared->getValue(1));
    EXPECT_STREQ("1", shared->getValue("a"));
    EXPECT_STREQ("2", shared->getValue("b"));
    // After makeUnique the copy owns its strings, so destroying it leaves the original's values
    // readable below.
    shared->~KQHashMap();
  }
  EXPECT_STREQ("1", original.getValue("a"));
  EXPECT_STREQ("2", original.getValue("b"));
}

TEST(KQHashMapTest, ResizeMakesRoomWithoutLosingEntries) {
  KQHashMap* map = KQHashMap::createInstance();
  map->put("a", "1");
  // resize makes room for 50 more entries; the following puts fill slots 1 to 50 and keep "a" in
  // slot 0.
  map->resize(50);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(i + 1, map->put("n", "v"));
  }
  EXPECT_STREQ("a", map->getName(0));
  // A negative size removes nothing; all 51 entries remain.
  map->resize(-3);
  EXPECT_EQ(51, map->size());
  delete map;
}
