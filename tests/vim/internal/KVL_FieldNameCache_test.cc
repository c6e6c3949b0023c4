// The field-name snapshot: prefix filter, growth by blocks of 50 names,
// membership by hash and text, names that cannot fit, and exhausted memory.
#include "KVL_FieldNameCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OsFaults.h"
#include "VIM_FastHash.h"
#include "VIM_TestStatus.h"
#include "kq_test_hooks.h"

namespace {

// Copies the snapshot's names in index order, so a test can compare them as one vector.
std::vector<std::string> nameCacheNames(const KVL_FieldNameCache& cache) {
  std::vector<std::string> names;
  for (int i = 0; i < cache.getCount(); ++i) {
    names.push_back(cache.getName(i));
  }
  return names;
}

TEST(KVLFieldNameCacheTest, ThePrefixSelectsTheNames) {
  // The null entry is offered to every cache and never appears in any kept list.
  const char* const offered[] = {".xsystem.identity", ".xsystem.limits.maxFieldsPerXSet", "app.a",
                                 ".xsystem.limits.maxSizeOfXStream", nullptr, ".xsystem.limits"};
  const struct {
    const char* prefix;
    std::vector<std::string> kept;
  } rows[] = {
      {"",
       {".xsystem.identity", ".xsystem.limits.maxFieldsPerXSet", "app.a", ".xsystem.limits.maxSizeOfXStream",
        ".xsystem.limits"}},
      {nullptr,
       {".xsystem.identity", ".xsystem.limits.maxFieldsPerXSet", "app.a", ".xsystem.limits.maxSizeOfXStream",
        ".xsystem.limits"}},
      {".xsystem.limits.", {".xsystem.limits.maxFieldsPerXSet", ".xsystem.limits.maxSizeOfXStream"}},
      {"app.a", {"app.a"}},
      {"APP.", {}},
  };
  // A null prefix keeps everything, just like the empty one. Matching is case-sensitive, and a
  // prefix equal to a whole name keeps that name.
  for (const auto& row : rows) {
    KVL_FieldNameCache cache(row.prefix);
    for (const char* name : offered) {
      cache.addField(name);
    }
    EXPECT_EQ(row.kept, nameCacheNames(cache)) << (row.prefix ? row.prefix : "(null)");
  }
}

TEST(KVLFieldNameCacheTest, The51stNameGrowsTheSnapshotAndEveryNameStays) {
  // Capacity starts at 50 and grows by 50 at the 51st name, so after 120 names it is 150.
  KVL_FieldNameCache cache("");
  EXPECT_EQ(50, cache.getCapacity());
  std::vector<std::string> added;
  for (int i = 0; i < 120; ++i) {
    added.push_back("field." + std::to_string(i));
    cache.addField(added.back().c_str());
    if (i == 49) {
      EXPECT_EQ(50, cache.getCapacity());
    }
    if (i == 50) {
      EXPECT_EQ(100, cache.getCapacity());
    }
  }
  EXPECT_EQ(150, cache.getCapacity());
  EXPECT_EQ(added, nameCacheNames(cache));
  for (int i = 0; i < cache.getCount(); ++i) {
    // The stored hash must equal VIM_FastHash over the name's bytes, without the terminator.
    EXPECT_EQ(VIM_FastHash::getHash(added[i].c_str(), static_cast<unsigned>(added[i].size())), cache.getHash(i));
  }
}

TEST(KVLFieldNameCacheTest, MembershipIsExactByteForByte) {
  KVL_FieldNameCache cache("");
  cache.addField("alpha");
  cache.addField("Beta");
  const struct {
    const char* name;
    bool contained;
  } rows[] = {{"alpha", true}, {"Beta", true}, {"beta", false}, {"alph", false}, {"alphaa", false}, {"", false},
              {nullptr, false}};
  // A different case, a prefix, a longer name, the empty string and null all count as absent.
  for (const auto& row : rows) {
    EXPECT_EQ(row.contained, cache.containsField(row.name)) << (row.name ? row.name : "(null)");
  }
}

// A 512-byte slot holds 511 bytes and the terminator: a longer prefix
// could match nothing that fits and is refused; a longer name is left out
// rather than cut or written past its slot.
// A removal takes out the first equal name only; the later names move down
// with their hashes, and a name not held changes nothing.
TEST(KVLFieldNameCacheTest, ARemovalTakesOutTheFirstEqualNameAndTheLaterOnesMoveDown) {
  const struct {
    const char* removed;
    std::vector<std::string> left;
  } rows[] = {
      {"b", {"a", "c", "b"}},
      {"a", {"b", "c", "b"}},
      {"missing", {"a", "b", "c", "b"}},
      {"", {"a", "b", "c", "b"}},
      {nullptr, {"a", "b", "c", "b"}},
  };
  // The list holds "b" twice. Removing "b" takes out index 1 only, so "c" and the second "b" each
  // move down one slot.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.removed != nullptr ? row.removed : "(null)");
    KVL_FieldNameCache cache("");
    for (const char* name : {"a", "b", "c", "b"}) {
      cache.addField(name);
    }
    cache.removeField(row.removed);
    EXPECT_EQ(row.left, nameCacheNames(cache));
    for (int i = 0; i < cache.getCount(); ++i) {
      // Every name here is one byte long, so a length of 1 hashes it whole. Matching hashes show
      // that each hash moved along with its name.
      EXPECT_EQ(VIM_FastHash::getHash(cache.getName(i), 1), cache.getHash(i)) << i;
    }
  }
  // Removing the only name leaves an empty cache that no longer contains it.
  KVL_FieldNameCache cache("");
  cache.addField("only");
  cache.removeField("only");
  EXPECT_FALSE(cache.containsField("only"));
  EXPECT_EQ(0, cache.getCount());
}

