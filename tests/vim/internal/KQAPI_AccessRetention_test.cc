// The call layer's retention rows against the embedded cluster: the pool's
// retention limits, the cluster's clock in milliseconds, forgetting a
// mutable item and the clip's creation date, each with its start and end
// lines; null handles converted as the core's API converts them; and the
// embedded cluster's switches (compliance and clock) seen through the rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>

#include "AccessQdnPool.h"
#include "KQAPI_Access.h"
#include "KQClip.h"
#include "KQClipIDAPI.h"
#include "KQError.h"
#include "KQHashMap.h"
#include "KQStringBuffer.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/TestCluster.h"

namespace {

// Client and cluster clocks agree to within this.
constexpr int64_t kRetentionClockSlackMillis = 2000;

int64_t retentionWallClockMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string retentionMutableValue(KQClip* clip, const char* name) {
  KQStringBuffer value;
  KQAPI_Access::KQClip_GetMutableAttributeDirect(clip, name, value);
  return value.toStringConst();
}

class AccessRetentionTest : public AccessQdnPoolTest {};

// Each row's effect on the pool or a real clip, and its two lines.
TEST_F(AccessRetentionTest, EachRowReadsOrChangesWhatTheCoreHolds) {
  AccessQdnClip clip(KQAPI_Access::KQClip_Create(mPool, "retention"));
  KQClip* c = clip.get();
  KQAPI_Access::KQClip_SetMutableAttribute(c, "kept", "1");
  KQAPI_Access::KQClip_SetMutableAttribute(c, "forgotten", "2");
  KQAPI_Access::KQClip_SetMutableAttribute(c, "deleted", "3");
  const struct {
    const char* row;
    std::function<void()> call;
  } rows[] = {
      {"KQPool_GetRetentionLimits",
       [&] {
         // The embedded cluster's default offer: holds and event-based
         // retention, no limits, no default.
         KQRetentionLimits limits{};
         limits.fixedMinimum = 99;
         KQAPI_Access::KQPool_GetRetentionLimits(mPool, limits);
         EXPECT_FALSE(limits.minMaxSupported);
         EXPECT_EQ(0, limits.fixedMinimum);
         EXPECT_EQ(-1, limits.fixedMaximum);
         EXPECT_EQ(0, limits.variableMinimum);
         EXPECT_EQ(-1, limits.variableMaximum);
         EXPECT_EQ(-2, limits.retentionDefault);
         EXPECT_TRUE(limits.ebrSupported);
         EXPECT_TRUE(limits.holdSupported);
         EXPECT_TRUE(limits.holdAllowed);
       }},
      {"KQPool_GetClusterTimeMillis",
       [&] {
         const int64_t before = retentionWallClockMillis();
         const int64_t millis = KQAPI_Access::KQPool_GetClusterTimeMillis(mPool);
         EXPECT_GE(millis, before - kRetentionClockSlackMillis);
         EXPECT_LE(millis, retentionWallClockMillis() + kRetentionClockSlackMillis);
       }},
      {"KQClip_ForgetMutableAttribute",
       [&] {
         KQAPI_Access::KQClip_ForgetMutableAttribute(c, "forgotten");
         EXPECT_EQ("", retentionMutableValue(c, "forgotten"));
         EXPECT_EQ("1", retentionMutableValue(c, "kept"));
         KQHashMap changed;
         KQHashMap removed;
         c->getPendingMutableMetadata(changed, removed);
         EXPECT_EQ(nullptr, changed.getValue("forgotten")) << "nothing is sent for it";
         EXPECT_EQ(nullptr, removed.getValue("forgotten"));
         EXPECT_NE(nullptr, changed.getValue("kept"));

         KQAPI_Access::KQClip_DeleteMutableAttribute(c, "deleted");
         c->getPendingMutableMetadata(changed, removed);
         ASSERT_NE(nullptr, removed.getValue("deleted"));
         KQAPI_Access::KQClip_ForgetMutableAttribute(c, "deleted");
         c->getPendingMutableMetadata(changed, removed);
         EXPECT_EQ(nullptr, removed.getValue("deleted")) << "a removal forgotten is not sent";

         char id[kContentAddressTextSize] = {};
         KQAPI_Access::KQClip_Write(c, id, 1);
         AccessQdnClip stored(KQAPI_Access::KQClip_Open(mPool, id));
         EXPECT_EQ("", retentionMutableValue(stored.get(), "forgotten")) << "the stored clip has no forgotten item";
         EXPECT_EQ("1", retentionMutableValue(stored.get(), "kept"));
       }},
      {"KQClip_GetCreationDate",
       [&] {
         KQStringBuffer date;
         KQAPI_Access::KQClip_GetCreationDate(c, date);
         KQStringBuffer expected;
         c->GetCreationDate(expected);
         EXPECT_STRNE("", date.toStringConst());
         EXPECT_STREQ(expected.toStringConst(), date.toStringConst());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
    row.call();
    EXPECT_TRUE(log.contains(std::string("[KQAPI_Access] Start ") + row.row + "("));
    EXPECT_TRUE(log.contains(std::string("[KQAPI_Access] End ") + row.row));
  }
}

// A null handle is the wrong reference the core's API raises, a null name
// the wrong parameter it raises, each converted to its VIM status.
TEST_F(AccessRetentionTest, NullHandlesAndNamesAreConvertedAsTheCoresApiAnswersThem) {
  AccessQdnClip clip(KQAPI_Access::KQClip_Create(mPool, "retention"));
  KQRetentionLimits limits{};
  KQStringBuffer date;
  const struct {
    const char* what;
    std::function<void()> call;
    int status;
  } cases[] = {
      {"limits", [&] { KQAPI_Access::KQPool_GetRetentionLimits(nullptr, limits); }, KQ_WRONG_REFERENCE_ERR},
      {"clock", [] { KQAPI_Access::KQPool_GetClusterTimeMillis(nullptr); }, KQ_WRONG_REFERENCE_ERR},
      {"forget, no clip", [] { KQAPI_Access::KQClip_ForgetMutableAttribute(nullptr, "x"); }, KQ_WRONG_REFERENCE_ERR},
      {"forget, no name", [&] { KQAPI_Access::KQClip_ForgetMutableAttribute(clip.get(), nullptr); },
       VIMInvalidParamException::kStatus},
      {"creation date", [&] { KQAPI_Access::KQClip_GetCreationDate(nullptr, date); }, KQ_WRONG_REFERENCE_ERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status, vimStatusOf(c.call));
  }
}

// A cluster whose capability document offers nothing for retention reads
// as a record built by default.
TEST(AccessRetentionSwitchTest, ACapabilityDocumentWithoutRetentionReadsAsADefaultRecord) {
  testcluster::ClusterConfig config;
  config.report.metadataVersion = "1.0";
  config.capabilities = "<capabilities><read allowed=\"true\"/></capabilities>";
  testcluster::TestCluster bare(config);
  KQPool* pool = KQAPI_Access::KQPool_Open(bare.node(0).address().c_str());
  ASSERT_NE(nullptr, pool);
  const auto fields = [](const KQRetentionLimits& l) {
    return std::make_tuple(l.minMaxSupported, l.fixedMinimum, l.fixedMaximum, l.variableMinimum, l.variableMaximum,
                           l.retentionDefault, l.ebrSupported, l.holdSupported, l.holdAllowed);
  };
  KQRetentionLimits read;
  read.minMaxSupported = read.ebrSupported = read.holdSupported = read.holdAllowed = true;
  read.fixedMinimum = read.fixedMaximum = read.variableMinimum = read.variableMaximum = read.retentionDefault = 99;
  KQAPI_Access::KQPool_GetRetentionLimits(pool, read);
  EXPECT_EQ(fields(KQRetentionLimits()), fields(read));
  KQAPI_Access::KQPool_Close(pool);
}

// QDN_CLUSTER_COMPLIANCE and QDN_CLUSTER_TIME, read as a cluster starts,
// are what the pool reads: a bad entry is logged and ignored.
TEST(AccessRetentionSwitchTest, TheEmbeddedClustersSwitchesReachThePool) {
  const char kName[] = "kqapi-retention";
  const int64_t kStart = 1000000000000;
  testsupport::ScopedEnv name("QDN_CLUSTER_NAME", kName);
  testsupport::ScopedEnv compliance(
      "QDN_CLUSTER_COMPLIANCE",
      "min-max:supported;fixedminimum:1;fixedmaximum:10;variableminimum:2;variablemaximum:20;default:5;"
      "ebr:unsupported;colour:blue;retention-hold:notallowed");
  testsupport::ScopedEnv time("QDN_CLUSTER_TIME", std::to_string(kStart).c_str());
  LogCapture log(KQLogging::LEVEL_WARN, KQLogging::QDN);
  KQPool* pool = KQAPI_Access::KQPool_Open(kName);
  ASSERT_NE(nullptr, pool);
  EXPECT_TRUE(log.contains("colour:blue"));

  KQRetentionLimits limits{};
  KQAPI_Access::KQPool_GetRetentionLimits(pool, limits);
  EXPECT_TRUE(limits.minMaxSupported);
  EXPECT_EQ(1, limits.fixedMinimum);
  EXPECT_EQ(10, limits.fixedMaximum);
  EXPECT_EQ(2, limits.variableMinimum);
  EXPECT_EQ(20, limits.variableMaximum);
  EXPECT_EQ(5, limits.retentionDefault);
  EXPECT_FALSE(limits.ebrSupported);
  EXPECT_TRUE(limits.holdSupported);
  EXPECT_FALSE(limits.holdAllowed);

  const int64_t clock = KQAPI_Access::KQPool_GetClusterTimeMillis(pool);
  EXPECT_GE(clock, kStart);
  EXPECT_LE(clock, kStart + kRetentionClockSlackMillis);
  {
    AccessQdnClip clip(KQAPI_Access::KQClip_Create(pool, "dated"));
    KQStringBuffer date;
    KQAPI_Access::KQClip_GetCreationDate(clip.get(), date);
    const long long created = KQAPI_Access::KQTime_StringToMilliseconds(date.toStringConst());
    EXPECT_LE(std::llabs(created - kStart), kRetentionClockSlackMillis) << date.toStringConst();
  }
  KQAPI_Access::KQPool_Close(pool);
}

// The XSet fixture's switched peers: both offer what the switches say and
// start at the switched time; the test cluster's clock moves when the test
// moves it, and the client reads it from the next answer.
TEST(AccessRetentionSwitchTest, TheFixturesSwitchedPeersOfferAndKeepTime) {
  PeerSwitches switches;
  switches.caps.minMax(true).fixedMaximum(10).holdAllowed(false);
  switches.classes = {{"c30", 30}};
  switches.clock = true;
  const int64_t kHour = 3600 * 1000;
  for (const XSetPeer peer : {XSetPeer::kTestCluster, XSetPeer::kEmbedded}) {
    SCOPED_TRACE(peer == XSetPeer::kEmbedded ? "embedded" : "test cluster");
    XSetStoreCase store(peer, switches);
    store.open();
    KQPool* pool = store.mXSystem->getPool();
    KQRetentionLimits limits{};
    KQAPI_Access::KQPool_GetRetentionLimits(pool, limits);
    EXPECT_TRUE(limits.minMaxSupported);
    EXPECT_EQ(10, limits.fixedMaximum);
    EXPECT_TRUE(limits.holdSupported);
    EXPECT_FALSE(limits.holdAllowed);
    const int64_t started = KQAPI_Access::KQPool_GetClusterTimeMillis(pool);
    EXPECT_GE(started, XSetStorePeer::kClockStart);
    EXPECT_LE(started, XSetStorePeer::kClockStart + kRetentionClockSlackMillis);
    if (peer == XSetPeer::kTestCluster) {
      store.advanceClock(kHour);
      const int64_t moved = KQAPI_Access::KQPool_GetClusterTimeMillis(pool);
      EXPECT_GE(moved, XSetStorePeer::kClockStart + kHour);
      EXPECT_LE(moved, XSetStorePeer::kClockStart + kHour + kRetentionClockSlackMillis);
    }
    store.close();
  }
}

}  // namespace
