// The XSystem's computed fields on a connected, authenticated XSystem, with
// a test cluster over TCP as the peer: the full listing, cluster time,
// granules, retention policies, pool options, pool information,
// capabilities, the profile XSet, and failures of the network reported as
// what they are.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KQAPI_Access.h"
#include "KVL_FieldNameCache.h"
#include "KVL_XSystem.h"
#include "KVL_XSystem_SyntheticFieldMap.h"
#include "KVL_XUID.h"
#include "VIM_TestStatus.h"
#include "testcluster/Rule.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

// This is the one profile the test cluster accepts; SetUp connects with it.
const char kOnClusterProfile[] = "carol";
const char kOnClusterSecret[] = "C4rolSecret";
// The cluster serves this text, and the capability fields read its elements and attributes; for
// example, compliance ebr="supported" is read as kvlorvala.capabilities.compliance.ebr.
const char kOnClusterCapabilities[] =
    "<capabilities><blobnaming supported-schemes=\"MD5 MG\"/><read allowed=\"true\"/><write allowed=\"true\"/><exist allowed=\"true\"/>"
    "<delete allowed=\"true\"/><clip-enumeration allowed=\"true\"/>"
    "<compliance ebr=\"supported\" retention-hold=\"supported\"/><retention-hold allowed=\"true\"/></capabilities>";
// 2023-11-14T22:13:20Z
constexpr int64_t kOnClusterTimeMillis = 1700000000000LL;

// The capacity is the only value that varies: 1<<40 by default and 0 in OnClusterUnreadTest; the
// other report values are fixed so the pool information tests can check them.
testcluster::ClusterConfig onClusterConfig(int64_t capacity) {
  testcluster::ClusterConfig config;
  config.clusterId = "synthetic-fields";
  config.name = "Synthetic fields cluster";
  config.report.metadataVersion = "1.0";
  config.report.clusterTimeMillis = kOnClusterTimeMillis;
  config.report.capacity = capacity;
  config.report.freeBytes = 1234567;
  config.profiles = {testcluster::Profile{kOnClusterProfile, kOnClusterSecret}};
  config.capabilities = kOnClusterCapabilities;
  // The two classes show up as the gold and silver retention policy names.
  config.retentionClasses = {{"gold", 60}, {"silver", 120}};
  return config;
}

struct OnClusterOwned {
  void operator()(KVL_XSystem* xsystem) const { xsystem->retire(); }
};

// An XSystem authenticated on its own test cluster; the core gives up a
// lost connection at once.
class OnClusterTest : public ::testing::Test {
protected:
  // The cluster is built in the initialiser list, so its config is in place before SetUp connects.
  explicit OnClusterTest(int64_t capacity = 1LL << 40) : mCluster(onClusterConfig(capacity)) {}

  void SetUp() override {
    // This is set before connecting; TearDown writes back the value captured in mRetries.
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", 0);
    // The profile name and secret travel as query parameters of the cluster's connection string.
    mXSystem->connect((mCluster.connectionString() + "?name=" + kOnClusterProfile + "&secret=" + kOnClusterSecret)
                          .c_str());
    ASSERT_TRUE(mXSystem->isAuthenticated());
  }
  void TearDown() override {
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", mRetries);
  }

  // Reads a string field into a zeroed buffer and returns it as a std::string.
  std::string text(const char* name) {
    char value[VIM_Interface::kTextSize] = {};
    mXSystem->getString(name, value);
    return value;
  }

  const int mRetries = KQAPI_Access::KQPool_GetGlobalOption("retrycount");
  testcluster::TestCluster mCluster;
  // Declared last, so it is destroyed first: the XSystem retires while the test cluster is still
  // up.
  std::unique_ptr<KVL_XSystem, OnClusterOwned> mXSystem{new KVL_XSystem()};
};

