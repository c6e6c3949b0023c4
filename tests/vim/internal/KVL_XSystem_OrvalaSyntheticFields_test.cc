// The XSystem's vendor computed fields on an XSystem that is not connected:
// global options read and set, pool options and pool-based fields refused
// without a pool, the read-only answers, types, and the listing.
#include "KVL_XSystem_OrvalaSyntheticFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KQAPI_Access.h"
#include "KVL_FieldNameCache.h"
#include "KVL_XSystem.h"
#include "VIM_MimeTypes.h"
#include "VIM_TestStatus.h"

namespace {

// Each test gets a fresh XSystem that never connects, so every pool-based field meets the no-pool
// case; the core's global retry count is read at construction and put back after the test.
class VendorFieldsTest : public ::testing::Test {
protected:
  void TearDown() override {
    // The retry count is a process-wide core option that the tests change, so it is restored to
    // the value captured in mRetries before the next test runs.
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", mRetries);
    // The XSystem is ended with retire rather than delete, as the deleters in the other tests also
    // do.
    mXSystem->retire();
  }

  // Initialised when the fixture is constructed, before any test body changes the option.
  const int mRetries = KQAPI_Access::KQPool_GetGlobalOption("retrycount");
  KVL_XSystem* mXSystem = new KVL_XSystem();
};

TEST_F(VendorFieldsTest, TypesAndReadOnlyStates) {
  const struct {
    const char* name;
    const char* type;
    bool readOnly;
  } rows[] = {
      {"kvlorvala.buffersize", kXamMimeInt, false},
      {"kvlorvala.retrycount", kXamMimeInt, false},
      {"kvlorvala.multicluster.query.clusters", kXamMimeInt, false},
      {"kvlorvala.enable.multicluster.failover", kXamMimeBoolean, false},
      {"kvlorvala.default.collision.avoidance", kXamMimeBoolean, false},
      {"kvlorvala.xam.vim.test.mode", kXamMimeBoolean, false},
      {"kvlorvala.embedded.data.maxsize", kXamMimeInt, true},
      {"kvlorvala.poolinfo.capacity", kXamMimeInt, true},
      {"kvlorvala.poolinfo.freeSpace", kXamMimeInt, true},
      {"kvlorvala.poolinfo.clusterID", kXamMimeString, true},
      {"kvlorvala.poolinfo.replicaAddress", kXamMimeString, true},
      {"kvlorvala.application.name", kXamMimeString, false},
      {"kvlorvala.application.version", kXamMimeString, false},
      {"kvlorvala.profile.xset", kXamMimeXUID, false},
      {".xsystem.log.level", kXamMimeInt, false},
      {".xsystem.log.verbosity", kXamMimeInt, false},
      {".xsystem.log.path", kXamMimeString, false},
  };
  // Every row must report its table type, the read-only state the table gives and no binding.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    char type[VIM_Interface::kTextSize] = {};
    mXSystem->getFieldType(row.name, type);
    EXPECT_STREQ(row.type, type);
    // The flag starts opposite to the expected answer, so a getter that leaves it untouched makes
    // the check fail.
    bool flag = !row.readOnly;
    mXSystem->getFieldReadOnly(row.name, &flag);
    EXPECT_EQ(row.readOnly, flag);
    // The same flag is reused; every vendor field must report binding as false.
    mXSystem->getFieldBinding(row.name, &flag);
    EXPECT_FALSE(flag);
  }
  // The table checks 17 names; the count pins the whole set at 36, so an added or dropped field
  // shows up here.
  EXPECT_EQ(36, KVL_XSystem_OrvalaSyntheticFields::kFieldCount);
}

// Before connecting, global options reach the core and pool options have
// nothing to reach.
TEST_F(VendorFieldsTest, GlobalOptionsWorkWithoutAPoolAndPoolOptionsDoNot) {
  // retrycount is a global option, so it is set without a pool, and the core's own value is read
  // back through KQAPI_Access.
  mXSystem->setInt("kvlorvala.retrycount", mRetries + 2);
  EXPECT_EQ(mRetries + 2, KQAPI_Access::KQPool_GetGlobalOption("retrycount"));
  int64_t value = 0;
  mXSystem->getInt("kvlorvala.retrycount", &value);
  EXPECT_EQ(mRetries + 2, value);
  // A create of a claimed name sets it.
  mXSystem->createInt("kvlorvala.retrycount", false, mRetries + 3);
  EXPECT_EQ(mRetries + 3, KQAPI_Access::KQPool_GetGlobalOption("retrycount"));
  // Only the low 32 bits reach the core.
  mXSystem->setInt("kvlorvala.retrycount", 0x700000004LL);
  EXPECT_EQ(4, KQAPI_Access::KQPool_GetGlobalOption("retrycount"));

  bool flag = false;
  // buffersize, collision avoidance and failover are pool options, so with no pool both the
  // getters and the setters answer 1013.
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->setInt("kvlorvala.buffersize", 8192); }));
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->getInt("kvlorvala.buffersize", &value); }));
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->getBoolean("kvlorvala.default.collision.avoidance", &flag); }));
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->setBoolean("kvlorvala.enable.multicluster.failover", true); }));
  char xuid[VIM_Interface::kXUIDSize] = {};
  // The profile XSet also needs a pool, so reading it fails the same way.
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->getXUID("kvlorvala.profile.xset", xuid); }));
}

