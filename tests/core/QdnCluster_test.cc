// Our local-cluster emulation library (platform/qdn), loaded as the core
// loads it: QdnRouter::Qdn_Init finds libQDN_Cluster64.so beside libKQCore.
// Clusters live as long as the library; every test names its own.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "ConnectionManager.h"
#include "KQCloudFactory.h"
#include "KQException.h"
#include "KQPool.h"
#include "NetworkPacket.h"
#include "PoolServerPacket.h"
#include "QdnRouter.h"
#include "RecordedLookups.h"
#include "TestFiles.h"
#include "kqos.h"

namespace {

// Result of the library's Init for a store directory it cannot use.
const int kStoreUnusable = 3;

using clustertest::takeText;
using clustertest::traceOf;

// Sockets the process holds: the emulation must open none.
int openSockets() {
  int count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.compare(0, 7, "socket:") == 0) {
      ++count;
    }
  }
  return count;
}

class QdnClusterTest : public testing::Test {
protected:
  void SetUp() override {
    ConnectionManager::SetInstance(nullptr);
    mManager = ConnectionManager::GetInstance();
  }
  void TearDown() override {
    mManager.reset();
    ConnectionManager::SetInstance(nullptr);
  }

  // Starts (or finds) the emulated cluster of name and sets address to it.
  // (Set, not returned: copying an address looks its host up, and no name
  // server knows an emulated cluster.)
  static void init(const char* name, KQAddress& address) {
    char out[kQdnAddressBufferSize] = {};
    EXPECT_EQ(0, QdnRouter::Qdn_Init(name, out, 0)) << name;
    address.strcpy(out);
  }

  // One exists request and its reply over connection.
  static NetworkPacket* exchange(KQConnection& connection, const char* transactionId) {
    KQStringBuffer id(transactionId);
    NetworkPacket request(&id);
    request.store(NetworkPacket::kNetMessageIdCode, NetworkPacket::kZADMessageId);
    request.store(NetworkPacket::kZadOpcodeCode, 2);
    request.send(connection);
    NetworkPacket* reply = new NetworkPacket(nullptr);
    reply->receive(connection);
    return reply;
  }

  static std::string transactionIdOf(NetworkPacket& reply) {
    KQStringBuffer id;
    reply.GetString(NetworkPacket::kNetTransactionIdCode, id);
    return id.toStringConst();
  }

  std::shared_ptr<ConnectionManager> mManager;
};

TEST_F(QdnClusterTest, InitStartsOneClusterPerNameAndWritesAnAddressThatFits) {
  // The caller's buffer is 128 bytes; what lies beyond must stay untouched.
  char guarded[2 * kQdnAddressBufferSize];
  std::memset(guarded, 'x', sizeof guarded);
  ASSERT_EQ(0, QdnRouter::Qdn_Init("qdn-init-a", guarded, 0));
  const std::string first = guarded;
  EXPECT_EQ("QDNC", first.substr(0, 4));
  EXPECT_LE(first.size(), static_cast<size_t>(kQdnAddressBufferSize - 1));
  for (int i = kQdnAddressBufferSize; i < 2 * kQdnAddressBufferSize; ++i) {
    ASSERT_EQ('x', guarded[i]) << i;
  }

  char again[kQdnAddressBufferSize] = {};
  char other[kQdnAddressBufferSize] = {};
  EXPECT_EQ(0, QdnRouter::Qdn_Init("qdn-init-a", again, 0));
  EXPECT_EQ(0, QdnRouter::Qdn_Init("qdn-init-b", other, 0));
  EXPECT_EQ(first, again) << "one cluster per name";
  EXPECT_NE(first, other);
  KQAddress address;
  init("qdn-init-b", address);
  EXPECT_TRUE(is_qdn_address(&address));

  EXPECT_NE(0, QdnRouter::Qdn_Init("", other, 0));
  EXPECT_NE(0, QdnRouter::Qdn_Init(nullptr, other, 0));
  EXPECT_NE(0, QdnRouter::Qdn_Init("qdn-init-c", nullptr, 0));
}

// The embedded default: a pooled connection to the emulated cluster carries
// a request and its reply, and is pooled like any other.
TEST_F(QdnClusterTest, APooledConnectionExchangesPacketsWithTheEmbeddedCluster) {
  const int socketsBefore = openSockets();
  KQAddress address;
  init("qdn-exchange", address);
  KQConnection* connection =
      mManager->selectZADStreamConnection(address, KQStringBuffer("anonymous"), KQSecretFingerprint());
  std::unique_ptr<NetworkPacket> reply(exchange(*connection, "TX-1"));
  EXPECT_EQ(0, reply->GetControl());
  EXPECT_EQ("TX-1", transactionIdOf(*reply));
  mManager->returnConnection(connection);

  KQConnection* again =
      mManager->selectZADStreamConnection(address, KQStringBuffer("anonymous"), KQSecretFingerprint());
  EXPECT_EQ(connection, again);
  reply.reset(exchange(*again, "TX-2"));
  EXPECT_EQ("TX-2", transactionIdOf(*reply));
  mManager->returnConnection(again);
  EXPECT_EQ(1, mManager->GetNumOpenSockets());
  EXPECT_EQ(socketsBefore, openSockets()) << "no network socket";
}

