/*
 * Exercises the option API end to end: global and pool options set and read by name, the codes,
 * messages and call traces of refusals, pinning, environment passes with their log lines, and
 * application registration. StEnvironment gives each case a known environment by unsetting every
 * variable named in the global and pool tables and then setting the case's own, restoring all of
 * them when it goes. applyGlobalEnvironment runs one global pass over a KQGlobalOptions instance,
 * and LogCapture collects the log lines that pass writes. Pool cases open a pool on a test cluster
 * whose capabilities list the clip naming schemes its primary supports.
 */
#include "KQOptionAPI.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "APITestSupport.h"
#include "ConnectionManager.h"
#include "CoreSettings.h"
#include "KQCore.h"
#include "KQGlobalOptions.h"
#include "KQLogging.h"
#include "KQPool.h"
#include "KQPoolOptionTable.h"
#include "KQStringBuffer.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "testcluster/TestCluster.h"

using apitest::Failure;
using apitest::failureOf;
using apitest::lastError;

namespace {

// Environment variable names and values, set in the order listed.
typedef std::vector<std::pair<std::string, std::string>> Variables;

// Every option variable unset, then the given ones set, for its lifetime.
class StEnvironment {
public:
  explicit StEnvironment(const Variables& variables) {
    // Both the plain and the pinning table of each kind are cleared, so no variable left over from
    // the shell or an earlier case reaches a pass.
    for (const char** table : {KQGlobalOptions::plainTable(), KQGlobalOptions::pinningTable()}) {
      unset(table, KQGlobalOptions::kTableSize);
    }
    for (const char** table : {KQPoolOptionTable::plainTable(), KQPoolOptionTable::pinningTable()}) {
      unset(table, KQPoolOptionTable::kTableSize);
    }
    // The application name and version are read from the environment but are not in the tables, so
    // they are unset separately.
    for (const char* name : {"KQ_OPTION_APP_NAME", "KQ_OPTION_APP_VER"}) {
      mScoped.emplace_back(new testsupport::ScopedEnv(name, nullptr));
    }
    for (const auto& v : variables) {
      mScoped.emplace_back(new testsupport::ScopedEnv(v.first.c_str(), v.second.c_str()));
    }
  }
  // Restored in the reverse order of setting.
  ~StEnvironment() {
    // Popping from the back destroys each ScopedEnv in reverse order, so a variable unset by a
    // table and then set by the case ends with the value it had before the constructor ran.
    while (!mScoped.empty()) {
      mScoped.pop_back();
    }
  }

private:
  void unset(const char** table, unsigned count) {
    // Entries come in pairs, variable name then option name, so stepping by two from 0 visits only
    // the variable names.
    for (unsigned i = 0; i < count; i += 2) {
      mScoped.emplace_back(new testsupport::ScopedEnv(table[i], nullptr));
    }
  }