// The expected names come before the capability names, in the order of the sets.
std::vector<std::string> onClusterExpectedListing() {
  std::vector<std::string> names = {
      ".xsystem.auth.SASLmechanism.list.ANONYMOUS",
      ".xsystem.auth.SASLmechanism.list.PLAIN",
      ".xsystem.auth.SASLmechanism.default",
      ".xsystem.time",
  };
  // Each granule gets one name, including job-commit, which is listed even though this profile is
  // not granted it.
  for (const char* granule : {"read", "write-application", "write-system", "create", "delete", "job", "job-commit",
                              "hold", "retention-event"}) {
    names.push_back(std::string(".xsystem.auth.granule.list.") + granule);
  }
  for (const char* name : {".xsystem.job.list.xam.job.query", ".xsystem.auth.expiration", ".xsystem.access",
                           ".xsystem.job.commit.supported", ".xsystem.job.xam.job.query.continuance.supported",
                           ".xsystem.job.xam.job.query.level2.supported",
                           ".xsystem.job.xam.job.query.level1.supported", ".xsystem.deletion.autodelete",
                           ".xsystem.deletion.shred", ".xsystem.management.policy.default",
                           ".xsystem.management.policy.list.default",
                           ".xsystem.retention.duration.policy.list.gold",
                           ".xsystem.retention.duration.policy.list.silver",
                           // the vendor set
                           "kvlorvala.buffersize", "kvlorvala.timeout", "kvlorvala.retrycount", "kvlorvala.retrysleep",
                           "kvlorvala.maxconnections", "kvlorvala.enable.multicluster.failover",
                           "kvlorvala.default.collision.avoidance", "kvlorvala.prefetch.size",
                           "kvlorvala.cluster.non.avail.time", "kvlorvala.probe.limit",
                           "kvlorvala.embedded.data.threshold", "kvlorvala.embedded.data.maxsize",
                           "kvlorvala.open.strategy"}) {
    names.push_back(name);
  }
  // This adds 5 operations × 2 kinds = 10 names: all the strategy names first, then all the
  // clusters names.
  for (const char* kind : {"strategy", "clusters"}) {
    for (const char* operation : {"read", "write", "delete", "exists", "query"}) {
      names.push_back(std::string("kvlorvala.multicluster.") + operation + "." + kind);
    }
  }
  for (const char* name : {".xsystem.log.level", ".xsystem.log.verbosity", ".xsystem.log.path",
                           "kvlorvala.poolinfo.capacity", "kvlorvala.poolinfo.freeSpace", "kvlorvala.poolinfo.clusterID",
                           "kvlorvala.poolinfo.clusterName", "kvlorvala.poolinfo.version",
                           "kvlorvala.poolinfo.replicaAddress", "kvlorvala.application.name"}) {
    names.push_back(name);
  }
  return names;
}

// The computed names of an authenticated XSystem, in the sets' order; the
// capability names close the list. The test mode, the application's name
// and version and the profile XSet are listed only when set (here only the
// name is).
TEST_F(OnClusterTest, AnAuthenticatedXSystemListsEveryComputedName) {
  // A non-empty application name is registered while the version is registered empty, so only
  // kvlorvala.application.name is in the expected listing.
  KQAPI_Access::KQPool_RegisterApplicationName("synthetic fields test");
  KQAPI_Access::KQPool_RegisterApplicationVersion("");
  // A cache with a null prefix takes every name the map offers.
  KVL_XSystem_SyntheticFieldMap map(mXSystem.get());
  KVL_FieldNameCache cache(nullptr);
  map.cache(&cache);
  std::vector<std::string> listed;
  for (int i = 0; i < cache.getCount(); ++i) listed.push_back(cache.getName(i));
  const std::vector<std::string> expected = onClusterExpectedListing();
  // The extra 30 names are the capability fields, matching the count pinned in the capability
  // fields test.
  ASSERT_EQ(expected.size() + 30, listed.size());
  EXPECT_EQ(expected, std::vector<std::string>(listed.begin(), listed.begin() + expected.size()));
  EXPECT_EQ("kvlorvala.capabilities.blobnaming.supported-schemes", listed[expected.size()]);
  EXPECT_EQ("kvlorvala.capabilities.write.pools", listed.back());
}