TEST_F(QdnClusterTest, ADatagramConnectionGetsTheProbeAnswer) {
  KQAddress address;
  init("qdn-probe", address);
  std::unique_ptr<KQConnection> datagram(mManager->createDatagramConnection(address));
  KQStringBuffer id("TX-probe");
  PoolServerPacket probe(&id);
  probe.store(PoolServerPacket::kOpcodeCode, PoolServerPacket::kProbeOpcode);
  probe.send(*datagram);
  PoolServerPacket answer(nullptr);
  answer.receive(*datagram);
  EXPECT_EQ(PoolServerPacket::kProbeOpcode, answer.GetInt(PoolServerPacket::kOpcodeCode));
  KQStringBuffer clusterId;
  answer.GetString(PoolServerPacket::kClusterIdCode, clusterId);
  EXPECT_STREQ("qdn-qdn-probe", clusterId.toStringConst());
  // Nothing more was answered: a second receive fails at once.
  EXPECT_THROW(answer.receive(*datagram), KQSocketException);
}

TEST_F(QdnClusterTest, AReceiveWithNothingToReadFailsAtOnce) {
  KQAddress address;
  init("qdn-silent", address);
  std::unique_ptr<KQConnection> stream(mManager->createStreamConnection(address));
  char buffer[8];
  try {
    stream->receive(buffer, sizeof buffer);
    ADD_FAILURE() << "nothing was sent to answer";
  } catch (KQSocketException& e) {
    EXPECT_EQ("receive: waitForReadingData(120000) returned zero", takeText(e.GetMessageString()));
    EXPECT_NE(std::string::npos, traceOf(e).find("QdnStreamSocket.receive")) << traceOf(e);
  }
}

TEST_F(QdnClusterTest, BytesThatMakeNoPacketCloseTheConnection) {
  KQAddress address;
  init("qdn-garbage", address);
  std::unique_ptr<KQConnection> stream(mManager->createStreamConnection(address));
  const char garbage[] = "not a packet at all";
  stream->send(garbage, sizeof garbage);
  char buffer[8];
  EXPECT_EQ(0, stream->receive(buffer, sizeof buffer)) << "closed by the cluster: a short read";
  EXPECT_THROW(stream->send(garbage, sizeof garbage), KQSocketException);
}

TEST_F(QdnClusterTest, AnAddressOfNoEmulatedClusterIsRefused) {
  KQAddress refused;
  init("qdn-refused", refused);
  KQAddress nowhere;
  nowhere.strcpy("QDNC999");
  try {
    mManager->selectZADStreamConnection(nowhere, KQStringBuffer("anonymous"), KQSecretFingerprint());
    ADD_FAILURE() << "no cluster has that address";
  } catch (KQSocketException& e) {
    EXPECT_EQ("No emulated cluster at QDNC999", takeText(e.GetMessageString()));
    EXPECT_NE(std::string::npos, traceOf(e).find("QdnStreamSocket.open(QDNC999)")) << traceOf(e);
    EXPECT_NE(std::string::npos, traceOf(e).find("ConnectionManager.selectZADStreamConnection(QDNC999, anonymous)"))
        << traceOf(e);
  }
  EXPECT_THROW(mManager->createDatagramConnection(nowhere), KQSocketException);
  EXPECT_EQ(0, mManager->GetNumOpenSockets());
}

TEST_F(QdnClusterTest, TheStoreVariableNamesADirectoryWithOneSubdirectoryPerCluster) {
  testsupport::TempDir scratch;
  const std::string root = scratch.path("stores");
  testsupport::ScopedEnv store("QDN_CLUSTER_STORE", root.c_str());
  // A name of this run's own: a name started before keeps its cluster.
  const std::string unique = scratch.leaf();
  const std::string name = "qdn-store/" + unique;
  KQAddress address;
  init(name.c_str(), address);
  std::string escaped = "qdn-store%2F" + unique;
  const std::string::size_type dot = escaped.find('.');
  if (dot != std::string::npos) {
    escaped.replace(dot, 1, "%2E");
  }
  EXPECT_TRUE(std::filesystem::is_directory(root));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/" + escaped)) << escaped;
  EXPECT_TRUE(testsupport::fileExists(root + "/" + escaped + "/index.sqlite"));
}

