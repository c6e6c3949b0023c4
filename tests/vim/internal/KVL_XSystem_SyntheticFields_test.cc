// The XSystem's standard computed fields (".xsystem.*") on an XSystem that
// is not connected: type, value and length of every field, the read-only
// answers, the listing, and the bare retention policy list name.
#include "KVL_XSystem_SyntheticFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KVL_FieldNameCache.h"
#include "KVL_XSystem.h"
#include "VIM_MimeTypes.h"
#include "VIM_TestStatus.h"

namespace {

// Fixture: each test gets its own unconnected XSystem, made in the member initializer, and
// TearDown retires it rather than deleting it.
class StandardFieldsTest : public ::testing::Test {
protected:
  void TearDown() override { mXSystem->retire(); }

  // Lets the XSystem fill a field name cache, then copies the names in cache order, so an expected
  // list must match that order as well as its contents.
  std::vector<std::string> listed() {
    KVL_FieldNameCache cache(nullptr);
    mXSystem->cache(&cache);
    std::vector<std::string> names;
    for (int i = 0; i < cache.getCount(); ++i) names.push_back(cache.getName(i));
    return names;
  }

  // Never connected or authenticated, so every field in the table answers as it does before
  // authentication.
  KVL_XSystem* mXSystem = new KVL_XSystem();
};

// What a read of the field answers: a value of its type, or a status.
struct StandardFieldRow {
  const char* name;
  const char* type;
  const char* value;  // booleans "1"/"0", ints in decimal, texts as they are
  // When nonzero, the test compares neither value nor length, so those columns are ignored for
  // such rows.
  int status;         // of the value and the length reads; 0 when they succeed
  // Booleans report 1 and strings their text length, e.g. "ANONYMOUS" gives 9 and "default" gives
  // 7.
  int64_t length;
};

// Rows are checked one by one in the same XSystem, so a row only passes if the reads before it
// changed nothing.
const StandardFieldRow kStandardFieldRows[] = {
    {".xsystem.auth.SASLmechanism.list.ANONYMOUS", kXamMimeBoolean, "1", 0, 1},
    {".xsystem.auth.SASLmechanism.list.PLAIN", kXamMimeBoolean, "1", 0, 1},
    {".xsystem.auth.SASLmechanism.list.CRAM-MD5", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.auth.SASLmechanism.list", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.auth.SASLmechanism.list.PLAINER", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.auth.SASLmechanism.default", kXamMimeString, "ANONYMOUS", 0, 9},
    // Nobody is authorised for anything before authentication.
    {".xsystem.auth.granule.list.read", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.auth.granule.list.no-such-granule", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.auth.expiration", kXamMimeInt, "-1", 0, 8},
    {".xsystem.access", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.access.policy.list", kXamMimeString, nullptr, 1013, 0},
    {".xsystem.job.commit.supported", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.job.list.xam.job.query", kXamMimeBoolean, "1", 0, 1},
    {".xsystem.job.list.xam.job.other", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.job.list", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.job.xam.job.query.continuance.supported", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.job.xam.job.query.level2.supported", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.job.xam.job.query.level1.supported", kXamMimeBoolean, "1", 0, 1},
    {".xsystem.deletion.autodelete", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.deletion.shred", kXamMimeBoolean, "0", 0, 1},
    {".xsystem.management.policy.default", kXamMimeString, "default", 0, 7},
    {".xsystem.management.policy.list.default", kXamMimeString, "default", 0, 7},
    {".xsystem.management.policy.list.other", kXamMimeString, "default", 0, 7},
    {".xsystem.retention.duration.policy.list.gold", kXamMimeString, "gold", 0, 4},
    {".xsystem.retention.duration.policy.list.", kXamMimeString, "", 0, 0},
    // The bare list name names no policy.
    {".xsystem.retention.duration.policy.list", kXamMimeString, nullptr, 1013, 0},
    {".xsystem.deletion.autodelete.policy.list.p", kXamMimeString, nullptr, 1013, 0},
    {".xsystem.deletion.shred.policy.list.p", kXamMimeString, nullptr, 1013, 0},
    {".xsystem.storage.policy.list.p", kXamMimeString, nullptr, 1013, 0},
    {".xsystem.retention.enabled.policy.list", kXamMimeString, nullptr, 1013, 0},
};

// Reads the field through the getter of the row's type and renders it as text; vimStatusOf turns a
// thrown status into the returned int, leaving value empty when the getter throws.
std::string standardValueOf(VIM_Interface* object, const StandardFieldRow& row, int* status) {
  std::string value;
  *status = vimStatusOf([&] {
    // Types are compared by pointer, so rows must use the kXamMime constants themselves, not equal
    // text.
    if (row.type == kXamMimeBoolean) {
      bool flag = false;
      object->getBoolean(row.name, &flag);
      value = flag ? "1" : "0";
    } else if (row.type == kXamMimeInt) {
      int64_t number = 0;
      object->getInt(row.name, &number);
      value = std::to_string(number);
    } else {
      char text[VIM_Interface::kTextSize];
      // Filling the buffer with 'x' means a read that writes nothing cannot pass as the empty
      // string, which the ".list." row expects.
      std::memset(text, 'x', sizeof(text));
      object->getString(row.name, text);
      value = text;
    }
  });
  return value;
}

// For every row: reported type, value and status, length and status, binding flag false, read-only
// flag true.
TEST_F(StandardFieldsTest, EveryFieldHasItsTypeValueAndLength) {
  for (const StandardFieldRow& row : kStandardFieldRows) {
    SCOPED_TRACE(row.name);
    // Zeroed so a getFieldType that writes nothing yields "" and fails the comparison.
    char type[VIM_Interface::kTextSize] = {};
    mXSystem->getFieldType(row.name, type);
    EXPECT_STREQ(row.type, type);
    // Starts at -1 so a missing status assignment cannot pass as success.
    int status = -1;
    const std::string value = standardValueOf(mXSystem, row, &status);
    EXPECT_EQ(row.status, status);
    if (row.status == 0) {
      EXPECT_EQ(row.value, value);
    }
    int64_t length = -1;
    EXPECT_EQ(row.status, vimStatusOf([&] { mXSystem->getFieldLength(row.name, &length); }));
    if (row.status == 0) {
      EXPECT_EQ(row.length, length);
    }
    // Starts true so an unwritten binding flag fails; after a passing binding check it is false,
    // so the read-only check also catches an unwritten flag.
    bool flag = true;
    mXSystem->getFieldBinding(row.name, &flag);
    EXPECT_FALSE(flag);
    mXSystem->getFieldReadOnly(row.name, &flag);
    EXPECT_TRUE(flag);
  }
}

// Read-only everywhere: every setter and create is refused, a getter of
// another type finds nothing, a delete is no operation of a computed field.
TEST_F(StandardFieldsTest, FieldsAreReadOnlyAndOfOneType) {
  // An int field: setters and creates of any type get 1014.
  const char* name = ".xsystem.auth.expiration";
  EXPECT_EQ(1014, vimStatusOf([&] { mXSystem->setInt(name, 5); }));
  EXPECT_EQ(1014, vimStatusOf([&] { mXSystem->createInt(name, false, 5); }));
  EXPECT_EQ(1014, vimStatusOf([&] { mXSystem->setString(name, "x"); }));
  EXPECT_EQ(1014, vimStatusOf([&] { mXSystem->setFieldReadOnlyState(name, false); }));
  // Setting read-only to true asks for what already holds and is accepted, while false is refused
  // above.
  EXPECT_EQ(0, vimStatusOf([&] { mXSystem->setFieldReadOnlyState(name, true); }));
  // A delete of the computed name answers 1005.
  EXPECT_EQ(1005, vimStatusOf([&] { mXSystem->deleteField(name); }));
  bool flag = false;
  // Reading an int field as boolean or string, a string field as datetime, or a boolean field as
  // int answers 1013.
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->getBoolean(name, &flag); }));
  char text[VIM_Interface::kTextSize] = {};
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->getString(name, text); }));
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->getDatetime(".xsystem.auth.SASLmechanism.default", text); }));
  int64_t number = 0;
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->getInt(".xsystem.access", &number); }));
}

// A computed name shadows a stored field: the create goes to the setter.
TEST_F(StandardFieldsTest, AComputedNameCannotBeStored) {
  // The create is refused like a setter, and the computed value still reads back unchanged
  // afterwards.
  EXPECT_EQ(1014, vimStatusOf([&] { mXSystem->createString(".xsystem.auth.SASLmechanism.default", false, "x"); }));
  char text[VIM_Interface::kTextSize] = {};
  mXSystem->getString(".xsystem.auth.SASLmechanism.default", text);
  EXPECT_STREQ("ANONYMOUS", text);
}

TEST_F(StandardFieldsTest, BeforeAuthenticationOnlyTheSASLNamesAreListed) {
  // The whole listing is exactly these three names in this order; false SASL entries, granules,
  // jobs and policies are not listed.
  const std::vector<std::string> expected = {".xsystem.auth.SASLmechanism.list.ANONYMOUS",
                                             ".xsystem.auth.SASLmechanism.list.PLAIN",
                                             ".xsystem.auth.SASLmechanism.default"};
  EXPECT_EQ(expected, listed());
}

}  // namespace