TEST(KVLFieldNameCacheTest, NamesAndPrefixesThatDoNotFitASlot) {
  // 511 bytes plus the terminator fill a 512-byte slot exactly; one more byte does not fit.
  const std::string fits(511, 'n');
  const std::string tooLong(512, 'n');
  // A prefix that is too long is refused in the constructor with status 1003.
  EXPECT_EQ(1003, vimStatusOf([&] { KVL_FieldNameCache cache(tooLong.c_str()); }));
  EXPECT_EQ(0, vimStatusOf([&] { KVL_FieldNameCache cache(fits.c_str()); }));

  KVL_FieldNameCache cache("");
  // Neither overlong name is stored and neither raises; only the 511-byte name is kept.
  cache.addField(tooLong.c_str());
  cache.addField((tooLong + "more").c_str());
  cache.addField(fits.c_str());
  EXPECT_EQ(std::vector<std::string>{fits}, nameCacheNames(cache));
  EXPECT_TRUE(cache.containsField(fits.c_str()));
  EXPECT_FALSE(cache.containsField(tooLong.c_str()));
}

// Out of memory at the first block or at a growth is 1002; the names
// added before stay.
TEST(KVLFieldNameCacheTest, ExhaustedMemory) {
  // The body runs once for each allocation, with that allocation failing, so every growth point is
  // reached.
  testsupport::failEachAllocation(kq_test_setHooks, [&](const testsupport::OsFaultScript& script) {
    int added = 0;
    const int status = vimStatusOf([&] {
      KVL_FieldNameCache cache("");
      for (int i = 0; i < 60; ++i) {
        const std::string name = "f" + std::to_string(i);
        try {
          cache.addField(name.c_str());
        } catch (...) {
          // The catch expects 50 names, so a failure inside addField must be the growth at the
          // 51st name, f50. The first 50 names stay readable.
          EXPECT_EQ(50, cache.getCount());
          EXPECT_STREQ("f49", cache.getName(49));
          throw;
        }
        added = cache.getCount();
      }
    });
    // A run with no injected failure adds all 60 names and returns 0.
    if (script.faulted(testsupport::OsCall::alloc) != 0) {
      EXPECT_EQ(1002, status);
    } else {
      EXPECT_EQ(0, status);
      EXPECT_EQ(60, added);
    }
  });
}

}  // namespace
