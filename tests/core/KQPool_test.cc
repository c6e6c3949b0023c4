// Pools opened on the test cluster on loopback and on the embedded cluster:
// the open for XAM use by what the clusters report and the profile they
// use, authentication, the compliance values by capability document, the
// settings, the profile metadata, the retention classes and the profile
// clip through the pool, closing while in use and while being destroyed,
// and a connection string's secret kept out of traces and the log.
#include "KQPool.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BlobStreamSupport.h"
#include "CloudTestSupport.h"
#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "ClipTestSupport.h"
#include "ClusterTestSupport.h"
#include "EmbeddedTraffic.h"
#include "FakeClock.h"
#include "KQClipGuid.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQMemStream.h"
#include "KQRetentionClass.h"
#include "KQRetentionClassContext.h"
#include "KQStreams.h"
#include "KQTag.h"
#include "KQTime.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "TransactionTestSupport.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/TestCluster.h"
#include "testcluster/TrafficCounts.h"

namespace {

using clustertest::lastTraceOf;
using clustertest::messageOf;
using clustertest::traceOf;
using testcluster::ClusterConfig;
using testcluster::TestCluster;

// The profile secret used in the cluster profile tables and the connection strings; the secrets
// test searches traces and the debug log for this exact text, so nothing else in them may contain
// it.
const char kSecret[] = "Sup3rSecretValue";

using cliptest::OpenPool;
using cliptest::openPool;

// The nine compliance values, in the order they are read.
std::vector<KQLong> complianceOf(const KQPool& pool) {
  // Reads the nine getters in one fixed order (fixed minimum, fixed maximum, variable minimum,
  // variable maximum, default, event-based retention, hold supported, hold allowed, min-max), so
  // every expected vector in this file follows the same order and a whole set compares at once.
  return {pool.getFixedRetentionMinimum(),    pool.getFixedRetentionMaximum(), pool.getVariableRetentionMinimum(),
          pool.getVariableRetentionMaximum(), pool.getRetentionDefault(),      pool.getEventBasedRetentionSupported(),
          pool.getRetentionHoldSupported(),   pool.getRetentionHoldAllowed(),  pool.getMinMaxSupported()};
}

// What a pool reports when no capability supplies a value: minima 0, maxima -1, default -2 and
// each support flag 0. Tests expect it before initializeComplianceValues is called, and after it
// reads a document that sets nothing.
const std::vector<KQLong> kNoComplianceValues = {0, -1, 0, -1, -2, 0, 0, 0, 0};

// Fixture on CloudSettingsTest whose helpers build a cluster configuration and find the string a
// pool connects with.
class PoolTest : public clustertest::CloudSettingsTest {
protected:
  // A default configuration changed only in the capabilities document the cluster serves, so
  // compliance and capability cases differ in that document alone.
  static ClusterConfig withCapabilities(const std::string& document) {
    ClusterConfig config;
    config.capabilities = document;
    return config;
  }
  // A connection string here is the first node's address with no profile part; tests append
  // "?name=...,secret=..." to it to name a profile.
  static std::string address(TestCluster& testCluster) { return testCluster.node(0).address(); }
};

// ---- Open and close --------------------------------------------------------------------

TEST_F(PoolTest, AMissingOrEmptyConnectionStringIsRefused) {
  // The count of open pools is process-wide and may not start at zero, so the test compares
  // against the count taken here; refused opens must leave it unchanged.
  const int before = KQPool::GetNumOpenPools();
  KQStringBuffer empty("");
  struct Case {
    KQStringBuffer* connection;
    std::string message;
  } cases[] = {{nullptr, "Connection String cannot be NULL"}, {&empty, "Invalid Connection String"}};
  for (const Case& c : cases) {
    try {
      // Open is expected to throw KQParameterException; reaching the FAIL means it returned a
      // pool.
      KQPool::Open(c.connection, 0);
      FAIL() << c.message;
    } catch (KQParameterException& e) {
      EXPECT_EQ(c.message, messageOf(e));
    }
  }
  EXPECT_EQ(before, KQPool::GetNumOpenPools());
}

TEST_F(PoolTest, APoolOpensWithItsDefaultsAndClosesAgain) {
  TestCluster testCluster;
  const int before = KQPool::GetNumOpenPools();
  KQStringBuffer connection(address(testCluster).c_str());
  // Flag 0 is a plain open rather than one for XAM use; the raw pointer is given up only through
  // the Close at the end.
  KQPool* pool = KQPool::Open(&connection, 0);
  EXPECT_EQ(before + 1, KQPool::GetNumOpenPools());

  EXPECT_STREQ(KQPool::kTempPoolId, pool->getPoolId());
  // A second id is ignored, as the next check shows.
  pool->setPoolId("other");
  EXPECT_STREQ(KQPool::kTempPoolId, pool->getPoolId()) << "a pool keeps its first id";
  // Clip numbers come from a counter starting at 0, so two calls give 0 then 1.
  EXPECT_EQ(0, pool->getUniuqeClipID());
  EXPECT_EQ(1, pool->getUniuqeClipID());
  EXPECT_EQ(KQPool::kDefaultBufferSize, pool->GetBufferSize());
  EXPECT_EQ(KQPool::kDefaultPrefetchSize, pool->GetPrefetchSize());
  EXPECT_EQ(ClusterCloud::kDefaultConnectionTimeoutMillis, pool->GetTimeout());
  EXPECT_EQ(1, pool->GetMulticlusterFailover());
  EXPECT_EQ(0, pool->GetDefaultCollisionAvoidance(0));
  // The compliance values stay at kNoComplianceValues until initializeComplianceValues reads them.
  EXPECT_EQ(kNoComplianceValues, complianceOf(*pool)) << "read only when asked";
  EXPECT_EQ(0, pool->isAuthenticated());
  EXPECT_EQ(0, pool->isServerBlockSizeSet());
  KQStringBuffer user;
  pool->getUser(user);
  // With no profile in the connection string the pool reports the anonymous profile as its user.
  EXPECT_STREQ(Cluster::kAnonymousProfile, user.toStringConst());
  // The cluster id reached through GetPoolInfo(-1) must be the one the test cluster reports.
  EXPECT_EQ(testCluster.clusterId(), pool->GetPoolInfo(-1).getClusterID().toStringConst());

  // Close(1) on a pool nobody uses takes it off the count again.
  pool->Close(1);
  EXPECT_EQ(before, KQPool::GetNumOpenPools());
}

// XAM use needs a cluster that reports a mutable-metadata version; a pool
// with a named profile then refreshes its clusters at once, registering
// the application with the primary.
TEST_F(PoolTest, AnOpenForXamUseFollowsWhatTheClustersReportAndTheProfile) {
  // Each row fixes whether the cluster reports a mutable-metadata version and whether the
  // connection names a profile, and expects whether the open for XAM use succeeds and whether the
  // application is registered, which also decides authentication and the server block size.
  struct Case {
    const char* name;
    std::string metadataVersion;
    bool namedProfile;
    bool opens;
    bool registered;
  } cases[] = {
      {"no version, anonymous", "", false, false, false},
      {"no version, named profile", "", true, false, false},
      {"a version, anonymous", "1.0", false, true, false},
      {"a version, named profile", "1.0", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterConfig config;
    config.report.metadataVersion = c.metadataVersion;
    // A registered pool takes this block size from the cluster; an unregistered one keeps
    // kBlockSizeNotSet.
    config.report.blockSize = 4096;
    // The profile exists on every cluster; only the named-profile rows put it into the connection
    // string.
    config.profiles = {{"alice", kSecret}};
    TestCluster testCluster(config);
    std::string connection = address(testCluster);
    if (c.namedProfile) {
      connection += "?name=alice,secret=" + std::string(kSecret);
    }
    const int before = KQPool::GetNumOpenPools();
    try {
      // Argument 1 asks for XAM use; OpenPool closes the pool when it leaves scope, which is why
      // the count check after the try also holds for rows that open.
      OpenPool pool = openPool(connection, 1);
      EXPECT_TRUE(c.opens);
      EXPECT_EQ(c.registered ? 1 : 0, pool->isAuthenticated());
      EXPECT_EQ(c.registered ? 4096 : KQPool::kBlockSizeNotSet, pool->getServerBlockSize());
      EXPECT_EQ(1, pool->isXam());
    } catch (KQNoPoolException& e) {
      EXPECT_FALSE(c.opens);
      EXPECT_EQ("No clusters in the KQPool support XAM", messageOf(e));
      // rfind with position 0 returns 0 only when the last trace line begins with "KQPool::Open(",
      // so this checks a prefix, not a search.
      EXPECT_EQ(0u, lastTraceOf(e).rfind("KQPool::Open(", 0)) << traceOf(e);
    }
    EXPECT_EQ(before, KQPool::GetNumOpenPools()) << "closed by the test or by the failed open";
    // Only the last row registers, so the engine's registration list is non-empty exactly when
    // c.registered is true.
    EXPECT_EQ(c.registered, !testCluster.engine().registrations().empty());
  }
}

// The process-wide XAM flag follows the pool built last, also one whose
// open for XAM use fails after its construction.
TEST_F(PoolTest, EveryPoolConstructionSetsTheProcessWideXamFlagFromItsOwn) {
  // Saved so the flag can be restored after the loop and later tests see the value they started
  // with.
  const unsigned char before = KQCore::isUsingXAM();
  const struct {
    const char* name;
    std::string metadataVersion;
    unsigned char xam;
    bool opens;
  } cases[] = {
      {"a pool for XAM use", "1.0", 1, true},
      {"a plain pool", "1.0", 0, true},
      {"an open for XAM use that fails", "", 1, false},
      {"a plain pool on a cluster without XAM", "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterConfig config;
    config.report.metadataVersion = c.metadataVersion;
    TestCluster testCluster(config);
    // The flag is first set to the opposite of the row's xam, so a matching value afterwards can
    // only come from the pool's construction. Example: the failing row sets it to 0, opens with 1,
    // the open throws, and the flag still reads 1.
    KQCore::setUsingXAM(c.xam == 0 ? 1 : 0);
    try {
      OpenPool pool = openPool(address(testCluster), c.xam);
      EXPECT_TRUE(c.opens);
      EXPECT_EQ(c.xam, KQCore::isUsingXAM());
    } catch (KQNoPoolException&) {
      EXPECT_FALSE(c.opens);
    }
    // Checked after the try as well, so the failing row shows that construction set the flag
    // before the open failed.
    EXPECT_EQ(c.xam, KQCore::isUsingXAM());
  }
  // Restores the value saved at the start.
  KQCore::setUsingXAM(before);
}

TEST_F(PoolTest, AuthenticationRefreshesTheClustersWithTheProfile) {
  // A retention default of 3600 in the capabilities shows, after authentication, that the clusters
  // were read again under the profile.
  ClusterConfig config = withCapabilities("<capabilities><retention default=\"3600\"/></capabilities>");
  config.profiles = {{"alice", kSecret}};
  // The cluster requires authentication, yet the plain open below succeeds and the pool starts
  // unauthenticated.
  config.report.requireAuthentication = true;
  TestCluster testCluster(config);
  OpenPool pool = openPool(address(testCluster));
  EXPECT_EQ(0, pool->isAuthenticated());

  // The right secret authenticates: the pool then reports alice as its user, the default of 3600,
  // and one registration with the primary.
  pool->authenticate("alice", kSecret);
  EXPECT_EQ(1, pool->isAuthenticated());
  EXPECT_EQ(3600, pool->getRetentionDefault());
  KQStringBuffer user;
  pool->getUser(user);
  EXPECT_STREQ("alice", user.toStringConst());
  // ASSERT ends the test here if the registration count is not exactly one.
  ASSERT_EQ(1u, testCluster.engine().registrations().size()) << "the application registers with the primary";

  try {
    // Only the error code is compared, taken from a throwaway KQAuthFailedException, so the
    // exception is caught as any KQException.
    pool->authenticate("alice", "wrong");
    FAIL() << "a wrong secret authenticated";
  } catch (KQException& e) {
    EXPECT_EQ(KQAuthFailedException(0).getErrorCode(), e.getErrorCode()) << traceOf(e);
  }
}

TEST_F(PoolTest, TheComplianceValuesAreReadFromThePrimarysCapabilities) {
  // Rows pair a document with the nine values in complianceOf order: "all" shows numbers read and
  // "supported" or "TRUE" taken in any letter case; "other words" shows every other word giving 0;
  // in "numbers that do not read" the values "x", "12x" and "" leave 0, -1 and 0 while "-1"
  // replaces the default of -2; "some" sets just two values.
  struct Case {
    const char* name;
    std::string document;
    std::vector<KQLong> values;
  } cases[] = {
      {"none", "<capabilities/>", kNoComplianceValues},
      {"all",
       "<capabilities><retention fixedminimum=\"10\" fixedmaximum=\"100\" variableminimum=\"20\" "
       "variablemaximum=\"200\" default=\"50\"/><compliance ebr=\"supported\" retention-hold=\"Supported\" "
       "min-max=\"SUPPORTED\"/><retention-hold allowed=\"TRUE\"/></capabilities>",
       {10, 100, 20, 200, 50, 1, 1, 1, 1}},
      {"other words",
       "<capabilities><compliance ebr=\"unsupported\" retention-hold=\"no\" min-max=\"\"/>"
       "<retention-hold allowed=\"yes\"/></capabilities>",
       kNoComplianceValues},
      {"numbers that do not read",
       "<capabilities><retention fixedminimum=\"x\" fixedmaximum=\"12x\" variableminimum=\"\" default=\"-1\"/>"
       "</capabilities>",
       {0, -1, 0, -1, -1, 0, 0, 0, 0}},
      {"some",
       "<capabilities><retention variablemaximum=\"86400\"/><compliance min-max=\"supported\"/></capabilities>",
       {0, -1, 0, 86400, -2, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCluster testCluster(withCapabilities(c.document));
    OpenPool pool = openPool(address(testCluster));
    // The values are compared only after this explicit read from the primary's capabilities.
    pool->initializeComplianceValues();
    EXPECT_EQ(c.values, complianceOf(*pool));
  }
}

TEST_F(PoolTest, AComplianceValueThatIsMissingIsLogged) {
  // Only fixedminimum is present, so the read logs the attributes it cannot find, fixedmaximum
  // among them, and nothing for the one it found.
  TestCluster testCluster(withCapabilities("<capabilities><retention fixedminimum=\"1\"/></capabilities>"));
  OpenPool pool = openPool(address(testCluster));
  // Capture starts just before the read and stops right after it, so only lines from
  // initializeComplianceValues are searched.
  LogCapture log;
  pool->initializeComplianceValues();
  log.stop();
  EXPECT_TRUE(log.contains("KQPool::initializeComplianceValues: 'retention','fixedmaximum' not found"));
  EXPECT_FALSE(log.contains("'retention','fixedminimum' not found"));
}

TEST_F(PoolTest, CapabilitiesAreReadFromTheCluster) {
  TestCluster testCluster(withCapabilities("<capabilities><read pools=\"default,p1\"/></capabilities>"));
  OpenPool pool = openPool(address(testCluster));
  KQStringBuffer name("read");
  KQStringBuffer attribute("pools");
  KQStringBuffer missing("missing");
  KQStringBuffer value;
  // The capability read/pools is copied into value as served.
  pool->GetCapability(&name, &attribute, -1, value, 0);
  EXPECT_STREQ("default,p1", value.toStringConst());
  try {
    // An attribute the element lacks throws KQAttrNotFoundException; its last trace line lists the
    // name, the attribute and the third argument, with the output shown as "--".
    pool->GetCapability(&name, &missing, 0, value, 0);
    FAIL();
  } catch (KQAttrNotFoundException& e) {
    EXPECT_EQ("KQPool.GetCapability(read,missing,0,--)", lastTraceOf(e));
  }
  try {
    // A null name is refused as a parameter error before any lookup.
    pool->GetCapability(nullptr, &attribute, -1, value, 0);
    FAIL();
  } catch (KQParameterException& e) {
    EXPECT_EQ("Parameter should not be null", messageOf(e));
  }
}

// Turning collision avoidance on needs MG among the primary's supported naming schemes; with MD5
// alone the set throws KQNotSupportedException.
TEST_F(PoolTest, CollisionAvoidanceNeedsThePrimaryToNameWithMG) {
  struct Case {
    std::string schemes;
    bool supported;
  } cases[] = {{"MD5", false}, {"MD5,MG", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schemes);
    TestCluster testCluster(
        withCapabilities("<capabilities><blobnaming supported-schemes=\"" + c.schemes + "\"/></capabilities>"));
    OpenPool pool = openPool(address(testCluster));
    if (c.supported) {
      // With MG offered, setting it on succeeds and reading with argument 1 reports 1.
      pool->SetDefaultCollisionAvoidance(1, 0);
      EXPECT_EQ(1, pool->GetDefaultCollisionAvoidance(1));
      continue;
    }
    try {
      pool->SetDefaultCollisionAvoidance(1, 0);
      FAIL();
    } catch (KQNotSupportedException& e) {
      EXPECT_EQ("KQPool.SetDefaultCollisionAvoidance(true)", lastTraceOf(e));
    }
    // On a cluster without MG, reading with argument 1 throws too, while argument 0 still gives 0.
    EXPECT_THROW(pool->GetDefaultCollisionAvoidance(1), KQNotSupportedException);
    EXPECT_EQ(0, pool->GetDefaultCollisionAvoidance(0));
  }
}

TEST_F(PoolTest, SettingsOutsideTheirBoundsAreRefusedAndPinnedOnesStay) {
  TestCluster testCluster;
  OpenPool pool = openPool(address(testCluster));
  // A case with an empty message must be accepted; any other must throw KQOutOfBoundsException
  // with that message and last trace line. Cases run in order, so each setting ends at the value
  // of its last accepted case.
  struct Case {
    const char* name;
    std::function<void()> set;
    std::string message;  // "" accepted
    std::string trace;
  } cases[] = {
      {"timeout 9999999", [&] { pool->SetTimeout(9999999, 0); }, "", ""},
      {"timeout 600001", [&] { pool->SetTimeout(600001, 0); }, "timeout out of bounds", "KQPool.SetTimeout(600001)"},
      {"timeout -1", [&] { pool->SetTimeout(-1, 0); }, "timeout out of bounds", "KQPool.SetTimeout(-1)"},
      {"timeout 600000", [&] { pool->SetTimeout(600000, 0); }, "", ""},
      {"buffer 1023", [&] { pool->SetBufferSize(1023, 0); }, "buffersize out of bounds", "SetBufferSize(1023)"},
      {"buffer 10485761", [&] { pool->SetBufferSize(10485761, 0); }, "buffersize out of bounds",
       "SetBufferSize(10485761)"},
      {"buffer 10485760", [&] { pool->SetBufferSize(10485760, 0); }, "", ""},
      {"prefetch -1", [&] { pool->SetPrefetchSize(-1, 0); }, "prefetchsize out of bounds", "SetPrefetchSize(-1)"},
      {"prefetch 1048577", [&] { pool->SetPrefetchSize(1048577, 0); }, "prefetchsize out of bounds",
       "SetPrefetchSize(1048577)"},
      {"prefetch 0", [&] { pool->SetPrefetchSize(0, 0); }, "", ""},
  };
  for (const Case& c : cases) {
    try {
      c.set();
      EXPECT_EQ("", c.message) << c.name;
    } catch (KQOutOfBoundsException& e) {
      EXPECT_EQ(c.message, messageOf(e)) << c.name;
      EXPECT_EQ(c.trace, lastTraceOf(e)) << c.name;
    }
  }
  // Last accepted values: timeout 600000 (600001 and -1 refused), buffer 10485760 (1023 and
  // 10485761 refused), prefetch 0 (-1 and 1048577 refused).
  EXPECT_EQ(600000, pool->GetTimeout());
  // The timeout is passed on to the clusters, so the primary shows it too.
  EXPECT_EQ(600000, pool->GetClusterCloud()->getPrimaryCluster(0)->getTimeout()) << "every cluster takes it";
  EXPECT_EQ(10485760, pool->GetBufferSize());
  EXPECT_EQ(0, pool->GetPrefetchSize());

  // A second argument of 1 pins the value: later unpinned calls, even the out-of-range 1, change
  // nothing and do not throw, since an exception here would fail the test.
  pool->SetBufferSize(4096, 1);
  pool->SetBufferSize(8192, 0);
  pool->SetBufferSize(1, 0);
  EXPECT_EQ(4096, pool->GetBufferSize()) << "pinned";
  // Failover pinned at 0 ignores the later unpinned 1.
  pool->SetMulticlusterFailover(0, 1);
  pool->SetMulticlusterFailover(1, 0);
  EXPECT_EQ(0, pool->GetMulticlusterFailover());
  // A second pinned call does not replace the first either: the timeout stays 1000.
  pool->SetTimeout(1000, 1);
  pool->SetTimeout(2000, 1);
  EXPECT_EQ(1000, pool->GetTimeout());
}

TEST_F(PoolTest, APoolWithoutCloudRefusesWhatNeedsOne) {
  const int before = KQPool::GetNumOpenPools();
  // A pool built directly has no cluster cloud yet but is already counted as open; the unique_ptr
  // deletes it at reset.
  std::unique_ptr<KQPool> pool(new KQPool(0));
  EXPECT_EQ(before + 1, KQPool::GetNumOpenPools());
  // Each call needs a cloud: timeout, failover and pool info fail with the pool-closed code,
  // collision avoidance and the retention class context with the SDK-internal code, and each
  // leaves its own last trace line.
  struct Case {
    const char* trace;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"KQPool.SetTimeout(5)", [&] { pool->SetTimeout(5, 0); }, KQPoolClosedException(0).getErrorCode()},
      {"KQPool.GetTimeout", [&] { pool->GetTimeout(); }, KQPoolClosedException(0).getErrorCode()},
      {"KQPool.GetMulticlusterFailover", [&] { pool->GetMulticlusterFailover(); },
       KQPoolClosedException(0).getErrorCode()},
      {"KQPool.GetPoolInfo(-1)", [&] { pool->GetPoolInfo(-1); }, KQPoolClosedException(0).getErrorCode()},
      {"KQPool.SetDefaultCollisionAvoidance(false)", [&] { pool->SetDefaultCollisionAvoidance(0, 0); },
       KQSDKInternalException(0).getErrorCode()},
      {"KQPool::getRetClassContext()", [&] { delete pool->getRetClassContext(); },
       KQSDKInternalException(0).getErrorCode()},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      FAIL() << c.trace;
    } catch (KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode()) << c.trace;
      EXPECT_EQ(c.trace, lastTraceOf(e));
    }
  }
  // Deleting the pool, with no Close, takes it off the count.
  pool.reset();
  EXPECT_EQ(before, KQPool::GetNumOpenPools());
}

TEST_F(PoolTest, TheClusterTimeComesInWholeSeconds) {
  // The fake clock stays installed for the test's scope, so the cluster's time moves only by
  // advanceMillis.
  StInstallFakeClock fake;
  ClusterConfig config;
  // At 1999 ms the first read reports 1 whole second; after advancing 1 ms, 2000 ms reports 2.
  config.report.clusterTimeMillis = 1999;
  TestCluster testCluster(config);
  OpenPool pool = openPool(address(testCluster));
  struct Step {
    KQLong advanceMillis;
    long seconds;
  } steps[] = {{0, 1}, {1, 2}};
  for (const Step& step : steps) {
    fake.clock().advanceMillis(step.advanceMillis);
    KQStringBuffer text;
    long seconds = 0;
    pool->GetClusterTime(-1, text, seconds);
    EXPECT_EQ(step.seconds, seconds);
    // The text must match a KQTime built from the whole seconds, so the milliseconds are dropped
    // from the text as well.
    KQTime expected(static_cast<KQLong>(step.seconds) * 1000);
    EXPECT_STREQ(expected.getStringWithSeconds().toStringConst(), text.toStringConst());
  }
}

// ---- Close ---------------------------------------------------------------------------------

TEST_F(PoolTest, APoolInUseDoesNotClose) {
  TestCluster testCluster;
  const int before = KQPool::GetNumOpenPools();
  KQStringBuffer connection(address(testCluster).c_str());
  KQPool* pool = KQPool::Open(&connection, 0);
  // One use counted: Close(1) must throw KQInUseException with the message and trace checked
  // below.
  pool->incrementUseCount();
  try {
    pool->Close(1);
    FAIL() << "closed in use";
  } catch (KQInUseException& e) {
    EXPECT_EQ("KQPool still in use", messageOf(e));
    EXPECT_EQ("KQPool::Close(true)", traceOf(e));
  }
  // Close(0) on a pool in use throws nothing, and the pool is not closed: the count stays and
  // GetTimeout still answers with the default.
  pool->Close(0);
  EXPECT_EQ(before + 1, KQPool::GetNumOpenPools()) << "a quiet close leaves it open too";
  EXPECT_EQ(ClusterCloud::kDefaultConnectionTimeoutMillis, pool->GetTimeout());

  // With the last use released, Close(1) closes the pool and the count returns to before.
  pool->decrementUseCount();
  pool->Close(1);
  EXPECT_EQ(before, KQPool::GetNumOpenPools());
}

// An abandoning caller forgets the clips and queries it still holds: the
// pool then closes.
TEST_F(PoolTest, APoolWhoseUsersAreForgottenCloses) {
  TestCluster testCluster;
  const int before = KQPool::GetNumOpenPools();
  KQStringBuffer connection(address(testCluster).c_str());
  KQPool* pool = KQPool::Open(&connection, 0);
  // Two uses counted; resetUseCount drops them to zero at once, so Close(1) finds the pool unused.
  pool->incrementUseCount();
  pool->incrementUseCount();
  EXPECT_EQ(2, pool->getUseCount());
  pool->resetUseCount();
  EXPECT_EQ(0, pool->getUseCount());
  EXPECT_NO_THROW(pool->Close(1));
  EXPECT_EQ(before, KQPool::GetNumOpenPools());
}

// A cloud that lets the test act while the pool's close destroys it.
class ObservedCloud : public ClusterCloud {
public:
  // Passes the pool to ClusterCloud with null and zero for the other arguments; the callback is
  // kept for the destructor.
  ObservedCloud(const KQPool* pool, std::function<void()> whileDestroyed)
      : ClusterCloud(nullptr, 0, pool, 0), mWhileDestroyed(std::move(whileDestroyed)) {}
  // Runs the test's callback while the pool's Close destroys this cloud, before the ClusterCloud
  // part is gone.
  ~ObservedCloud() override { mWhileDestroyed(); }

private:
  std::function<void()> mWhileDestroyed;
};

// Once the close has found the pool unused, nothing can start using it any
// more: an open of a clip while the pool is being destroyed is refused.
TEST_F(PoolTest, NothingIsCountedInOnceTheCloseHasDecided) {
  // Built directly and given the observed cloud; the test deletes neither, and refused turns true
  // only if Close destroys the cloud.
  KQPool* pool = new KQPool(0);
  bool refused = false;
  pool->SetClusterCloud(new ObservedCloud(pool, [&] {
    try {
      // Counting a use from inside the cloud's destructor must throw KQPoolClosedException,
      // because the close has already found the pool unused.
      pool->incrementUseCount();
    } catch (KQPoolClosedException&) {
      refused = true;
    }
  }));
  pool->Close(1);
  // True only if the destructor ran during Close and the increment was refused.
  EXPECT_TRUE(refused);
}

// ---- Profile metadata, retention classes, profile clip ---------------------------------

TEST_F(PoolTest, ProfileMetadataIsKeptByIndexWithinItsCount) {
  // A pool on the stack with no cloud is enough, since profile metadata needs no cluster.
  KQPool pool(0);
  // Two slots, indices 0 and 1.
  pool.initProfileMetadata(2);
  KQStringBuffer name("owner");
  KQStringBuffer value("alice");
  // The adds at -1 and 2 fall outside the count and are dropped; only index 1 receives
  // owner/alice.
  for (int index : {-1, 2, 1}) pool.addProfileMetadata(index, name, value);

  struct Case {
    int index;
    int found;
    std::string name;
  } cases[] = {{-1, 0, ""}, {0, 1, ""}, {1, 1, "owner"}, {2, 0, ""}, {-2147483647 - 1, 0, ""}};
  for (const Case& c : cases) {
    KQStringBuffer outName;
    KQStringBuffer outValue;
    EXPECT_EQ(c.found, pool.GetProfileMetadataByIndex(c.index, outName, outValue)) << c.index;
    EXPECT_EQ(c.name, outName.toStringConst()) << c.index;
  }
  EXPECT_EQ(2, pool.GetProfileMetadataCount());
  // Setting up zero slots brings the count to 0.
  pool.initProfileMetadata(0);
  EXPECT_EQ(0, pool.GetProfileMetadataCount());
}

TEST_F(PoolTest, TheRetentionClassesOfThePrimaryComeOverSeveralReplies) {
  ClusterConfig config;
  // Five classes, "week" and "Week" differing only in letter case and "ever" with -1; the walk
  // must return all five in this order.
  config.retentionClasses = {{"day", 86400}, {"week", 604800}, {"Week", 7}, {"year", 31536000}, {"ever", -1}};
  TestCluster testCluster(config);
  OpenPool pool = openPool(address(testCluster));
  std::unique_ptr<KQRetentionClassContext> classes(pool->getRetClassContext());
  std::string names;
  // The caller owns each class returned; reset deletes the previous one before taking the next,
  // and the loop stops on null.
  for (std::unique_ptr<KQRetentionClass> c(classes->getFirstClass()); c; c.reset(classes->getNextClass())) {
    names += std::string(c->getName().toStringConst()) + "=" + c->getInterval().toStringConst() + " ";
  }
  EXPECT_EQ("day=86400 week=604800 Week=7 year=31536000 ever=-1 ", names);
  // The lookup keeps letter case: "Week" gives 7, not the 604800 of "week".
  std::unique_ptr<KQRetentionClass> week(classes->getClass("Week"));
  EXPECT_STREQ("7", week->getInterval().toStringConst());
}

TEST_F(PoolTest, TheProfileClipIsKeptThroughThePool) {
  TestCluster testCluster;
  OpenPool pool = openPool(address(testCluster));
  KQClipGuid first(transactiontest::clipAddress("profile").c_str());
  KQClipGuid read;
  try {
    // Before setClip the pool has no profile clip, so getClip throws with the code the test
    // expects.
    pool->getClip(read);
    FAIL() << "no profile clip yet";
  } catch (KQException& e) {
    EXPECT_EQ(-10157, e.getErrorCode()) << "profile clip not found";
  }
  // Stores first as the profile clip, with an empty guid as second argument.
  pool->setClip(first, KQClipGuid());
  pool->getClip(read);
  // The guid read back has the same text as the one stored.
  EXPECT_STREQ(first.toString(), read.toString());
}

// ---- Secrets -------------------------------------------------------------------------------

TEST_F(PoolTest, TheConnectionStringsSecretReachesNoTraceAndNoLogLine) {
  ClusterConfig config;
  config.profiles = {{"alice", kSecret}};
  config.report.requireAuthentication = true;
  // The cluster reports no metadata version, so the XAM open below fails and its trace holds the
  // connection string.
  TestCluster testCluster(config);
  const std::string connection = address(testCluster) + "?name=alice,secret=" + kSecret;
  testsupport::TempDir dir;
  // The debug log goes to a temporary file for the rest of the test.
  clustertest::StDebugLog debugLog(dir.path("core.log"));
  std::string trace;
  try {
    openPool(connection, 1);
    FAIL() << "no cluster reports a metadata version";
  } catch (KQNoPoolException& e) {
    trace = traceOf(e);
  }
  // A plain open with the same string, then updateClusterInfo(1), makes the pool use the profile
  // again; reset closes it before the log is read.
  OpenPool pool = openPool(connection);
  pool->updateClusterInfo(1);
  pool.reset();

  // The trace keeps the address and the name but shows the secret as ****.
  EXPECT_NE(std::string::npos, trace.find("KQPool::Open(" + address(testCluster) + "?name=alice,secret=****)"))
      << trace;
  EXPECT_EQ(std::string::npos, trace.find(kSecret));
  const std::string log = debugLog.text();
  // Checks that the log was written, so that the absence check below means something.
  EXPECT_NE(std::string::npos, log.find("No clusters in the KQPool support XAM")) << "the log was written";
  EXPECT_EQ(std::string::npos, log.find(kSecret));
}

// ---- The embedded cluster ------------------------------------------------------------------

TEST_F(PoolTest, APoolOpensOnTheEmbeddedCluster) {
  // "qdn" opens the embedded cluster instead of an address.
  OpenPool pool = openPool("qdn");
  EXPECT_EQ("qdn-qdn", std::string(pool->GetPoolInfo(-1).getClusterID().toStringConst()));
  std::unique_ptr<KQRetentionClassContext> classes(pool->getRetClassContext());
  // The embedded cluster offers no retention classes.
  EXPECT_EQ(0, classes->getNumClasses());
  pool->initializeComplianceValues();
  // Event-based retention, holds and holds allowed; no bounds.
  const std::vector<KQLong> offered = {0, -1, 0, -1, -2, 1, 1, 1, 0};
  EXPECT_EQ(offered, complianceOf(*pool));
  pool.reset();

  // It reports a mutable-metadata version: XAM use is served.
  OpenPool xamPool = openPool("qdn", 1);
  EXPECT_EQ(1, xamPool->isXam());
  KQStringBuffer version;
  // The embedded cluster reports mutable-metadata version "1.0".
  EXPECT_TRUE(xamPool->GetClusterCloud()->hasArbitraryMMetaSupport(version));
  EXPECT_STREQ("1.0", version.toStringConst());
}

// ---- What a small clip costs ------------------------------------------------------------

// A new clip whose one tag embeds 1 KiB in the descriptor; written by the caller.
KQClip* createSmallClip(KQPool* pool) {
  // Created with the pool and no name; the top tag is closed once the child tag has been made from
  // it.
  KQClip* clip = KQClip::Create(pool, nullptr);
  KQTag* top = clip->GetTopTag();
  KQTag* tag = KQTag::Create(top, "small", nullptr, -1, 0, nullptr, 0);
  top->Close(1, 1);
  // The source holds 1024 bytes of 'd', written with kOptionEmbedData.
  const blobstreams::StSourceStream source(std::string(1024, 'd'));
  tag->BlobWrite(*source.get(), KQTag::kOptionEmbedData, -1, -1, 0);
  tag->Close(1, 1);
  // The caller writes and closes the clip, here through cliptest::OpenClip.
  return clip;
}

// A create asks the cluster for its information once (the template's own
// open takes that answer), and so does a write, each on a new connection:
// one request and one connection for the create, the information and the
// descriptor for the write, whose connection is pooled. After a first clip,
// so that what is set up once is not counted. The cluster keeps the workers
// it started: a connection's close may still hold one when the next request
// comes, so a few are started in all, never one a connection.
TEST_F(PoolTest, ASmallClipAsksOnceForTheClusterInformationPerStepOnEitherCluster) {
  // Small clips after the first, and the most workers they may start in all:
  // one a connection would be two a clip.
  const int kMoreClips = 10;
  const uint64_t kMostWorkersStarted = 3;
  struct Row {
    const char* cluster;
    std::string connection;
    std::function<testcluster::TrafficCounts()> counts;
  };
  TestCluster testCluster;
  // The same measurement runs against both clusters, each row bringing its own traffic counter.
  const std::vector<Row> rows = {
      {"the test cluster over TCP", address(testCluster), testcluster::trafficCounts},
      {"the embedded cluster", "qdn", testsupport::embeddedTraffic},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cluster);
    OpenPool pool = openPool(row.connection);
    // A first clip is written and thrown away before counting, so one-time setup traffic is
    // excluded.
    cliptest::OpenClip(createSmallClip(pool.get()))->Write(pool.get(), 0);

    // Snapshots before the create, after it and after the write; subtracting TrafficCounts gives
    // each step's traffic.
    const testcluster::TrafficCounts start = row.counts();
    cliptest::OpenClip clip(createSmallClip(pool.get()));
    const testcluster::TrafficCounts created = row.counts();
    clip->Write(pool.get(), 0);
    const testcluster::TrafficCounts written = row.counts();

    const testcluster::TrafficCounts create = created - start;
    EXPECT_EQ(1u, create.requests);
    EXPECT_EQ(1u, create.connections);
    const testcluster::TrafficCounts write = written - created;
    // The write's two requests are the cluster information and the descriptor, both on one
    // connection.
    EXPECT_EQ(2u, write.requests);
    EXPECT_EQ(1u, write.connections);

    for (int i = 0; i < kMoreClips; ++i) {
      cliptest::OpenClip(createSmallClip(pool.get()))->Write(pool.get(), 0);
    }
    const testcluster::TrafficCounts all = row.counts() - start;
    // The measured clip and the kMoreClips after it each cost two connections, one for the create
    // and one for the write: 2 * (10 + 1) = 22.
    EXPECT_EQ(2u * (kMoreClips + 1), all.connections);
    // Workers started stay within kMostWorkersStarted in total instead of growing with the 22
    // connections.
    EXPECT_LE(all.threads, kMostWorkersStarted);
  }
}

}  // namespace