  // Heap-held, so the vector moves only pointers as it grows, never a ScopedEnv.
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> mScoped;
};

// Runs a global environment pass over fresh override flags.
void applyGlobalEnvironment(KQGlobalOptions& options) {
  // The pinning table lists the _OVERRIDE variables; a value applied from it pins its option, as
  // the environment cases below show.
  options.addEnvironment(KQGlobalOptions::plainTable(), KQGlobalOptions::kTableSize, KQGlobalOptions::pinningTable(),
                         KQGlobalOptions::kTableSize);
}

using KQOptionAPITest = coretest::SettingsTest;

TEST_F(KQOptionAPITest, GlobalOptionsByNameSetAndReadTheSettings) {
  struct Case {
    const char* name;
    int value;
    int read;
  } cases[] = {
      {"RetryCount", 3, 3},
      {"retrysleep", 500, 500},
      {"MAXCONNECTIONS", 50, 50},
      {"embedding_threshold", 100, 100},
      {"multicluster_read_strategy", 1, 1},
      {"multicluster_query_clusters", 0, 0},
      {"kq_option_udp_timeout", 2000, 2000},
      {"KQ_OPTION_DISABLE_ATTRIBUTE_DECODING", 0, 0},
      {"KQ_OPTION_ORIG_BLOBWRITE", 9, 1},
      {"KQ_OPTION_STREAM_STRICT_MODE", 5, 1},
      {"KQ_OPTION_ENABLE_STREAM_CACHING", 7, 1},
      {"KQ_OPTION_FSTREAM_TRUNCATE", 256, 0},
      {"KQ_OPTION_CONNECTION_POOLING", 258, 2},
      {"ORVALA_VIM_TEST_MODE", 2, 2},
      {"disablecapabilitycheck", 5, 0},
  };
  // Names match in any case. Some options keep a reduced value: 9, 5 and 7 read back as 1, while
  // 256, 258 and 256 read back as 0, 2 and 0, the value modulo 256.
  for (const Case& c : cases) {
    // A last error is set first so that each successful call is seen clearing it to 0.
    apitest::setSomeLastError();
    _KQPool_SetGlobalOption(c.name, c.value);
    EXPECT_EQ(0, lastError().code) << c.name;
    EXPECT_EQ(c.read, _KQPool_GetGlobalOption(c.name)) << c.name;
  }
  EXPECT_EQ(3, KQCore::GetRetryCount());
  EXPECT_EQ(2, KQCore::isTestModeEnabled());

  // Every option of the environment tables has a name.
  const char** table = KQGlobalOptions::plainTable();
  // Odd entries of the table are option names, and each must be one the getter accepts.
  for (unsigned i = 1; i < KQGlobalOptions::kTableSize; i += 2) {
    EXPECT_EQ(0, failureOf([&] { _KQPool_GetGlobalOption(table[i]); }).code) << table[i];
  }

  _KQPool_SetGlobalOption("maxconnections", 50);
  // Cleanup is accepted for setting, and after it maxconnections reads 100 instead of the 50 just
  // set; reading cleanup is refused below.
  _KQPool_SetGlobalOption("Cleanup", 1);
  EXPECT_EQ(100, KQCore::GetMaxConnections());
}

TEST_F(KQOptionAPITest, NullPoolReachesTheGlobalOptions) {
  // A null pool sends the option to the global options, so the name matches there in any case.
  _KQPool_SetIntOption(nullptr, "retrycount", 2);
  EXPECT_EQ(2, KQCore::GetRetryCount());
  EXPECT_EQ(2, _KQPool_GetIntOption(nullptr, "RETRYCOUNT"));
}

TEST_F(KQOptionAPITest, RefusalsCarryTheTraceOfTheOptionFunction) {
  // KQUnknownOptionException carries no message of its own here.
  std::string unknown;
  struct Case {
    std::function<void()> call;
    Failure failure;
  } cases[] = {
      {[] { _KQPool_SetGlobalOption(nullptr, 1); },
       {-10006, "Option name is NULL", "_KQPool_InternalSetGlobalOption(NULL,1,false)"}},
      {[] { _KQPool_InternalSetGlobalOption("nosuch", 1, 1); },
       {-10002, unknown, "_KQPool_InternalSetGlobalOption(nosuch,1,true)"}},
      {[] { _KQPool_SetGlobalOption("retrycount", 150); },
       {-10026, "retrycount out of bounds",
        "KQCore.SetRetryCount(150)|_KQPool_InternalSetGlobalOption(retrycount,150,false)"}},
      {[] { _KQPool_GetGlobalOption(nullptr); }, {-10006, "Option name is NULL", "_KQPool_GetGlobalOption(NULL)"}},
      {[] { _KQPool_GetGlobalOption("cleanup"); },
       {-10002, "Unknown option: 'cleanup'", "_KQPool_GetGlobalOption(cleanup)"}},
      {[] { _KQPool_SetIntOption(nullptr, nullptr, 1); },
       {-10006, "Option name is NULL", "_KQPool_SetIntOption(-,NULL,1,false)"}},
      {[] { _KQPool_SetIntOption(nullptr, "buffersize", 2); },
       {-10002, unknown,
        "_KQPool_InternalSetGlobalOption(buffersize,2,false)|_KQPool_SetIntOption(-,buffersize,2,false)"}},
      {[] { _KQPool_GetIntOption(nullptr, "buffersize"); },
       {-10002, "Unknown option: 'buffersize'",
        "_KQPool_GetGlobalOption(buffersize)|_KQPool_GetIntOption(-,buffersize)"}},
      {[] { _ProcessEnvironmentGlobalOptions(static_cast<PROCESS_ENV_OPTIONS>(2)); }, {-10002, unknown, ""}},
  };
  // A refused call throws its failure, whose trace lists the innermost call first, joined by '|',
  // with a null pool written as '-'.
  for (const Case& c : cases) {
    apitest::setSomeLastError();
    Failure before = lastError();
    EXPECT_EQ(c.failure, failureOf(c.call));
    // No refusal changes the last error that was set before the call.
    EXPECT_EQ(before, lastError()) << c.failure.trace;
  }
  // The out-of-bounds 150 was refused, so the retry count is left at 6.
  EXPECT_EQ(6, KQCore::GetRetryCount());
}

TEST_F(KQOptionAPITest, PinnedOptionsIgnoreLaterSettings) {
  KQGlobalOptions options;
  // A third argument of 1 pins the option on this instance, and from then on its sets are ignored,
  // pinning or not.
  options.set("retrycount", 3, 1);
  options.set("RetryCount", 5, 0);
  EXPECT_EQ(3, KQCore::GetRetryCount());
  options.set("retrycount", 4, 1);
  EXPECT_EQ(3, KQCore::GetRetryCount());
  // Other instances, and other options, are not pinned.
  KQGlobalOptions().set("retrycount", 5, 0);
  EXPECT_EQ(5, KQCore::GetRetryCount());
  options.set("retrysleep", 10, 0);
  EXPECT_EQ(10, KQCore::GetRetrySleep());
}

TEST_F(KQOptionAPITest, GlobalEnvironmentVariables) {
  struct Case {
    Variables variables;
    std::function<void(KQGlobalOptions&)> check;
    std::vector<std::string> initialised;  // the "Initialize ..." lines
    std::vector<std::string> failed;       // the "... FAILED" lines
  } cases[] = {
      {{{"KQ_OPTION_RETRYCOUNT_OVERRIDE", "3"}},
       [](KQGlobalOptions& options) {
         // The override value pins retrycount, so the plain set of 5 that follows is ignored.
         options.set("retrycount", 5, 0);
         EXPECT_EQ(3, KQCore::GetRetryCount());
       },
       {"Initialize global env var 'retrycount' = '3'"},
       {}},
      {{{"KQ_OPTION_RETRYCOUNT", "2"}, {"KQ_OPTION_RETRYCOUNT_OVERRIDE", "4"}},
       [](KQGlobalOptions& options) {
         options.set("retrycount", 5, 0);
         EXPECT_EQ(4, KQCore::GetRetryCount());
       },
       {"Initialize global env var 'retrycount' = '2'", "Initialize global env var 'retrycount' = '4'"},
       {}},
      {{{"KQ_OPTION_RETRYCOUNT", "abc"}}, [](KQGlobalOptions&) { EXPECT_EQ(6, KQCore::GetRetryCount()); }, {}, {}},
      {{{"KQ_OPTION_RETRYCOUNT", ""}},
       [](KQGlobalOptions&) { EXPECT_EQ(0, KQCore::GetRetryCount()); },
       {"Initialize global env var 'retrycount' = ''"},
       {}},
      {{{"KQ_OPTION_RETRYCOUNT", "000"}},
       [](KQGlobalOptions&) { EXPECT_EQ(0, KQCore::GetRetryCount()); },
       {"Initialize global env var 'retrycount' = '000'"},
       {}},
      {{{"KQ_OPTION_RETRYCOUNT", "150"}, {"KQ_OPTION_RETRYSLEEP", "10"}},
       [](KQGlobalOptions&) {
         EXPECT_EQ(6, KQCore::GetRetryCount());
         EXPECT_EQ(10, KQCore::GetRetrySleep());
       },
       {"Initialize global env var 'retrycount' = '150'", "Initialize global env var 'retrysleep' = '10'"},
       {"Initialization of global env var 'retrycount' = '150' FAILED"}},
      // Numbers beyond 32 bits are out of range, not taken modulo 2^32.
      {{{"KQ_OPTION_RETRYCOUNT", "4294967299"}, {"KQ_OPTION_RETRYSLEEP", "99999999999999999999999"}},
       [](KQGlobalOptions&) {
         EXPECT_EQ(6, KQCore::GetRetryCount());
         EXPECT_EQ(-1, KQCore::GetRetrySleep());
       },
       {"Initialize global env var 'retrycount' = '4294967299'",
        "Initialize global env var 'retrysleep' = '99999999999999999999999'"},
       {"Initialization of global env var 'retrycount' = '4294967299' FAILED",
        "Initialization of global env var 'retrysleep' = '99999999999999999999999' FAILED"}},
      {{{"KQ_OPTION_MULTICLUSTER_READ_STRATEGY", "KQ_FAILOVER_STRATEGY"},
        {"KQ_OPTION_MULTICLUSTER_WRITE_CLUSTERS", "KQ_ALL_CLUSTERS"},
        {"KQ_OPTION_MULTICLUSTER_QUERY_STRATEGY", "kq_replication_strategy"},
        {"KQ_OPTION_OPENSTRATEGY_OVERRIDE", "KQ_LAZY_OPEN"}},
       [](KQGlobalOptions&) {
         EXPECT_EQ(1, KQCore::GetMulticlusterReadStrategy());
         EXPECT_EQ(3, KQCore::GetMulticlusterWriteClusters());
         EXPECT_EQ(1, KQCore::GetMulticlusterQueryStrategy());
         EXPECT_EQ(1, KQCore::GetOpenStrategy());
       },
       {"Initialize global env var 'multicluster_read_strategy' = '1'",
        "Initialize global env var 'multicluster_write_clusters' = '3'",
        "Initialize global env var 'openstrategy' = '1'"},
       {}},
      {{{"KQ_OPTION_CONNECTION_POOLING", "off"},
        {"KQ_OPTION_STREAM_STRICT_MODE", "False"},
        {"KQ_OPTION_ENABLE_STREAM_CACHING", "On"}},
       [](KQGlobalOptions&) {
         EXPECT_EQ(0, KQCore::getConnectionPoolingValue());
         EXPECT_EQ(0, KQCore::GetStreamStrictMode());
         EXPECT_EQ(1, KQCore::GetCachedInputIsEnabled());
       },
       {"Initialize global env var 'KQ_OPTION_STREAM_STRICT_MODE' = '0'",
        "Initialize global env var 'KQ_OPTION_ENABLE_STREAM_CACHING' = '1'",
        "Initialize global env var 'KQ_OPTION_CONNECTION_POOLING' = '0'"},
       {}},
      // The attribute limit comes first and admits the threshold.
      {{{"KQ_OPTION_EMBEDDED_DATA_THRESHOLD", "200000"}, {"KQ_OPTION_ATTRIBUTE_LIMIT", "300000"}},
       [](KQGlobalOptions&) {
         EXPECT_EQ(300000, KQCore::GetAttribLimit());
         EXPECT_EQ(200000, KQCore::GetEmbeddedDataThreshold());
       },
       {"Initialize global env var 'attributelimit' = '300000'",
        "Initialize global env var 'embedding_threshold' = '200000'"},
       {}},
      {{{"KQ_OPTION_APP_NAME", ""}, {"KQ_OPTION_RETRYCOUNT", "1"}},
       [](KQGlobalOptions&) {
         EXPECT_EQ(1, KQCore::GetRetryCount());
         EXPECT_EQ((Failure{-10006, "Application name string is invalid", "__KQPool_RegisterApplication(-,-)"}),
                   lastError());
       },
       {"Initialize global env var 'retrycount' = '1'"},
       {}},
      {{{"KQ_OPTION_APP_NAME", "archiver"}, {"KQ_OPTION_APP_VER", "7.1"}},
       [](KQGlobalOptions&) {
         KQStringBuffer name;
         KQStringBuffer version;
         KQCore::GetApplicationName(name);
         KQCore::GetApplicationVersion(version);
         EXPECT_STREQ("archiver", name.toStringConst());
         EXPECT_STREQ("7.1", version.toStringConst());
       },
       {},
       {}},
  };
  for (const Case& c : cases) {
    // Defaults and a fresh options instance for each case, since an instance applies its
    // environment only once.
    coretest::restoreDefaults();
    KQGlobalOptions options;
    StEnvironment environment(c.variables);
    LogCapture log;
    applyGlobalEnvironment(options);
    log.stop();
    // Failures are labelled with the case's first variable.
    std::string at = c.variables.front().first + "=" + c.variables.front().second;
    c.check(options);
    EXPECT_EQ(c.initialised, log.startingWith("Initialize global")) << at;
    EXPECT_EQ(c.failed, log.startingWith("Initialization of global")) << at;
  }
}

TEST_F(KQOptionAPITest, GlobalEnvironmentIsAppliedOncePerInstance) {
  KQGlobalOptions options;
  {
    StEnvironment environment(Variables{{"KQ_OPTION_RETRYCOUNT", "2"}});
    applyGlobalEnvironment(options);
  }
  StEnvironment changed(Variables{{"KQ_OPTION_RETRYCOUNT", "3"}});
  // The second pass on the same instance changes nothing, so retrycount keeps the 2 from the
  // first.
  applyGlobalEnvironment(options);
  EXPECT_EQ(2, KQCore::GetRetryCount());
}

// The callback gets only the log text, so the instance to pass in again is kept here.
KQGlobalOptions* gReentered = nullptr;
int gNestedFailures = 0;

// A log callback that runs the environment pass again, from inside it.
int reenterPass(char*) {
  try {
    applyGlobalEnvironment(*gReentered);
  } catch (...) {
    ++gNestedFailures;
  }
  return 0;
}

TEST_F(KQOptionAPITest, PassEnteredAgainFromItsOwnLogCallbackReturnsAtOnce) {
  KQGlobalOptions options;
  gReentered = &options;
  gNestedFailures = 0;
  StEnvironment environment({{"KQ_OPTION_RETRYCOUNT", "3"}, {"KQ_OPTION_RETRYSLEEP", "20"}});
  LogCapture log;
  KQLogging::RegisterCallback(reenterPass);
  // The callback runs on log lines of the pass; the nested pass returns without throwing, and both
  // values of the outer pass are still applied.
  applyGlobalEnvironment(options);
  log.stop();
  EXPECT_EQ(0, gNestedFailures);
  EXPECT_EQ(3, KQCore::GetRetryCount());
  EXPECT_EQ(20, KQCore::GetRetrySleep());
}

TEST_F(KQOptionAPITest, PoolEnvironmentVariablesKnowOnlyTrueAndFalse) {
  // option starts as kBufferSize so that a change made by find is visible; find matches names in
  // any case and knows no global-only name.
  KQPoolOptions::Option option = KQPoolOptions::kBufferSize;
  EXPECT_TRUE(KQPoolOptionTable::find("PrefetchSize", option));
  EXPECT_EQ(KQPoolOptions::kPrefetchSize, option);
  EXPECT_FALSE(KQPoolOptionTable::find("retrycount", option));

  // Without a pool the values go to the global options, which know none of
  // these names: what reaches them shows in the log.
  StEnvironment environment({{"KQ_OPTION_BUFFERSIZE", "4096"},
                             {"KQ_OPTION_TIMEOUT", "ON"},
                             {"KQ_OPTION_ENABLE_MULTICLUSTER_FAILOVER", "true"},
                             {"KQ_OPTION_PREFETCH_SIZE_OVERRIDE", "FALSE"}});
  LogCapture log;
  // The override turns FALSE into prefetchsize 0, and true gives 1; each Initialize line is
  // followed by a failure, three in all, and the timeout's "ON" is only discovered, never applied.
  AddEnvironmentPoolOptions(nullptr);
  log.stop();
  EXPECT_EQ((std::vector<std::string>{"Initialize pool env var 'buffersize' = '4096'",
                                      "Initialize pool env var 'multiclusterfailover' = '1'",
                                      "Initialize pool env var 'prefetchsize' = '0'"}),
            log.startingWith("Initialize pool"));
  EXPECT_EQ(3u, log.startingWith("Initialization of pool").size());
  EXPECT_TRUE(log.contains("Discovered pool env var 'KQ_OPTION_TIMEOUT' = 'ON'"));
}

TEST_F(KQOptionAPITest, LoggedOptionsShowTheirValues) {
  _KQPool_SetGlobalOption("retrycount", 4);
  LogCapture log;
  // Each global option is logged with its current value, so retrycount shows the 4 set above.
  LogEnvironmentGlobalOptions();
  LogEnvironmentPoolOptions(nullptr);
  log.stop();
  EXPECT_TRUE(log.contains("GlobalOption 'retrycount' = '4'"));
  EXPECT_TRUE(log.contains("GlobalOption 'ORVALA_VIM_TEST_MODE' = '0'"));
  // Without a pool the pool options cannot be read, and are left out.
  EXPECT_TRUE(log.startingWith("PoolOption").empty());
}

TEST_F(KQOptionAPITest, ApplicationRegistration) {
  struct Case {
    std::function<void()> call;
    Failure failure;
    const char* recordedTrace;  // of the last error
  } cases[] = {
      {[] { __KQPool_RegisterApplication(nullptr, "1"); },
       {-10006, "Application name string is NULL", "__KQPool_RegisterApplication(-,-)"},
       "__KQPool_RegisterApplication(-,-)"},
      {[] { __KQPool_RegisterApplication("", "1"); },
       {-10006, "Application name string is invalid", "__KQPool_RegisterApplication(-,-)"},
       "__KQPool_RegisterApplication(-,-)"},
      {[] { _KQPool_RegisterApplication("", nullptr); },
       {-10006, "Application name string is invalid",
        "__KQPool_RegisterApplication(-,-)|_KQPool_RegisterApplication(-,-)"},
       "__KQPool_RegisterApplication(-,-)<_KQPool_RegisterApplication(-,-)"},
  };
  // Each refusal is thrown and also recorded as the last error, with the same code and message;
  // the recorded trace joins its calls with '<' where the thrown one uses '|'.
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure, failureOf(c.call));
    EXPECT_EQ((Failure{c.failure.code, c.failure.message, c.recordedTrace}), lastError());
  }

  KQStringBuffer text;
  apitest::setSomeLastError();
  __KQPool_RegisterApplication("archiver", "3.0");
  // An empty version is refused with -10002 and the earlier 3.0 is kept.
  __KQPool_RegisterApplication("archiver", "");
  EXPECT_EQ(-10002, lastError().code);
  KQCore::GetApplicationVersion(text);
  EXPECT_STREQ("3.0", text.toStringConst());

  // The Latin-1 byte of the name is stored as its two-byte UTF-8 form.
  _KQPool_RegisterApplication("caf\xE9", "1");
  EXPECT_EQ(0, lastError().code);
  KQCore::GetApplicationName(text);
  EXPECT_STREQ("caf\xC3\xA9", text.toStringConst());
}

