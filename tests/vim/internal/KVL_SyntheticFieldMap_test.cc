// The computed-field map and the defaults of a computed-field set: the
// first set that claims a name answers it, every set adds its names in
// registration order, and the sets go with the map, the last first.
#include "KVL_SyntheticFieldMap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KVL_FieldNameCache.h"
#include "VIM_TestStatus.h"

namespace {

// Claims the names that begin with its prefix and shows the names given;
// records its destruction.
class SyntheticMapTestSet final : public KVL_SyntheticField {
public:
  // mDestroyed refers to the caller's vector, which must outlive the set; the destructor appends
  // the label to it so the order of destruction can be checked.
  SyntheticMapTestSet(std::string label, std::string claims, std::vector<std::string> shows,
                      std::vector<std::string>& destroyed)
      : mLabel(std::move(label)), mClaims(std::move(claims)), mShows(std::move(shows)), mDestroyed(destroyed) {}
  ~SyntheticMapTestSet() override { mDestroyed.push_back(mLabel); }

  // Claims by prefix: compare over mClaims.size() characters, so an empty claim matches every
  // name.
  bool isMapped(const char* name) override { return std::string(name).compare(0, mClaims.size(), mClaims) == 0; }
  // Adds its shown names whether or not it claims them, as the third set does with ".xsystem.x".
  void cache(KVL_FieldNameCache* cache) override {
    for (const std::string& name : mShows) {
      cache->addField(name.c_str());
    }
  }
  const std::string& label() const { return mLabel; }

private:
  std::string mLabel;
  std::string mClaims;
  std::vector<std::string> mShows;
  std::vector<std::string>& mDestroyed;
};

TEST(KVLSyntheticFieldMapTest, TheFirstClaimantAnswersAndNamesComeInRegistrationOrder) {
  std::vector<std::string> destroyed;
  {
    KVL_SyntheticFieldMap map;
    EXPECT_EQ(nullptr, map.isMapped(".xsystem.time"));
    // The sets are made with new and handed to the map, which destroys them when it goes out of
    // scope.
    auto* first = new SyntheticMapTestSet("first", ".xsystem.", {".xsystem.time", ".xsystem.job.list"}, destroyed);
    auto* second = new SyntheticMapTestSet("second", ".xsystem.job.", {".xsystem.job.other"}, destroyed);
    auto* third = new SyntheticMapTestSet("third", "kvlorvala.", {"kvlorvala.a", ".xsystem.x"}, destroyed);
    map.registerSyntheticField(first);
    map.registerSyntheticField(second);
    map.registerSyntheticField(third);

    const struct {
      const char* name;
      KVL_SyntheticField* claimant;
    } rows[] = {
        {".xsystem.time", first},
        {".xsystem.job.list", first},
        {"kvlorvala.capabilities", third},
        {"app.field", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
      EXPECT_EQ(row.claimant, map.isMapped(row.name)) << row.name;
    }

    // An empty prefix collects every name, in set registration order and then each set's own
    // order.
    KVL_FieldNameCache all("");
    map.cache(&all);
    KVL_FieldNameCache someOf(".xsystem.");
    // Only names starting with ".xsystem." are kept: time, job.list, job.other and x make 4;
    // "kvlorvala.a" is left out.
    map.cache(&someOf);
    std::vector<std::string> names;
    for (int i = 0; i < all.getCount(); ++i) {
      names.push_back(all.getName(i));
    }
    EXPECT_EQ((std::vector<std::string>{".xsystem.time", ".xsystem.job.list", ".xsystem.job.other", "kvlorvala.a",
                                        ".xsystem.x"}),
              names);
    EXPECT_EQ(4, someOf.getCount());
    // Nothing is destroyed while the map lives; at its end the sets go in reverse: third, second,
    // first.
    EXPECT_TRUE(destroyed.empty());
  }
  EXPECT_EQ((std::vector<std::string>{"third", "second", "first"}), destroyed);
}

TEST(KVLSyntheticFieldMapTest, TheDefaultsOfAComputedFieldSet) {
  std::vector<std::string> destroyed;
  SyntheticMapTestSet set("set", "", {}, destroyed);
  // Calls go through the base so its defaults, which this set does not override, are what run.
  KVL_SyntheticField& base = set;
  bool flag = true;
  int64_t number = 0;
  double real = 0;
  char text[VIM_Interface::kTextSize];
  // Statuses come from vimStatusOf: 0 for the binding query and for setting read-only, 1014 for
  // every change, 1013 for typed reads and openXStream, 1002 for type and length, 1005 for
  // creation and deletion.
  const struct {
    const char* what;
    int status;
    std::function<void()> call;
  } rows[] = {
      {"getFieldBinding", 0, [&] { base.getFieldBinding("n", &flag); }},
      {"setFieldReadOnlyState(true)", 0, [&] { base.setFieldReadOnlyState("n", true); }},
      {"setFieldReadOnlyState(false)", 1014, [&] { base.setFieldReadOnlyState("n", false); }},
      {"setFieldAsBinding", 1014, [&] { base.setFieldAsBinding("n"); }},
      {"setFieldAsNonbinding", 1014, [&] { base.setFieldAsNonbinding("n"); }},
      {"setBoolean", 1014, [&] { base.setBoolean("n", true); }},
      {"setInt", 1014, [&] { base.setInt("n", 1); }},
      {"setDouble", 1014, [&] { base.setDouble("n", 1); }},
      {"setXUID", 1014, [&] { base.setXUID("n", text); }},
      {"setString", 1014, [&] { base.setString("n", "v"); }},
      {"setDatetime", 1014, [&] { base.setDatetime("n", "v"); }},
      {"getBoolean", 1013, [&] { base.getBoolean("n", &flag); }},
      {"getInt", 1013, [&] { base.getInt("n", &number); }},
      {"getDouble", 1013, [&] { base.getDouble("n", &real); }},
      {"getXUID", 1013, [&] { base.getXUID("n", text); }},
      {"getString", 1013, [&] { base.getString("n", text); }},
      {"getDatetime", 1013, [&] { base.getDatetime("n", text); }},
      {"openXStream", 1013, [&] { base.openXStream("n", "readonly", &number); }},
      {"getFieldType", 1002, [&] { base.getFieldType("n", text); }},
      {"getFieldLength", 1002, [&] { base.getFieldLength("n", &number); }},
      {"createXStream", 1005, [&] { base.createXStream("n", false, "text/plain", &number); }},
      {"createInt", 1005, [&] { base.createInt("n", false, 1); }},
      {"deleteField", 1005, [&] { base.deleteField("n"); }},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, vimStatusOf(row.call)) << row.what;
  }
  // getFieldBinding cleared flag, which started true; getFieldReadOnly then sets it true.
  EXPECT_FALSE(flag);
  base.getFieldReadOnly("n", &flag);
  EXPECT_TRUE(flag);
}

}  // namespace