// Which setter and getter each kind of field takes; a wrong type finds
// nothing (1013) or is read-only (1014) as the field's kind says.
TEST_F(VendorFieldsTest, SettersAndGettersOfTheWrongKind) {
  // Each row pairs a call with the status vimStatusOf should report; 0 means the call returned
  // normally.
  const struct {
    const char* label;
    int status;
    void (*call)(KVL_XSystem*);
  } rows[] = {
      {"maxsize reads", 0,
       [](KVL_XSystem* x) {
         // The read-only maxsize needs no pool and reads 102400.
         int64_t v = 0;
         x->getInt("kvlorvala.embedded.data.maxsize", &v);
         EXPECT_EQ(102400, v);
       }},
      {"maxsize set", 1014, [](KVL_XSystem* x) { x->setInt("kvlorvala.embedded.data.maxsize", 1); }},
      {"maxsize read-only kept", 0,
       [](KVL_XSystem* x) { x->setFieldReadOnlyState("kvlorvala.embedded.data.maxsize", true); }},
      {"maxsize made writable", 1014,
       [](KVL_XSystem* x) { x->setFieldReadOnlyState("kvlorvala.embedded.data.maxsize", false); }},
      {"int capacity set", 1013, [](KVL_XSystem* x) { x->setInt("kvlorvala.poolinfo.capacity", 1); }},
      {"string cluster id set", 1014, [](KVL_XSystem* x) { x->setString("kvlorvala.poolinfo.clusterID", "c"); }},
      {"string into an int option", 1014, [](KVL_XSystem* x) { x->setString("kvlorvala.retrycount", "1"); }},
      {"create string of an int option", 1014,
       [](KVL_XSystem* x) { x->createString("kvlorvala.retrycount", false, "1"); }},
      {"delete", 1005, [](KVL_XSystem* x) { x->deleteField("kvlorvala.retrycount"); }},
      {"boolean into an int option", 1013, [](KVL_XSystem* x) { x->setBoolean("kvlorvala.retrycount", true); }},
      {"int into a boolean option", 1013,
       [](KVL_XSystem* x) { x->setInt("kvlorvala.enable.multicluster.failover", 1); }},
      {"double", 1014, [](KVL_XSystem* x) { x->setDouble("kvlorvala.retrycount", 1.0); }},
      {"xuid into a string", 1014, [](KVL_XSystem* x) { x->setXUID("kvlorvala.application.name", "x"); }},
      {"string of an int", 1013,
       [](KVL_XSystem* x) {
         // Asking an int option for a string finds nothing (1013), while the string setter on the
         // same option is refused as read-only (1014).
         char text[VIM_Interface::kTextSize];
         x->getString("kvlorvala.retrycount", text);
       }},
      {"double of an int", 1013,
       [](KVL_XSystem* x) {
         // The double getter gives 1013 on an int option, unlike the double setter row, which
         // gives 1014.
         double v = 0;
         x->getDouble("kvlorvala.retrycount", &v);
       }},
      {"int of the profile", 1013,
       [](KVL_XSystem* x) {
         // The XUID-typed profile field read as an int finds nothing.
         int64_t v = 0;
         x->getInt("kvlorvala.profile.xset", &v);
       }},
  };
  // SCOPED_TRACE tags any failed check with the row's label.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.status, vimStatusOf([&] { row.call(mXSystem); }));
  }
}

TEST_F(VendorFieldsTest, ApplicationFieldsRegisterWithTheCore) {
  // Strings containing % must be stored literally, not treated as format strings.
  mXSystem->setString("kvlorvala.application.name", "vendor fields test 100%");
  mXSystem->setString("kvlorvala.application.version", "2.%s");
  char text[VIM_Interface::kTextSize] = {};
  mXSystem->getString("kvlorvala.application.name", text);
  EXPECT_STREQ("vendor fields test 100%", text);
  int64_t length = 0;
  // "2.%s" is four bytes long, so a length of 4 shows the text was kept as given and not expanded.
  mXSystem->getFieldLength("kvlorvala.application.version", &length);
  EXPECT_EQ(4, length);
  // A longer registered name is shown cut.
  mXSystem->setString("kvlorvala.application.name", std::string(511, 'n').c_str());
  mXSystem->getString("kvlorvala.application.name", text);
  EXPECT_EQ(std::string(KVL_XSystem_OrvalaSyntheticFields::kMaxApplicationTextBytes, 'n'), text);
}

TEST_F(VendorFieldsTest, TestModeIsTheCoresSwitch) {
  // The test does not depend on the switch's starting value: it flips whatever it reads, checks
  // the flip, and then restores the original.
  bool before = true;
  mXSystem->getBoolean("kvlorvala.xam.vim.test.mode", &before);
  mXSystem->setBoolean("kvlorvala.xam.vim.test.mode", !before);
  bool after = before;
  mXSystem->getBoolean("kvlorvala.xam.vim.test.mode", &after);
  EXPECT_EQ(!before, after);
  // The switch is the core's, so it outlives this XSystem and must be put back.
  mXSystem->setBoolean("kvlorvala.xam.vim.test.mode", before);
}

// The listing shows vendor names only once authenticated with a pool.
TEST_F(VendorFieldsTest, NothingIsListedBeforeAuthentication) {
  // A cache gathers only names that start with its prefix; an unconnected XSystem adds none,
  // either for the vendor prefix or for the log prefix.
  KVL_FieldNameCache cache("kvlorvala.");
  mXSystem->cache(&cache);
  EXPECT_EQ(0, cache.getCount());
  KVL_FieldNameCache logNames(".xsystem.log.");
  mXSystem->cache(&logNames);
  EXPECT_EQ(0, logNames.getCount());
}

}  // namespace