// The profiles QDN_CLUSTER_PROFILES gives a starting cluster authenticate
// a pool opened for XAM use (which registers at once); an entry without a
// name or a secret is skipped and the entries after it still count.
TEST_F(QdnClusterTest, TheProfilesOfTheEnvironmentAuthenticateAndMalformedEntriesAreSkipped) {
  testsupport::TempDir scratch;
  const std::string name = "qdn-profiles-" + scratch.leaf();
  testsupport::ScopedEnv clusterName("QDN_CLUSTER_NAME", name.c_str());
  testsupport::ScopedEnv profiles("QDN_CLUSTER_PROFILES", "broken;alice:Alic3Secret;:orphan;carol:;bob:B0bSecret");
  const struct Case {
    const char* profile;
    const char* secret;
    int code;  // 0: opens authenticated
  } cases[] = {
      {"alice", "Alic3Secret", 0},
      {"bob", "B0bSecret", 0},
      {"alice", "Wr0ngSecret", -10153},
      {"broken", "Any0neSecret", -10153},
      {"orphan", "Wh4teverSecret", -10153},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + "/" + c.secret);
    const std::string connection = name + "?name=" + c.profile + ",secret=" + c.secret;
    const int before = KQPool::GetNumOpenPools();
    try {
      KQStringBuffer text(connection.c_str());
      cliptest::OpenPool pool(KQPool::Open(&text, 1));
      EXPECT_EQ(0, c.code);
      EXPECT_EQ(1, pool->isAuthenticated());
    } catch (KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode()) << traceOf(e);
      EXPECT_EQ(std::string::npos, traceOf(e).find(c.secret)) << "the secret stays out of the trace";
    }
    EXPECT_EQ(before, KQPool::GetNumOpenPools());
  }
}

// A pool opened at the name QDN_CLUSTER_NAME gives reaches the embedded
// cluster without a single name lookup: not as the name is taken, nor in
// the copies of it that the node lists, their record, the reserve queues
// and the cluster keep. A name server that does not answer held every such
// open for seconds.
TEST_F(QdnClusterTest, APoolAtTheNameOfTheVariableAsksNoNameServer) {
  const std::string name = "qdn-no-lookup";
  testsupport::ScopedEnv clusterName("QDN_CLUSTER_NAME", name.c_str());
  testsupport::StRecordedLookups lookups;
  for (const unsigned char xam : {0, 1}) {
    SCOPED_TRACE(xam != 0 ? "for XAM use" : "plain");
    cliptest::OpenPool pool = cliptest::openPool(name, xam);
    ASSERT_EQ(1, pool->GetClusterCloud()->GetNumClusters(1));
    EXPECT_EQ("qdn-" + name, clustertest::idOf(pool->GetClusterCloud()->getPrimaryCluster(0)));
  }
  EXPECT_EQ(std::vector<std::string>(), lookups.names());
}

// With QDN_CLUSTER_NAME unset a pool at "qdn" looks the name up as a host
// first, and nothing else; it opens the embedded cluster whether or not a
// host of that name is found.
TEST_F(QdnClusterTest, APoolAtABareQdnLooksItUpAsAHostFirst) {
  testsupport::ScopedEnv clusterName("QDN_CLUSTER_NAME", nullptr);
  for (const bool hostFound : {false, true}) {
    SCOPED_TRACE(hostFound ? "a host qdn" : "no host qdn");
    testsupport::StRecordedLookups lookups;
    if (hostFound) {
      lookups.answer("QDN", htonl(INADDR_LOOPBACK));
    }
    cliptest::OpenPool pool = cliptest::openPool("qdn");
    ASSERT_EQ(1, pool->GetClusterCloud()->GetNumClusters(1));
    EXPECT_EQ("qdn-qdn", clustertest::idOf(pool->GetClusterCloud()->getPrimaryCluster(0)));
    const std::vector<std::string> names = lookups.names();
    EXPECT_FALSE(names.empty());
    EXPECT_EQ(std::vector<std::string>(names.size(), "QDN"), names);
  }
}