TEST_F(OnClusterTest, TimeGranulesAndPolicies) {
  char value[VIM_Interface::kTextSize] = {};
  // The time comes from clusterTimeMillis; "2023-11-14T22:13:20.000Z" is 24 characters, matching
  // the reported length.
  mXSystem->getDatetime(".xsystem.time", value);
  EXPECT_STREQ("2023-11-14T22:13:20.000Z", value);
  int64_t length = 0;
  mXSystem->getFieldLength(".xsystem.time", &length);
  EXPECT_EQ(24, length);

  const struct {
    const char* granule;
    int64_t bit;
  } rows[] = {
      {"read", KVL_XSystem::kGranuleRead},
      {"write-application", KVL_XSystem::kGranuleWriteApplication},
      {"write-system", KVL_XSystem::kGranuleWriteSystem},
      {"create", KVL_XSystem::kGranuleCreate},
      {"delete", KVL_XSystem::kGranuleDelete},
      {"job", KVL_XSystem::kGranuleJob},
      {"job-commit", KVL_XSystem::kGranuleJobCommit},
      {"hold", KVL_XSystem::kGranuleHold},
      {"retention-event", KVL_XSystem::kGranuleRetentionEvent},
  };
  // Each granule field must agree with isAuthorizedFor for its bit.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.granule);
    bool granted = false;
    mXSystem->getBoolean((std::string(".xsystem.auth.granule.list.") + row.granule).c_str(), &granted);
    EXPECT_EQ(mXSystem->isAuthorizedFor(row.bit), granted);
  }
  // The cluster grants this profile read but not job-commit.
  bool granted = false;
  mXSystem->getBoolean(".xsystem.auth.granule.list.read", &granted);
  EXPECT_TRUE(granted);
  mXSystem->getBoolean(".xsystem.auth.granule.list.job-commit", &granted);
  EXPECT_FALSE(granted);
  // A retention policy list field reads back as the class name itself.
  EXPECT_EQ("silver", text(".xsystem.retention.duration.policy.list.silver"));
}

TEST_F(OnClusterTest, PoolOptionsAreReadAndSet) {
  // Pool options go to the pool returned by getPool, and are checked there directly.
  KQPool* pool = mXSystem->getPool();
  // Only the low 32 bits reach the core.
  EXPECT_EQ(0, vimStatusOf([&] { mXSystem->setInt("kvlorvala.buffersize", 0x700004000LL); }));
  EXPECT_EQ(0x4000, KQAPI_Access::KQPool_GetIntOption(pool, "buffersize"));
  int64_t number = 0;
  mXSystem->getInt("kvlorvala.buffersize", &number);
  EXPECT_EQ(0x4000, number);
  // The sequence true, false, true flips the option both ways; the boolean field maps to the
  // core's int option collisionavoidance as 1 or 0.
  for (bool value : {true, false, true}) {
    EXPECT_EQ(0, vimStatusOf([&] { mXSystem->setBoolean("kvlorvala.default.collision.avoidance", value); }));
    EXPECT_EQ(value ? 1 : 0, KQAPI_Access::KQPool_GetIntOption(pool, "collisionavoidance"));
    bool read = !value;
    mXSystem->getBoolean("kvlorvala.default.collision.avoidance", &read);
    EXPECT_EQ(value, read);
  }
}

TEST_F(OnClusterTest, PoolInformationIsReadOnly) {
  int64_t number = 0;
  // Capacity and free space come back as set in onClusterConfig.
  mXSystem->getInt("kvlorvala.poolinfo.capacity", &number);
  EXPECT_EQ(1LL << 40, number);
  mXSystem->getInt("kvlorvala.poolinfo.freeSpace", &number);
  EXPECT_EQ(1234567, number);
  EXPECT_EQ("synthetic-fields", text("kvlorvala.poolinfo.clusterID"));
  EXPECT_EQ("Synthetic fields cluster", text("kvlorvala.poolinfo.clusterName"));
  EXPECT_EQ("3.1", text("kvlorvala.poolinfo.version"));
  EXPECT_EQ("", text("kvlorvala.poolinfo.replicaAddress"));
  int64_t length = 0;
  mXSystem->getFieldLength("kvlorvala.poolinfo.clusterID", &length);
  // "synthetic-fields" is 16 characters long.
  EXPECT_EQ(16, length);
  // Pool information fields refuse writes, with 1013 for the int and 1014 for the string, just as
  // on an unconnected XSystem.
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->setInt("kvlorvala.poolinfo.capacity", 1); }));
  EXPECT_EQ(1014, vimStatusOf([&] { mXSystem->setString("kvlorvala.poolinfo.clusterID", "other"); }));
}

