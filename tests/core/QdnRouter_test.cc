// The router to the local-cluster emulation library, with fake libraries
// (tests/core/qdn_variants): a complete one and one without the stream
// socket creator. Every test starts and ends with no library loaded.
#include "QdnRouter.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <memory>
#include <string>

#include "CloudTestSupport.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "ConnectionManager.h"
#include "KQCloudFactory.h"
#include "KQException.h"
#include "KQStreamSocket.h"
#include "PluginPath.h"
#include "TestFiles.h"
#include "kqos.h"

namespace {

using clustertest::takeText;

// The directory libKQCore was loaded from, with its final '/'.
std::string coreDirectory() {
  // kq_dladdr names the file that holds is_qdn_address, and everything up to and including its
  // last '/' is kept, so "/a/b/libKQCore64.so" gives "/a/b/". A name with no '/' makes rfind
  // return npos, and npos + 1 wraps to 0, giving an empty directory.
  const std::string core = takeText(kq_dladdr(reinterpret_cast<const void*>(&is_qdn_address)));
  return core.substr(0, core.rfind('/') + 1);
}

// toString writes into the stack buffer, and its text is copied into the returned std::string
// before the buffer goes out of scope.
std::string textOf(KQConnection& connection) {
  char text[KQConnection::kToStringSize];
  return connection.toString(text);
}

// The router is reached only through static calls, so a library one test loads would stay loaded
// for the next one unless this fixture unloads it.
class QdnRouterTest : public testing::Test {
protected:
  // No socket of a library may outlive the test: the library is unloaded.
  void SetUp() override { QdnRouter::unloadImplementingLib(nullptr); }
  void TearDown() override { QdnRouter::unloadImplementingLib(nullptr); }
};

// No name with nothing loaded gives kNoName. The variant lacking a symbol fails the same way on
// every try, so a failed load leaves nothing that later counts as loaded. Once the complete fake
// is in, any further call, with its own name or with none, gives kAlreadyLoaded.
TEST_F(QdnRouterTest, ResultsOfLoading) {
  EXPECT_EQ(QdnRouter::kNoName, QdnRouter::setQdnLib(nullptr));
  EXPECT_EQ(QdnRouter::kMissingSymbol, QdnRouter::setQdnLib(KQ_TEST_QDN_NO_STREAM));
  EXPECT_EQ(nullptr, QdnRouter::createDatagramSocket()) << "a library without all entry points is not used";
  EXPECT_EQ(QdnRouter::kMissingSymbol, QdnRouter::setQdnLib(KQ_TEST_QDN_NO_STREAM)) << "and tried again";
  EXPECT_EQ(QdnRouter::kLoaded, QdnRouter::setQdnLib(KQ_TEST_QDN_FAKE));
  EXPECT_EQ(QdnRouter::kAlreadyLoaded, QdnRouter::setQdnLib(KQ_TEST_QDN_FAKE));
  EXPECT_EQ(QdnRouter::kAlreadyLoaded, QdnRouter::setQdnLib(nullptr));
}

TEST_F(QdnRouterTest, ALibraryThatCannotBeLoadedIsAPathNotFound) {
  try {
    QdnRouter::setQdnLib("/nonexistent/libQDN_Cluster64.so");
    ADD_FAILURE() << "nothing to load";
  } catch (KQPathNotFoundException& e) {
    EXPECT_EQ("QDN_Cluster library not found!\n", takeText(e.GetMessageString()));
    EXPECT_EQ(-10007, e.getErrorCode());
  }
  EXPECT_EQ(nullptr, QdnRouter::createStreamSocket());
  // The router's mutex was let go.
  EXPECT_EQ(QdnRouter::kLoaded, QdnRouter::setQdnLib(KQ_TEST_QDN_FAKE));
}

// Each Init call runs the fake's Init once, and the fake numbers the addresses it writes: if the
// first call writes "QDNCFAKE3", the second must write "QDNCFAKE4".
TEST_F(QdnRouterTest, InitRunsInTheLoadedLibraryOncePerCall) {
  ASSERT_EQ(QdnRouter::kLoaded, QdnRouter::setQdnLib(KQ_TEST_QDN_FAKE));
  char first[kQdnAddressBufferSize] = {};
  char second[kQdnAddressBufferSize] = {};
  EXPECT_EQ(0, QdnRouter::Qdn_Init("qdn", first, 0));
  EXPECT_EQ(0, QdnRouter::Qdn_Init("other", second, 0));
  const std::string prefix = "QDNCFAKE";
  // These are asserts so that stoi never runs on bad text: substr past the end of a shorter string
  // would throw out_of_range, and stoi throws on text without digits.
  ASSERT_EQ(prefix, std::string(first).substr(0, prefix.size()));
  ASSERT_EQ(prefix, std::string(second).substr(0, prefix.size()));
  EXPECT_EQ(std::stoi(std::string(first).substr(prefix.size())) + 1,
            std::stoi(std::string(second).substr(prefix.size())));
}

// A library that offers no reasons binds all the same; a failed Init of an
// emulated cluster fails the open with its result, not as an address error.
TEST_F(QdnRouterTest, AFailedInitWithoutAReasonFailsTheOpenWithItsResult) {
  ASSERT_EQ(QdnRouter::kLoaded, QdnRouter::setQdnLib(KQ_TEST_QDN_FAKE));
  char reason[64] = "untouched";
  // A library that offers no reason makes lastErrorText return false, yet the buffer is still
  // overwritten with an empty string.
  EXPECT_FALSE(QdnRouter::lastErrorText(reason, sizeof reason));
  EXPECT_STREQ("", reason);
  testsupport::ScopedEnv name("QDN_CLUSTER_NAME", "fake-refuses");
  KQStringBuffer connection("fake-refuses");
  try {
    std::unique_ptr<ClusterCloud>(KQCloudFactory::discoverStorageSystem(&connection, clustertest::somePool()));
    ADD_FAILURE() << "the library refused the cluster";
  } catch (KQNoPoolException& e) {
    // The 42 is the fake's Init result, passed on unchanged inside a KQNoPoolException.
    EXPECT_EQ("cannot start the embedded cluster fake-refuses: status 42", takeText(e.GetMessageString()));
    EXPECT_EQ(-10020, e.getErrorCode());
  }
}

// Both creators return null while no library is loaded. Afterwards each socket comes from the fake
// and starts closed, unlocked and GOOD.
TEST_F(QdnRouterTest, SocketsComeFromTheLoadedLibraryOnly) {
  EXPECT_EQ(nullptr, QdnRouter::createStreamSocket());
  EXPECT_EQ(nullptr, QdnRouter::createDatagramSocket());
  ASSERT_EQ(QdnRouter::kLoaded, QdnRouter::setQdnLib(KQ_TEST_QDN_FAKE));
  std::unique_ptr<KQConnection> stream(QdnRouter::createStreamSocket());
  std::unique_ptr<KQConnection> datagram(QdnRouter::createDatagramSocket());
  ASSERT_NE(nullptr, stream);
  ASSERT_NE(nullptr, datagram);
  EXPECT_EQ("FakeQdnStream Connection closed,unlocked marked(GOOD)", textOf(*stream));
  EXPECT_EQ("FakeQdnDatagram Connection closed,unlocked marked(GOOD)", textOf(*datagram));
}

// A plugin file beside libKQCore comes back as a full path in that directory. A name not found
// there comes back bare, which leaves the search to the dynamic loader's own path.
TEST(PluginPathTest, BesideLibKQCoreFirstThenTheSearchPath) {
  const std::string beside = "libKQTestQdnFake64.so";
  EXPECT_EQ(coreDirectory() + beside, takeText(pluginPath(beside.c_str())));
  const std::string missing = "libKQTestNoSuchLibrary64.so";
  EXPECT_EQ(missing, takeText(pluginPath(missing.c_str())));
}

// ---- Routing in the connection manager ----

// Refuses to connect without looking its host up, so that an address of no
// host never reaches a name server.
class UndialledSocket : public KQStreamSocket {
public:
  // Fails every open with EHOSTUNREACH, so each socket the manager makes for itself shows up as a
  // KQSocketException.
  void open(const KQAddress&) override {
    KQSocketException failure(EHOSTUNREACH);
    failure.SetMessage("%s", "not dialled");
    throw failure;
  }
};

// Counts the sockets of its own it makes.
class CountingManager : public ConnectionManager {
public:
  int ownSockets = 0;

protected:
  KQConnection* createStreamSocket() override {
    ++ownSockets;
    return new UndialledSocket();
  }
  KQConnection* createDatagramSocket() override {
    ++ownSockets;
    return new UndialledSocket();
  }
};

// Routes through a CountingManager with the fake loaded, so ownSockets tells the manager's own
// sockets apart from the library's.
class QdnRoutingTest : public QdnRouterTest {
protected:
  void SetUp() override {
    QdnRouterTest::SetUp();
    ASSERT_EQ(QdnRouter::kLoaded, QdnRouter::setQdnLib(KQ_TEST_QDN_FAKE));
    ConnectionManager::SetInstance(nullptr);
    ConnectionManager::SetInstance(new CountingManager());
    // The cast is valid only because the instance was just set to a CountingManager, and the
    // shared_ptr keeps that manager alive for the test.
    mManager = std::static_pointer_cast<CountingManager>(ConnectionManager::GetInstance());
  }
  void TearDown() override {
    // The fixture's share goes first, then the manager with any connections it pools, and only
    // then does the base TearDown unload the library.
    mManager.reset();
    ConnectionManager::SetInstance(nullptr);
    QdnRouterTest::TearDown();
  }

