// An application's XSystem connected through the stand-in XAM library only:
// to the embedded cluster and to a test cluster over TCP, each with the
// profile in its connection string, then its identity, version and access
// read back; and an anonymous connection authenticated by SASL.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "VimXSystemFixture.h"
#include "testcluster/TestCluster.h"

namespace {

const char kVimConnectProfile[] = "carol";
const char kVimConnectSecret[] = "C4rolSecret";

class VimXSystemConnectTest : public VimXSystemTest {
protected:
  std::string text(const char* name) {
    char value[512] = {};
    EXPECT_EQ(0, vim->VIM_XSystem_GetString(xsystem, name, value)) << name;
    return value;
  }

  // Connected with the profile: identity, version, the profile as both
  // identities, and read access to an XSet that is not there reported as
  // a failure.
  void expectConnectedAs(const std::string& clusterIdPrefix) {
    const std::string identity = text(".xsystem.identity");
    EXPECT_EQ(0u, identity.find("KVL Orvala, ID# " + clusterIdPrefix)) << identity;
    EXPECT_EQ("1.0.115", text(".vnd.kvlorvala.xam.vim.version"));
    EXPECT_EQ(kVimConnectProfile, text(".xsystem.auth.identity.authentication"));
    char missing[80] = "0123456789ABCe0123456789012345678901234";
    unsigned char granted = 1;
    EXPECT_NE(0, vim->VIM_XSystem_AccessXSet(xsystem, missing, 0x80000000LL, &granted));
    EXPECT_EQ(0, granted);
  }

};

TEST_F(VimXSystemConnectTest, ConnectsToTheEmbeddedCluster) {
  const VimEmbeddedCluster cluster("qdn-boundary", kVimConnectProfile, kVimConnectSecret);
  ASSERT_EQ(0, cluster.connect(*vim, xsystem));
  expectConnectedAs("qdn-");
}

TEST_F(VimXSystemConnectTest, ConnectsToATestClusterOverTcp) {
  testcluster::ClusterConfig config;
  config.clusterId = "boundary-cluster";
  config.report.metadataVersion = "1.0";
  config.profiles = {testcluster::Profile{kVimConnectProfile, kVimConnectSecret}};
  testcluster::TestCluster cluster{config};
  const std::string connection =
      cluster.connectionString() + "?name=" + kVimConnectProfile + "&secret=" + kVimConnectSecret;
  ASSERT_EQ(0, vim->VIM_XSystem_Connect(xsystem, connection.c_str()));
  expectConnectedAs("boundary-cluster");
}

TEST_F(VimXSystemConnectTest, AnAnonymousConnectionAuthenticatesBySasl) {
  testcluster::ClusterConfig config;
  config.report.metadataVersion = "1.0";
  config.profiles = {testcluster::Profile{kVimConnectProfile, kVimConnectSecret}};
  testcluster::TestCluster cluster{config};
  ASSERT_EQ(0, vim->VIM_XSystem_Connect(xsystem, cluster.connectionString().c_str()));
  EXPECT_EQ(1026, vim->VIM_XSystem_CreateInt(xsystem, "app.n", 0, 1));
  const std::string first("PLAIN\0\0carol\0", 13);
  int64_t reply = 0;
  EXPECT_EQ(1027, vim->VIM_XSystem_Authenticate(xsystem, first.data(), static_cast<int64_t>(first.size()), &reply));
  ASSERT_NE(0, reply);
  EXPECT_EQ(0, vim->VIM_XStream_Close(reply));
  reply = 0;
  EXPECT_EQ(0, vim->VIM_XSystem_Authenticate(xsystem, kVimConnectSecret, static_cast<int64_t>(strlen(kVimConnectSecret)),
                                             &reply));
  ASSERT_NE(0, reply);
  EXPECT_EQ(0, vim->VIM_XStream_Close(reply));
  EXPECT_EQ(kVimConnectProfile, text(".xsystem.auth.identity.authentication"));
  EXPECT_EQ(0, vim->VIM_XSystem_CreateInt(xsystem, "app.n", 0, 1));
}

}  // namespace