// ---- Options of an open pool ------------------------------------------------------------

// A pool open on a test cluster whose primary names clips with the MG
// scheme, or not.
class PoolOptionTest : public KQOptionAPITest {
protected:
  static testcluster::ClusterConfig naming(const char* schemes) {
    // The capabilities text lists the given schemes, so tests choose whether MG is among them.
    testcluster::ClusterConfig config;
    config.capabilities =
        std::string("<capabilities><blobnaming supported-schemes=\"") + schemes + "\"/></capabilities>";
    return config;
  }
  static KQPool* open(testcluster::TestCluster& testCluster) {
    // The pool is opened on the first node of the test cluster.
    KQStringBuffer connection(testCluster.node(0).address().c_str());
    return KQPool::Open(&connection, 0);
  }
  // The connection manager's instance is set back to null after each test.
  ~PoolOptionTest() override { ConnectionManager::SetInstance(nullptr); }
};

TEST_F(PoolOptionTest, PoolOptionsByNameSetAndReadThePool) {
  testcluster::TestCluster testCluster(naming("MD5,MG"));
  std::unique_ptr<KQPool> pool(open(testCluster));
  struct Case {
    const char* name;
    int value;
    int read;
  } cases[] = {
      {"BufferSize", 4096, 4096},     {"timeout", 5000, 5000}, {"MULTICLUSTERFAILOVER", 256, 0},
      {"collisionavoidance", 257, 1}, {"prefetchsize", 0, 0},  {"collisionavoidance", 256, 0},
  };
  for (const Case& c : cases) {
    apitest::setSomeLastError();
    _KQPool_SetIntOption(pool.get(), c.name, c.value);
    EXPECT_EQ(0, lastError().code) << c.name;
    EXPECT_EQ(c.read, _KQPool_GetIntOption(pool.get(), c.name)) << c.name;
  }
  EXPECT_EQ(4096, pool->GetBufferSize());
  EXPECT_EQ(5000, pool->GetTimeout());

  // A last argument of 1 pins buffersize at 8192, so the plain set of 1 after it is ignored.
  _KQPool_InternalSetIntOption(pool.get(), "buffersize", 8192, 1);
  _KQPool_SetIntOption(pool.get(), "buffersize", 1);
  EXPECT_EQ(8192, _KQPool_GetIntOption(pool.get(), "buffersize")) << "pinned, and later values ignored";

  // A timeout of 600001 is beyond the pool's bound, and the refusal's trace begins in the pool's
  // setter.
  EXPECT_EQ((Failure{-10026, "timeout out of bounds",
                     "KQPool.SetTimeout(600001)|_KQPool_SetIntOption(-,timeout,600001,false)"}),
            failureOf([&] { _KQPool_SetIntOption(pool.get(), "timeout", 600001); }));
  // A global-only name is unknown to an open pool and is refused with an empty message.
  EXPECT_EQ((Failure{-10002, "", "_KQPool_SetIntOption(-,retrycount,1,false)"}),
            failureOf([&] { _KQPool_SetIntOption(pool.get(), "retrycount", 1); }));
  // release() hands the pointer over so that the unique_ptr does not delete the pool as well as
  // Close.
  pool.release()->Close(1);
}