// Where a cluster keeps its store by default, and with ":memory:". Each row
// has a directory of its own and names its own cluster (a name started
// before keeps its store); the directories the library makes are private.
TEST_F(QdnClusterTest, TheStoreIsKeptWhereTheEnvironmentSays) {
  testsupport::TempDir scratch;
  const struct Case {
    const char* row;
    const char* store;     // QDN_CLUSTER_STORE (null: unset)
    const char* dataHome;  // XDG_DATA_HOME, below the row's directory when relative to it
    bool dataHomeAbsolute;
    const char* root;               // the store's root below the row's directory; null for memory
    std::vector<std::string> made;  // directories made, below the row's directory
  } cases[] = {
      {"XDG_DATA_HOME", nullptr, "data", true, "data/kqclient", {"data", "data/kqclient"}},
      {"an empty store variable", "", "data", true, "data/kqclient", {"data", "data/kqclient"}},
      {"HOME without XDG_DATA_HOME",
       nullptr,
       nullptr,
       false,
       "home/.local/share/kqclient",
       {"home", "home/.local", "home/.local/share", "home/.local/share/kqclient"}},
      {"HOME with a relative XDG_DATA_HOME",
       nullptr,
       "data",
       false,
       "home/.local/share/kqclient",
       {"home/.local/share/kqclient"}},
      {"in memory", ":memory:", "data", true, nullptr, {}},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const std::string base = scratch.path(std::to_string(++row));
    const std::string dataHome = c.dataHome == nullptr ? "" : c.dataHomeAbsolute ? base + "/" + c.dataHome : c.dataHome;
    testsupport::ScopedEnv store("QDN_CLUSTER_STORE", c.store);
    testsupport::ScopedEnv data("XDG_DATA_HOME", c.dataHome == nullptr ? nullptr : dataHome.c_str());
    testsupport::ScopedEnv home("HOME", (base + "/home").c_str());
    const std::string name = "qdn-default-" + std::to_string(row) + "-" + std::to_string(kq_getpid());
    KQAddress address;
    init(name.c_str(), address);
    if (c.root == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(base)) << "nothing written";
      continue;
    }
    EXPECT_TRUE(testsupport::fileExists(base + "/" + c.root + "/" + name + "/index.sqlite"));
    for (const std::string& made : c.made) {
      struct stat status {};
      ASSERT_EQ(0, stat((base + "/" + made).c_str(), &status)) << made;
      EXPECT_EQ(0700u, status.st_mode & 0777u) << made;
    }
  }
}

// A store that cannot be used fails the start with the path and the
// system's reason, which the library gives (QDNLib_Qdn_LastErrorText) and
// the open of a pool shows, not as an address error.
TEST_F(QdnClusterTest, AStoreThatCannotBeUsedFailsTheInitWithItsReason) {
  testsupport::TempDir scratch;
  const std::string file = scratch.path("a-file");
  testsupport::writeFile(file, "not a directory");
  const std::string noHome =
      "no directory for the store: neither XDG_DATA_HOME nor HOME is an absolute path (set QDN_CLUSTER_STORE to a "
      "directory, or to :memory:)";
  const std::string underFile = file + "/store";
  const struct Case {
    const char* store;
    const char* home;
    std::string reason;
  } cases[] = {
      {file.c_str(), "/", "cannot use the store directory " + file + ": Not a directory"},
      {underFile.c_str(), "/", "cannot make the store directory " + underFile + ": Not a directory"},
      {nullptr, nullptr, noHome},
      {nullptr, "relative/home", noHome},
  };
  const std::string name = "qdn-unusable-store";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testsupport::ScopedEnv store("QDN_CLUSTER_STORE", c.store);
    testsupport::ScopedEnv data("XDG_DATA_HOME", nullptr);
    testsupport::ScopedEnv home("HOME", c.home);
    char out[kQdnAddressBufferSize] = "untouched";
    EXPECT_EQ(kStoreUnusable, QdnRouter::Qdn_Init(name.c_str(), out, 0));
    EXPECT_STREQ("untouched", out);
    char reason[512] = {};
    EXPECT_TRUE(QdnRouter::lastErrorText(reason, sizeof reason));
    EXPECT_EQ(c.reason, reason);

    testsupport::ScopedEnv clusterName("QDN_CLUSTER_NAME", name.c_str());
    KQStringBuffer connection(name.c_str());
    try {
      std::unique_ptr<ClusterCloud>(KQCloudFactory::discoverStorageSystem(&connection, clustertest::somePool()));
      ADD_FAILURE() << "a store that cannot be used";
    } catch (KQNoPoolException& e) {
      EXPECT_EQ("cannot start the embedded cluster " + name + ": " + c.reason, takeText(e.GetMessageString()));
    }
  }
  // A start that succeeds leaves no reason behind.
  testsupport::ScopedEnv store("QDN_CLUSTER_STORE", ":memory:");
  KQAddress address;
  init(name.c_str(), address);
  char reason[512] = "untouched";
  EXPECT_FALSE(QdnRouter::lastErrorText(reason, sizeof reason));
  EXPECT_STREQ("", reason);
}

}  // namespace