TEST_F(OnClusterTest, CapabilitiesFoundAndNotFound) {
  EXPECT_EQ("true", text("kvlorvala.capabilities.read.allowed"));
  EXPECT_EQ("supported", text("kvlorvala.capabilities.compliance.ebr"));
  // Elements absent from the capabilities text read as KQ_ATTR_NOT_FOUND rather than failing.
  EXPECT_EQ("KQ_ATTR_NOT_FOUND", text("kvlorvala.capabilities.monitor.allowed"));
  EXPECT_EQ("KQ_ATTR_NOT_FOUND", text("kvlorvala.capabilities.poolmappings.profiles"));
}

TEST_F(OnClusterTest, APoolWithoutProfileXSetHasNone) {
  char xuid[VIM_Interface::kXUIDSize] = {};
  // No profile XSet is configured, so the read finds nothing, while the length is still reported.
  EXPECT_EQ(1013, vimStatusOf([&] { mXSystem->getXUID("kvlorvala.profile.xset", xuid); }));
  int64_t length = 0;
  mXSystem->getFieldLength("kvlorvala.profile.xset", &length);
  EXPECT_EQ(80, length);
}

// The profile XSet is set from an XUID, or from a clip id given in its
// place, and read back as the XUID of the clip id; bytes that are neither
// are no profile the pool could take (1032).
TEST_F(OnClusterTest, TheProfileXSetIsSetAndReadBack) {
  const char clipID[] = "4F2R8S0VKLQ0Ae2L3N4UE9RB2GHG41B7UJ2A0Q0F3N5QR4E8PJ1";
  char fromClip[KVL_XUID::kXUIDSize];
  // fromClip holds the XUID form of the clip id; plain holds the clip id's own bytes in a zeroed
  // buffer of XUID size.
  KVL_XUID(clipID, true).getXUID(fromClip);
  char plain[VIM_Interface::kXUIDSize] = {};
  std::memcpy(plain, clipID, sizeof(clipID));
  // Both forms must read back as the XUID form.
  for (const char* given : {static_cast<const char*>(fromClip), static_cast<const char*>(plain)}) {
    ASSERT_EQ(0, vimStatusOf([&] { mXSystem->setXUID("kvlorvala.profile.xset", given); }));
    char read[VIM_Interface::kXUIDSize] = {};
    mXSystem->getXUID("kvlorvala.profile.xset", read);
    EXPECT_EQ(0, std::memcmp(fromClip, read, sizeof(read)));
  }
  // Once the profile XSet is set, it is listed: exactly one name under kvlorvala.profile.
  KVL_XSystem_SyntheticFieldMap map(mXSystem.get());
  KVL_FieldNameCache cache("kvlorvala.profile.");
  map.cache(&cache);
  EXPECT_EQ(1, cache.getCount());
  char unterminated[VIM_Interface::kXUIDSize];
  // Filled with 'e' and never terminated, so the bytes are neither an XUID nor a clip id.
  std::memset(unterminated, 'e', sizeof(unterminated));
  EXPECT_EQ(1032, vimStatusOf([&] { mXSystem->setXUID("kvlorvala.profile.xset", unterminated); }));
}

// A cluster that reports no capacity counts as not yet read: every
// capability read asks it again, so the read meets the network.
class OnClusterUnreadTest : public OnClusterTest {
protected:
  // A capacity of 0 makes the cluster's report count as not yet read.
  OnClusterUnreadTest() : OnClusterTest(0) {}
};

// A lost connection is no absent capability or profile: the failure is
// reported as it is.
TEST_F(OnClusterUnreadTest, ALostConnectionIsReportedAsIs) {
  // While the connection works, the capability reads normally.
  EXPECT_EQ("true", text("kvlorvala.capabilities.read.allowed"));
  // From here on, the cluster closes the connection on every pool client and application profile
  // message.
  mCluster.addRule(testcluster::Rule::on(testcluster::kMsgPoolClient, testcluster::kAny).always().close());
  mCluster.addRule(testcluster::Rule::on(testcluster::kMsgAppProfile, testcluster::kAny).always().close());
  char value[VIM_Interface::kTextSize] = {};
  const int capability = vimStatusOf([&] { mXSystem->getString("kvlorvala.capabilities.read.allowed", value); });
  // A negative status means the network failure came through, rather than KQ_ATTR_NOT_FOUND or
  // 1013.
  EXPECT_LT(capability, 0) << value;
  char xuid[VIM_Interface::kXUIDSize] = {};
  EXPECT_LT(vimStatusOf([&] { mXSystem->getXUID("kvlorvala.profile.xset", xuid); }), 0);
}

}  // namespace