  static KQAddress addressOf(const char* text) {
    KQAddress address;
    address.strcpy(text);
    return address;
  }

  std::shared_ptr<CountingManager> mManager;
};

// Upper-case "QDNCFAKE1" is routed to the library: the pooled, plain stream and datagram
// connections all open on the fake's sockets, and the pooled one stays locked while it is out.
TEST_F(QdnRoutingTest, EmulatedAddressesGetTheLibrarysSockets) {
  const KQAddress emulated = addressOf("QDNCFAKE1");
  KQConnection* pooled = mManager->selectZADStreamConnection(emulated, KQStringBuffer("alice"), KQSecretFingerprint());
  EXPECT_EQ("FakeQdnStream Connection open,locked marked(GOOD)", textOf(*pooled));
  mManager->returnConnection(pooled);
  KQConnection* stream = mManager->createStreamConnection(emulated);
  EXPECT_EQ("FakeQdnStream Connection open,unlocked marked(GOOD)", textOf(*stream));
  mManager->returnConnection(stream);
  KQConnection* datagram = mManager->createDatagramConnection(emulated);
  EXPECT_EQ("FakeQdnDatagram Connection open,unlocked marked(GOOD)", textOf(*datagram));
  mManager->returnConnection(datagram);
  EXPECT_EQ(0, mManager->ownSockets);

  // Monitoring waits on a connection of this system's, whatever the address.
  EXPECT_THROW(mManager->createDoDEStreamConnection(emulated), KQSocketException);
  EXPECT_EQ(1, mManager->ownSockets);
}

// The same address in lower case is not routed to the library, so the prefix match is
// case-sensitive. Each of the three calls makes one of the manager's own sockets, and each of
// those refuses to open.
TEST_F(QdnRoutingTest, LowerCaseAddressesGetOrdinarySockets) {
  const KQAddress lower = addressOf("qdncfake1");
  EXPECT_THROW(mManager->selectZADStreamConnection(lower, KQStringBuffer("alice"), KQSecretFingerprint()),
               KQSocketException);
  EXPECT_THROW(mManager->createStreamConnection(lower), KQSocketException);
  EXPECT_THROW(mManager->createDatagramConnection(lower), KQSocketException);
  EXPECT_EQ(3, mManager->ownSockets);
}

}  // namespace
