// An XSet's whole life as an application lives it, through the stand-in XAM
// library only, on the embedded cluster: created, committed, closed, opened
// again by its XUID (with its computed fields), deleted by it through the
// XSystem, and gone; and the same delete refused while the XSet is under a
// hold, which leaves it opening as before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EmbeddedTraffic.h"
#include "VimXSystemFixture.h"
#include "testcluster/TestCluster.h"
#include "testcluster/TrafficCounts.h"

namespace {

const char kLifecycleProfile[] = "dora";
const char kLifecycleSecret[] = "D0raSecret";
const int kXamStatusXSetInaccessible = 1030;
const int kXamStatusXSetUnderHold = 1043;
const int kXamStatusObjectInUse = 1034;
const int kXamStatusFieldIsReadOnly = 1014;

class VimXSetLifecycleTest : public VimXSystemTest {
protected:
  void SetUp() override {
    VimXSystemTest::SetUp();
    ASSERT_EQ(0, mCluster.connect(*vim, xsystem));
  }

  // A new XSet, committed and closed: its XUID.
  std::string storedXSet() {
    int64_t xset = 0;
    EXPECT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
    EXPECT_NE(0, xset);
    EXPECT_EQ(0, vim->VIM_XSet_CreateString(xset, "app.note", 0, "kept"));
    char xuid[80] = {};
    EXPECT_EQ(0, vim->VIM_XSet_Commit(xset, xuid));
    EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
    // A closed XSet's handle names nothing any more.
    char again[80] = {};
    EXPECT_EQ(kXamStatusInvalidHandle, vim->VIM_XSet_Commit(xset, again));
    EXPECT_EQ(kXamStatusInvalidHandle, vim->VIM_XSet_Close(xset));
    return std::string(xuid, sizeof xuid);
  }

  // Opens the XSet of xuid read-only and closes it again; the open's status.
  int openAndClose(const std::string& xuid) {
    int64_t xset = 0x5A5A;
    const int status = vim->VIM_XSystem_OpenXSet(xsystem, xuid.data(), "readonly", &xset);
    if (status == 0) {
      EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
    } else {
      EXPECT_EQ(0x5A5A, xset) << "a failed open wrote a handle";
    }
    return status;
  }

  VimEmbeddedCluster mCluster{"qdn-lifecycle", kLifecycleProfile, kLifecycleSecret};
};

TEST_F(VimXSetLifecycleTest, CreateCommitCloseOpenDeleteAndGone) {
  const std::string xuid = storedXSet();
  EXPECT_EQ(0, openAndClose(xuid));
  EXPECT_EQ(0, vim->VIM_XSystem_DeleteXSet(xsystem, xuid.data()));
  EXPECT_EQ(kXamStatusXSetInaccessible, openAndClose(xuid));
  EXPECT_EQ(kXamStatusXSetInaccessible, vim->VIM_XSystem_DeleteXSet(xsystem, xuid.data()));
}

// What a small XSet (one string, committed, closed) costs the cluster after
// a first one: its binding and its nonbinding clip are created and written,
// each create and each write asking once for the cluster's information on a
// new connection, authenticated with the profile first (three requests),
// and each descriptor goes out on the pooled connection, authenticated
// already: 4 x (3 + 1) + 2 requests on 4 new connections. The cluster keeps
// the workers it started: a connection's close may still hold one when the
// next request comes, so a few are started in all, never one a connection.
TEST_F(VimXSetLifecycleTest, ASmallXSetAsksOnceForTheClusterInformationPerStepOnEitherCluster) {
  testcluster::ClusterConfig config;
  config.report.metadataVersion = "1.0";
  config.profiles = {testcluster::Profile{kLifecycleProfile, kLifecycleSecret}};
  testcluster::TestCluster tcp{config};
  const struct {
    const char* cluster;
    std::string connection;
    std::function<testcluster::TrafficCounts()> counts;
  } rows[] = {
      {"the embedded cluster", mCluster.connection(), testsupport::embeddedTraffic},
      {"the test cluster over TCP",
       tcp.connectionString() + "?name=" + kLifecycleProfile + "&secret=" + kLifecycleSecret,
       testcluster::trafficCounts},
  };
  // XSets after the one measured, and the most workers they all may start:
  // one a connection would be four an XSet.
  const int kMoreXSets = 5;
  const uint64_t kMostWorkersStarted = 3;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cluster);
    int64_t own = 0;
    ASSERT_EQ(0, vim->VIM_CreateXSystem(&own));
    std::swap(own, xsystem);
    ASSERT_EQ(0, vim->VIM_XSystem_Connect(xsystem, row.connection.c_str()));
    storedXSet();
    const testcluster::TrafficCounts start = row.counts();
    storedXSet();
    const testcluster::TrafficCounts used = row.counts() - start;
    EXPECT_EQ(18u, used.requests);
    EXPECT_EQ(4u, used.connections);
    for (int i = 0; i < kMoreXSets; ++i) {
      storedXSet();
    }
    const testcluster::TrafficCounts all = row.counts() - start;
    EXPECT_EQ(4u * (kMoreXSets + 1), all.connections);
    EXPECT_LE(all.threads, kMostWorkersStarted);
    EXPECT_EQ(0, vim->VIM_XSystem_Close(xsystem));
    xsystem = own;
  }
}