TEST_F(PoolOptionTest, CollisionAvoidanceIsReadOnlyWithThePrimarysSupport) {
  testcluster::TestCluster testCluster(naming("MD5"));
  std::unique_ptr<KQPool> pool(open(testCluster));
  // Without MG among the primary's schemes, reading collision avoidance is refused with -10012.
  EXPECT_EQ((Failure{-10012, "", "KQPool.GetDefaultCollisionAvoidance|_KQPool_GetIntOption(-,collisionavoidance)"}),
            failureOf([&] { _KQPool_GetIntOption(pool.get(), "collisionavoidance"); }));
  pool.release()->Close(1);
}

TEST_F(PoolOptionTest, PoolEnvironmentVariablesApplyToThePoolAndPinWithOverride) {
  testcluster::TestCluster testCluster(naming("MD5"));
  std::unique_ptr<KQPool> pool(open(testCluster));
  StEnvironment environment({{"KQ_OPTION_BUFFERSIZE", "4096"},
                             {"KQ_OPTION_TIMEOUT", "7000"},
                             {"KQ_OPTION_TIMEOUT_OVERRIDE", "5000"},
                             {"KQ_OPTION_PREFETCH_SIZE", "TRUE"},
                             {"KQ_OPTION_DEFAULT_COLLISION_AVOIDANCE", "1"}});
  LogCapture log;
  // The override pins timeout at 5000, so the set of 6000 after the pass is ignored; TRUE gives
  // prefetch size 1, and collision avoidance fails here without MG and is left out of the logged
  // options.
  AddEnvironmentPoolOptions(pool.get());
  _KQPool_SetIntOption(pool.get(), "timeout", 6000);
  LogEnvironmentPoolOptions(pool.get());
  log.stop();

  EXPECT_EQ(4096, pool->GetBufferSize());
  EXPECT_EQ(5000, pool->GetTimeout()) << "pinned by the override";
  EXPECT_EQ(1, pool->GetPrefetchSize());
  EXPECT_TRUE(log.contains("Initialization of pool env var 'collisionavoidance' = '1' FAILED"));
  EXPECT_TRUE(log.contains("PoolOption 'buffersize' = '4096'"));
  EXPECT_TRUE(log.contains("PoolOption 'timeout' = '5000'"));
  EXPECT_TRUE(log.startingWith("PoolOption 'collisionavoidance'").empty()) << "unreadable, left out";
  pool.release()->Close(1);
}

}  // namespace
