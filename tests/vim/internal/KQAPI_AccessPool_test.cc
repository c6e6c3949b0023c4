/*
 * Tests the pool calls of KQAPI_Access against an embedded cluster whose name and known profile
 * come from environment variables. The fixture sets those variables for the life of each test, and
 * every test opens its pool by name and closes it. vimStatusOf turns a failing call into its VIM
 * status, and LogCapture checks the Start and End lines each call writes. The calls covered are
 * opening, authenticating, pool information, capabilities, cluster time, global and per-pool
 * options, and the registered application name and version.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KQAPI_Access.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "VIMOrvalaException.h"
#include "VIM_Exception.h"
#include "VIM_Intercept_Router.h"
#include "VIM_TestStatus.h"

namespace {

const char kPoolTestProfile[] = "vimuser";
// The profile list below pairs these as "profile:secret", and the credentialed connection string
// carries them as name and secret.
const char kPoolTestSecret[] = "S3cr3tXYZ";

// An embedded cluster of its own name, which knows the test's profile.
class KQAPIAccessPoolTest : public ::testing::Test {
 protected:
  // The members are declared in the same order as these initializers, so mName is set before the
  // environment guards use the same name.
  explicit KQAPIAccessPoolTest(const char* clusterName = "kqapi-pool")
      : mName(clusterName),
        mClusterName("QDN_CLUSTER_NAME", clusterName),
        mProfiles("QDN_CLUSTER_PROFILES", (std::string(kPoolTestProfile) + ":" + kPoolTestSecret).c_str()) {}

  // For example, withCredentials("<s>") gives "kqapi-pool?name=vimuser,secret=<s>".
  std::string withCredentials(const char* secret) const {
    return mName + "?name=" + kPoolTestProfile + ",secret=" + secret;
  }

  const std::string mName;
  testsupport::ScopedEnv mClusterName;
  testsupport::ScopedEnv mProfiles;
};

TEST_F(KQAPIAccessPoolTest, OpenIsForAXamCaller) {
  // The bare name and the credentialed form must both open a pool marked as a Xam caller.
  for (const std::string& connection : {mName, withCredentials(kPoolTestSecret)}) {
    SCOPED_TRACE(connection);
    KQPool* pool = KQAPI_Access::KQPool_Open(connection.c_str());
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(1, pool->isXam());
    KQAPI_Access::KQPool_Close(pool);
  }
}

TEST_F(KQAPIAccessPoolTest, FailedOpenIsConverted) {
  // A null and an empty connection string both become status 1003, which the query tests name as
  // the invalid-parameter status.
  EXPECT_EQ(1003, vimStatusOf([] { KQAPI_Access::KQPool_Open(nullptr); }));
  EXPECT_EQ(1003, vimStatusOf([] { KQAPI_Access::KQPool_Open(""); }));
}

// Every line of every writer, the core's included, at every level.
TEST_F(KQAPIAccessPoolTest, LinesOfAPoolOpenHoldNoSecret) {
  const std::string connection = withCredentials(kPoolTestSecret);
  LogCapture capture;
  KQPool* pool = KQAPI_Access::KQPool_Open(connection.c_str());
  KQAPI_Access::KQPool_Authenticate(pool, kPoolTestProfile, kPoolTestSecret);
  KQAPI_Access::KQPool_Close(pool);
  capture.stop();
  EXPECT_FALSE(capture.all().empty());
  // The secret appears in no captured line, although it went to both Open and Authenticate.
  EXPECT_FALSE(capture.contains(kPoolTestSecret));
  const auto starts = capture.startingWith("[KQAPI_Access] Start KQPool_Open(");
  ASSERT_EQ(1u, starts.size());
  // The Open start line keeps the profile name and masks only the secret value, as "****".
  EXPECT_EQ("[KQAPI_Access] Start KQPool_Open(\"" + mName + "?name=" + kPoolTestProfile + ",secret=****\")",
            starts[0]);
}

// The core leaves the last error alone when a login succeeds: an earlier
// failure of the same thread must not read as this login's.
TEST_F(KQAPIAccessPoolTest, GoodLoginAfterAFailedCallSucceeds) {
  KQPool* pool = KQAPI_Access::KQPool_Open(mName.c_str());
  // This failed option read leaves a nonzero last error on the thread before the login.
  EXPECT_NE(0, vimStatusOf([&] { KQAPI_Access::KQPool_GetIntOption(pool, "no-such-option"); }));
  EXPECT_EQ(0, vimStatusOf([&] { KQAPI_Access::KQPool_Authenticate(pool, kPoolTestProfile, kPoolTestSecret); }));
  // A nonzero last error is set directly, so the second login must report 0 and not this value.
  VIM_Intercept_Router::KQPool_SetLastError(-10153);
  EXPECT_EQ(0, vimStatusOf([&] { KQAPI_Access::KQPool_Authenticate(pool, kPoolTestProfile, kPoolTestSecret); }));
  KQAPI_Access::KQPool_Close(pool);
}

TEST_F(KQAPIAccessPoolTest, PoolInformationOfTheEmbeddedCluster) {
  KQPool* pool = KQAPI_Access::KQPool_Open(mName.c_str());
  KQPoolInfo info;
  // Filling with 'x' exposes any field the call did not write; version is set to 42 and must stay
  // 42.
  std::memset(&info, 'x', sizeof(info));
  info.version = 42;
  KQAPI_Access::KQPool_GetPoolInfoStructure(pool, &info);
  EXPECT_EQ(42, info.version);
  EXPECT_EQ("qdn-" + mName, info.clusterID);
  EXPECT_EQ("Embedded cluster " + mName, info.clusterName);
  // The version text must end inside its own field.
  EXPECT_LT(std::strlen(info.clusterVersion), sizeof(info.clusterVersion));
  EXPECT_STREQ("", info.replicaAddresses);
  EXPECT_EQ(-10019, vimStatusOf([&] { KQAPI_Access::KQPool_GetPoolInfoStructure(nullptr, &info); }));
  EXPECT_EQ(1003, vimStatusOf([&] { KQAPI_Access::KQPool_GetPoolInfoStructure(pool, nullptr); }));
  KQAPI_Access::KQPool_Close(pool);
}

// The name is cut to its field; an id that does not fit would name another
// cluster, so the record is refused and left as it was.
TEST(KQAPIAccessPoolInfoTest, LongClusterNamesAreCutOrRefused) {
  const struct {
    size_t nameLength;
    int status;
  } rows[] = {{110, 0}, {111, 0}, {120, 0}, {123, 0}, {124, -10026}, {125, -10026}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.nameLength);
    // "kqapi-" is 6 characters, so the whole name is exactly nameLength long.
    const std::string name = "kqapi-" + std::string(row.nameLength - 6, 'n');
    testsupport::ScopedEnv clusterName("QDN_CLUSTER_NAME", name.c_str());
    KQPool* pool = KQAPI_Access::KQPool_Open(name.c_str());
    KQPoolInfo info;
    std::memset(&info, 'x', sizeof(info));
    EXPECT_EQ(row.status, vimStatusOf([&] { KQAPI_Access::KQPool_GetPoolInfoStructure(pool, &info); }));
    if (row.status == 0) {
      EXPECT_EQ("qdn-" + name, info.clusterID);
      EXPECT_EQ(("Embedded cluster " + name).substr(0, KQPoolInfo::kPoolInfoTextSize - 1), info.clusterName);
    } else {
      // The first bytes are still 'x', which shows the refused record was not written at all.
      EXPECT_EQ('x', info.clusterID[0]);
      EXPECT_EQ('x', info.clusterName[0]);
    }
    KQAPI_Access::KQPool_Close(pool);
  }
}

TEST_F(KQAPIAccessPoolTest, CapabilityIsFoundOrFieldNotFound) {
  KQPool* pool = KQAPI_Access::KQPool_Open(mName.c_str());
  KQStringBuffer compliance(KQAPI_Access::sCapability_KQ_COMPLIANCE);
  KQStringBuffer ebr(KQAPI_Access::sCapability_ATTR_KQ_EVENT_BASED_RETENTION);
  KQStringBuffer value;
  KQAPI_Access::KQPool_GetCapability(pool, compliance, ebr, value);
  EXPECT_STREQ("supported", value.toStringConst());
  KQStringBuffer missing("no-such-attribute");
  // An attribute that is not found in the capability becomes status 1013.
  EXPECT_EQ(1013, vimStatusOf([&] { KQAPI_Access::KQPool_GetCapability(pool, compliance, missing, value); }));
  KQAPI_Access::KQPool_Close(pool);
}

TEST_F(KQAPIAccessPoolTest, ClusterTimeIsText) {
  KQPool* pool = KQAPI_Access::KQPool_Open(mName.c_str());
  char buffer[512] = {};
  // The length goes in as the buffer size and comes back as the text length plus its terminator.
  int length = sizeof(buffer);
  KQAPI_Access::KQPool_GetClusterTime(pool, buffer, &length);
  EXPECT_GT(std::strlen(buffer), 0u);
  EXPECT_EQ(static_cast<int>(std::strlen(buffer)) + 1, length);
  // No length means no buffer size: refused, nothing read through it.
  EXPECT_EQ(1003, vimStatusOf([&] { KQAPI_Access::KQPool_GetClusterTime(pool, buffer, nullptr); }));
  KQAPI_Access::KQPool_Close(pool);
}

TEST_F(KQAPIAccessPoolTest, OptionsRoundTrip) {
  // retrycount is a global option, so it is put back afterwards to keep other tests unchanged.
  const int retries = KQAPI_Access::KQPool_GetGlobalOption("retrycount");
  KQAPI_Access::KQPool_SetGlobalOption("retrycount", retries + 1);
  EXPECT_EQ(retries + 1, KQAPI_Access::KQPool_GetGlobalOption("retrycount"));
  KQAPI_Access::KQPool_SetGlobalOption("retrycount", retries);
  EXPECT_NE(0, vimStatusOf([] { KQAPI_Access::KQPool_GetGlobalOption("no-such-option"); }));

  KQPool* pool = KQAPI_Access::KQPool_Open(mName.c_str());
  KQAPI_Access::KQPool_SetIntOption(pool, "buffersize", 8192);
  EXPECT_EQ(8192, KQAPI_Access::KQPool_GetIntOption(pool, "buffersize"));
  KQAPI_Access::KQPool_Close(pool);
}

TEST(KQAPIAccessApplicationTest, NameAndVersionRoundTrip) {
  // '%' and "%s" must come back as written, which shows the text is never treated as a format.
  KQAPI_Access::KQPool_RegisterApplicationName("kqapi test 100%");
  KQAPI_Access::KQPool_RegisterApplicationVersion("1.2%s");
  KQStringBuffer name;
  KQStringBuffer version;
  KQAPI_Access::KQPool_GetRegisteredApplicationName(name);
  KQAPI_Access::KQPool_GetRegisteredApplicationVersion(version);
  EXPECT_STREQ("kqapi test 100%", name.toStringConst());
  EXPECT_STREQ("1.2%s", version.toStringConst());
}

// A few representative rows; a caller's free text (the application name) is
// quoted as it is, '%' and all.
TEST(KQAPIAccessLinesTest, StartAndEndLinesOfPoolRows) {
  const struct {
    // These lambdas capture nothing, so each one converts to a plain function pointer.
    void (*call)();
    const char* start;
    const char* end;
  } rows[] = {
      {[] { KQAPI_Access::KQPool_GetGlobalOption("retrycount"); },
       "[KQAPI_Access] Start KQPool_GetGlobalOption(\"retrycount\")", "[KQAPI_Access] End KQPool_GetGlobalOption"},
      {[] { KQAPI_Access::KQPool_RegisterApplicationName("50%% off"); },
       "[KQAPI_Access] Start KQPool_RegisterApplicationName(\"50%% off\")",
       "[KQAPI_Access] End KQPool_RegisterApplicationName"},
      {[] {
         KQStringBuffer name;
         KQAPI_Access::KQPool_GetRegisteredApplicationVersion(name);
       },
       "[KQAPI_Access] Start KQPool_GetRegisteredApplicationVersion(-)",
       "[KQAPI_Access] End KQPool_GetRegisteredApplicationVersion"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.start);
    // Only API lines at LOG level are captured, so exactly one Start and one End line are expected
    // for each row.
    LogCapture capture(KQLogging::LEVEL_LOG, KQLogging::API);
    row.call();
    capture.stop();
    const auto lines = capture.startingWith("[KQAPI_Access] ");
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(row.start, lines[0]);
    EXPECT_EQ(row.end, lines[1]);
  }
}

}  // namespace
