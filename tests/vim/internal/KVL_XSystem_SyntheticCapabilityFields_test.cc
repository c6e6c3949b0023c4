// The XSystem's capability fields: the names claimed, their type, and what
// they read without a pool.
#include "KVL_XSystem_SyntheticCapabilityFields.h"

#include <gtest/gtest.h>

#include <string>

#include "KVL_XSystem.h"
#include "VIM_MimeTypes.h"
#include "VIM_TestStatus.h"

namespace {

// Each test builds a fresh XSystem that never connects and retires it afterwards.
class CapabilityFieldsTest : public ::testing::Test {
protected:
  void TearDown() override { mXSystem->retire(); }

  KVL_XSystem* mXSystem = new KVL_XSystem();
};

TEST_F(CapabilityFieldsTest, ExactlyTheTableIsClaimed) {
  // isMapped answers from the capability name table alone, with no connection.
  KVL_XSystem_SyntheticCapabilityFields fields(mXSystem);
  EXPECT_EQ(30, KVL_XSystem_SyntheticCapabilityFields::kFieldCount);
  const struct {
    const char* name;
    bool claimed;
  } rows[] = {
      {"kvlorvala.capabilities.blobnaming.supported-schemes", true},
      {"kvlorvala.capabilities.retention-hold.allowed", true},
      {"kvlorvala.capabilities.retention.variablemaximum", true},
      {"kvlorvala.capabilities.write.pools", true},
      {"kvlorvala.capabilities.write.pool", false},
      {"kvlorvala.capabilities.write.poolsx", false},
      {"kvlorvala.capabilities.write", false},
      {"kvlorvala.capabilities.", false},
      {"kvlorvala.capabilities.clip-copy.allowed", false},
      {"kvlorvala.capabilitiesread.allowed", false},
  };
  // Matching is by exact name: near names with a missing or extra character, the bare prefix, and
  // a name outside the table are all unclaimed.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.claimed, fields.isMapped(row.name));
  }
}

TEST_F(CapabilityFieldsTest, WithoutAPoolNoCapabilityIsFound) {
  const char* name = "kvlorvala.capabilities.read.allowed";
  char text[VIM_Interface::kTextSize] = {};
  mXSystem->getFieldType(name, text);
  EXPECT_STREQ(kXamMimeString, text);
  // With no pool, the string read gives the text KQ_ATTR_NOT_FOUND, which is 17 characters long,
  // matching the reported length.
  mXSystem->getString(name, text);
  EXPECT_STREQ("KQ_ATTR_NOT_FOUND", text);
  int64_t length = 0;
  mXSystem->getFieldLength(name, &length);
  EXPECT_EQ(17, length);
  bool flag = false;
  mXSystem->getFieldReadOnly(name, &flag);
  EXPECT_TRUE(flag);
  // The field is read-only for the string setter (1014) and has no boolean form (1013).
  EXPECT_EQ(1014, vimStatusOf([&] { mXSystem->setString(name, "true"); }));
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->getBoolean(name, &flag); }));
}

}  // namespace
