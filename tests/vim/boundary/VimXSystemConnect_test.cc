// An application's XSystem connected through the stand-in XAM library only:
// to the embedded cluster and to a test cluster over TCP, each with the
// profile in its connection string, then its identity, version and access
// read back; an anonymous connection authenticated by SASL; and the identity
// each way of logging in reports, which names a user only when a secret
// proved it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "VimXSystemFixture.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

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

// Each row logs in on a fresh XSystem and a fresh test cluster that knows
// the profile and serves anonymous connections: through the connection
// string, or after an anonymous connection through SASL. An accepted login
// makes and commits an XSet; its identity names the user only when the
// secret was proven by an exchange, which the cluster's packets show.
TEST_F(VimXSystemConnectTest, TheIdentityNamesAUserOnlyWhenASecretProvedIt) {
  using namespace std::string_literals;
  enum class Route { kConnectionString, kSasl };
  const std::string right = kVimConnectSecret;
  const struct {
    const char* name;
    Route route;
    std::string given;     // the query of the connection string, or the SASL buffer
    int status;            // of the connect, or of the SASL step
    const char* identity;  // null: the XSystem is not authenticated
    bool exchanged;
  } rows[] = {
      {"profile and secret", Route::kConnectionString, "?name=carol&secret=" + right, 0, kVimConnectProfile, true},
      {"unknown name, empty secret", Route::kConnectionString, "?name=nobody&secret=", 0, "anonymous", false},
      {"profile name, empty secret", Route::kConnectionString, "?name=carol&secret=", 0, "anonymous", false},
      {"no name", Route::kConnectionString, "?name=&secret=" + right, 0, nullptr, false},
      {"wrong secret", Route::kConnectionString, "?name=carol&secret=wrong", 1028, nullptr, true},
      {"no credentials", Route::kConnectionString, "", 0, nullptr, false},
      {"PLAIN", Route::kSasl, "PLAIN\0\0carol\0"s + right, 0, kVimConnectProfile, true},
      {"PLAIN, unknown name, empty password", Route::kSasl, "PLAIN\0\0nobody\0\0"s, 0, "anonymous", false},
      {"PLAIN, profile name, empty password", Route::kSasl, "PLAIN\0\0carol\0\0"s, 0, "anonymous", false},
      {"PLAIN, no name", Route::kSasl, "PLAIN\0\0\0"s + right, 1028, nullptr, false},
      {"PLAIN, wrong password", Route::kSasl, "PLAIN\0\0carol\0wrong"s, 1028, nullptr, true},
      {"ANONYMOUS", Route::kSasl, "ANONYMOUS\0a trace"s, 0, "anonymous", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testcluster::ClusterConfig config;
    config.report.metadataVersion = "1.0";
    config.profiles = {testcluster::Profile{kVimConnectProfile, kVimConnectSecret}};
    testcluster::TestCluster cluster{config};
    int64_t own = 0;
    ASSERT_EQ(0, vim->VIM_CreateXSystem(&own));
    if (row.route == Route::kConnectionString) {
      EXPECT_EQ(row.status, vim->VIM_XSystem_Connect(own, (cluster.connectionString() + row.given).c_str()));
    } else {
      ASSERT_EQ(0, vim->VIM_XSystem_Connect(own, cluster.connectionString().c_str()));
      int64_t reply = 0;
      EXPECT_EQ(row.status,
                vim->VIM_XSystem_Authenticate(own, row.given.data(), static_cast<int64_t>(row.given.size()), &reply));
      if (reply != 0) {
        EXPECT_EQ(0, vim->VIM_XStream_Close(reply));
      }
    }
    int64_t xset = 0;
    const int created = vim->VIM_XSystem_CreateXSet(own, "unrestricted", &xset);
    if (row.identity != nullptr) {
      char identity[512] = {};
      EXPECT_EQ(0, vim->VIM_XSystem_GetString(own, ".xsystem.auth.identity.authentication", identity));
      EXPECT_STREQ(row.identity, identity);
      ASSERT_EQ(0, created);
      char xuid[80] = {};
      EXPECT_EQ(0, vim->VIM_XSet_Commit(xset, xuid));
      EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
    } else {
      EXPECT_NE(0, created);
    }
    size_t exchanges = 0;
    for (const testcluster::RecordedPacket& packet : cluster.received()) {
      exchanges += packet.messageId() == testcluster::kMsgAuthNegotiation ? 1 : 0;
    }
    EXPECT_EQ(row.exchanged, exchanges > 0);
    if (row.route == Route::kSasl && row.status != 0) {
      // A refused exchange corrupts the XSystem: only an abandoned one closes.
      EXPECT_EQ(0, vim->VIM_XSystem_Abandon(own));
    }
    EXPECT_EQ(0, vim->VIM_XSystem_Close(own));
  }
}

}  // namespace