TEST_F(VimXSetLifecycleTest, ADeleteUnderAHoldIsRefusedAndTheXSetStays) {
  const std::string xuid = storedXSet();
  ASSERT_EQ(0, vim->VIM_XSystem_HoldXSet(xsystem, xuid.data(), "legal-1"));
  EXPECT_EQ(kXamStatusXSetUnderHold, vim->VIM_XSystem_DeleteXSet(xsystem, xuid.data()));
  EXPECT_EQ(0, openAndClose(xuid));
  ASSERT_EQ(0, vim->VIM_XSystem_ReleaseXSet(xsystem, xuid.data(), "legal-1"));
  EXPECT_EQ(0, vim->VIM_XSystem_DeleteXSet(xsystem, xuid.data()));
  EXPECT_EQ(kXamStatusXSetInaccessible, openAndClose(xuid));
}

// An XSet call without a place for the handle is refused before an XSet is
// made: nothing stays counted on the XSystem, whose close then succeeds.
// An XSet's field iterator is a handle of its own: it lists the XSet's
// fields under its prefix, holds back the XSet's close while open, and names
// nothing once closed.
TEST_F(VimXSetLifecycleTest, AnXSetsFieldIteratorIsAHandleThatHoldsBackTheClose) {
  const std::string xuid = storedXSet();
  int64_t xset = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_OpenXSet(xsystem, xuid.data(), "readonly", &xset));
  int64_t iterator = 0;
  ASSERT_EQ(0, vim->VIM_XSet_OpenFieldIterator(xset, "app.", &iterator));
  EXPECT_EQ(kXamStatusObjectInUse, vim->VIM_XSet_Close(xset));
  EXPECT_EQ(std::vector<std::string>{"app.note"}, listedBy(iterator));
  EXPECT_EQ(kXamStatusInvalidHandle, vim->VIM_XIterator_Close(iterator));
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
}

// An opened XSet lists its computed fields beside its own and answers them
// through the exported functions: its XUID with the XUID's own length, its
// clean state, its default management policy, a hold list name's own id;
// none of them is written by an application.
TEST_F(VimXSetLifecycleTest, AnOpenedXSetListsAndAnswersItsComputedFields) {
  const std::string xuid = storedXSet();
  int64_t xset = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_OpenXSet(xsystem, xuid.data(), "unrestricted", &xset));
  int64_t iterator = 0;
  ASSERT_EQ(0, vim->VIM_XSet_OpenFieldIterator(xset, ".xset.", &iterator));
  const std::vector<std::string> computed = {
      ".xset.time.creation", ".xset.time.access", ".xset.time.commit", ".xset.time.residency",
      ".xset.xuid", ".xset.time.xuid", ".xset.retention.list.base", ".xset.retention.base.enabled",
      ".xset.retention.base.duration", ".xset.retention.base.starttime", ".xset.hold", ".xset.management.policy"};
  EXPECT_EQ(computed, listedBy(iterator));

  char read[80] = {};
  EXPECT_EQ(0, vim->VIM_XSet_GetXUID(xset, ".xset.xuid", read));
  EXPECT_EQ(xuid, std::string(read, sizeof read));
  int64_t length = 0;
  EXPECT_EQ(0, vim->VIM_XSet_GetFieldLength(xset, ".xset.xuid", &length));
  EXPECT_EQ(static_cast<unsigned char>(xuid[5]), length);
  unsigned char flag = 1;
  EXPECT_EQ(0, vim->VIM_XSet_GetBoolean(xset, ".xset.dirty", &flag));
  EXPECT_EQ(0, flag);
  char text[512] = {};
  EXPECT_EQ(0, vim->VIM_XSet_GetString(xset, ".xset.management.policy", text));
  EXPECT_STREQ("default", text);
  EXPECT_EQ(0, vim->VIM_XSet_GetString(xset, ".xset.hold.list.legal-7", text));
  EXPECT_STREQ("legal-7", text);
  EXPECT_EQ(0, vim->VIM_XSet_GetDatetime(xset, ".xset.time.creation", text));
  EXPECT_EQ('T', text[10]) << text;
  EXPECT_EQ(kXamStatusFieldIsReadOnly, vim->VIM_XSet_SetXUID(xset, ".xset.xuid", xuid.data()));
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
}

TEST_F(VimXSetLifecycleTest, ANullHandleOutIsRefusedBeforeAnXSetIsMade) {
  const std::string xuid = storedXSet();
  const struct {
    const char* what;
    int status;
  } rows[] = {
      {"create", vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", nullptr)},
      {"open", vim->VIM_XSystem_OpenXSet(xsystem, xuid.data(), "readonly", nullptr)},
      {"copy", vim->VIM_XSystem_CopyXSet(xsystem, xuid.data(), "unrestricted", nullptr)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(kXamStatusInvalidParam, row.status) << row.what;
  }
  EXPECT_EQ(0, vim->VIM_XSystem_Close(xsystem));
  xsystem = 0;
}

}  // namespace
