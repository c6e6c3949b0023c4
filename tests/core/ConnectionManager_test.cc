// The connection manager against the test cluster over loopback. Which
// connection a selection hands out is told by the cluster-side connection
// that served the exchange on it (a client pointer may be reused by a later
// allocation), and by the open-socket counts.
#include "ConnectionManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClusterTestSupport.h"
#include "FakeClock.h"
#include "KQCore.h"
#include "KQDatagramSocket.h"
#include "KQException.h"
#include "KQSecretFingerprint.h"
#include "PoolExchange.h"
#include "QdnRouter.h"
#include "StCriticalSection.h"
#include "kqos.h"
#include "testcluster/TestCluster.h"

namespace {

using poolexchange::Answer;
using poolexchange::exchange;
using testcluster::Fault;
using testcluster::kAny;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::TestCluster;

using clustertest::fingerprintOf;
using clustertest::takeText;
using clustertest::traceOf;

// The manager with its lists open to inspection.
class InspectableManager : public ConnectionManager {
public:
  // Connections in the list of address, user and secret; -1 when there is
  // no list.
  int listSize(const KQAddress& address, const char* user, const std::string& secret = "") {
    // The list mutex is held across both the lookup and the size read, so a selection or return on
    // another thread cannot change the list in between. A user who was never selected reads -1,
    // while a list whose connections were all closed reads 0; the tests tell these two apart.
    StCriticalSection guard(&getListMutex());
    ConnectionList* list = GetListByAddress(address, KQStringBuffer(user), fingerprintOf(secret), false);
    return list == nullptr ? -1 : list->size();
  }
};

class ConnectionManagerTest : public testing::Test {
protected:
  void SetUp() override {
    // Clearing first drops any manager an earlier test left installed, so the lists and socket
    // counts of each test start empty.
    ConnectionManager::SetInstance(nullptr);
    ConnectionManager::SetInstance(new InspectableManager());
    // The cast holds only because the instance just installed is an InspectableManager. mManager
    // shares ownership with the singleton, so the manager lives on after SetInstance(nullptr)
    // until this pointer is reset too.
    mManager = std::static_pointer_cast<InspectableManager>(ConnectionManager::GetInstance());
    // Every packet on either node is answered by echoing it, so each answer carries its own
    // transaction id and the cluster-side connection it ran on.
    mCluster.on(kAny, kAny, poolexchange::echoAnswer);
  }

  void TearDown() override {
    // The pooling switch lives in KQCore and not in the manager, so a test that turned it off
    // would otherwise leave it off for the next test.
    KQCore::setConnectionPooling(1);
    // The fixture's reference is released before the instance is cleared, so that clearing the
    // instance can let the manager go.
    mManager.reset();
    ConnectionManager::SetInstance(nullptr);
  }

  // Turns a node's address text into the KQAddress form that the manager keys its lists by.
  KQAddress node(size_t index) { return KQAddress(mCluster.node(index).address().c_str()); }

  // Lists are keyed by address, user and the fingerprint of the secret. The default empty secret
  // gets a key of its own, apart from any named secret.
  KQConnection* select(const KQAddress& address, const char* user, const std::string& secret = "") {
    return mManager->selectZADStreamConnection(address, KQStringBuffer(user), fingerprintOf(secret));
  }

  // Selects a pooled connection, runs one exchange on it and gives it back.
  Answer pooledExchange(const KQAddress& address, const char* user, const std::string& id,
                        const std::string& secret = "") {
    // The connection comes out locked and goes back through returnConnection only after the
    // exchange has returned.
    KQConnection* connection = select(address, user, secret);
    Answer answer = exchange(*connection, id);
    mManager->returnConnection(connection);
    return answer;
  }

  // One exchange on a pooled connection held by a returner, as a
  // transaction holds it.
  Answer guardedExchange(const KQAddress& address, const char* user, const std::string& id) {
    // The returner gives the connection back when it leaves scope. It pools the connection after a
    // normal return and closes it when an exception is unwinding.
    StConnectionReturner returner;
    returner.set(select(address, user));
    return exchange(*returner.get(), id);
  }

  // The cluster-side connection the next exchange on connection runs on.
  int64_t servedOn(KQConnection* connection) { return exchange(*connection, "TX-probe").clusterConnection; }

  // Declared before the cluster, so the fake clock is installed before the cluster is built and is
  // removed only after the cluster is destroyed.
  StInstallFakeClock mFakeClock;
  // Two nodes, so that tests can select at a second address and show that lists are kept per
  // address.
  TestCluster mCluster{2};
  std::shared_ptr<InspectableManager> mManager;
};

TEST_F(ConnectionManagerTest, ReusesTheConnectionItWasGivenBack) {
  const KQAddress address = node(0);
  KQConnection* first = select(address, "alice");
  // A freshly selected connection is already open and marked as in use (locked).
  EXPECT_TRUE(first->isLocked());
  EXPECT_TRUE(first->isOpen());
  const Answer one = exchange(*first, "TX-1");
  mManager->returnConnection(first);
  EXPECT_FALSE(first->isLocked());

  KQConnection* second = select(address, "alice");
  // The only connection in the list is free again, so the second selection gets the same object
  // rather than opening a socket.
  EXPECT_EQ(first, second);
  const Answer two = exchange(*second, "TX-2");
  mManager->returnConnection(second);

  EXPECT_EQ("TX-1", one.transactionId);
  EXPECT_EQ("TX-2", two.transactionId);
  // One cluster-side connection for both exchanges shows that the socket stayed open between the
  // two uses.
  EXPECT_EQ(one.clusterConnection, two.clusterConnection);
  EXPECT_EQ(1u, mCluster.node(0).connectionCount());
  EXPECT_EQ(1, mManager->listSize(address, "alice"));
  EXPECT_EQ(1, mManager->GetNumOpenSockets());
  // The maximum is a high-water mark: it stayed at 1 because no second socket was ever opened.
  EXPECT_EQ(1, mManager->GetMaxOpenSockets());
}

TEST_F(ConnectionManagerTest, ConnectionsInUseAreNeverHandedOutTwice) {
  const KQAddress address = node(0);
  KQConnection* first = select(address, "alice");
  // The first connection is still locked, so this selection has to open a second socket.
  KQConnection* second = select(address, "alice");
  EXPECT_NE(first, second);
  EXPECT_NE(servedOn(first), servedOn(second));
  EXPECT_EQ(2, mManager->GetNumOpenSockets());
  mManager->returnConnection(first);
  mManager->returnConnection(second);
  // Both connections stay in the list after being given back, still counted as open sockets.
  EXPECT_EQ(2, mManager->listSize(address, "alice"));
  EXPECT_EQ(2, mManager->GetNumOpenSockets());
  EXPECT_EQ(2, mManager->GetMaxOpenSockets());
}

TEST_F(ConnectionManagerTest, HandsOutTheFreeConnectionIdleLongest) {
  const KQAddress address = node(0);
  KQConnection* a = select(address, "alice");
  KQConnection* b = select(address, "alice");
  KQConnection* c = select(address, "alice");
  // Returned in the order b, a, c, with five seconds between each. At the next selection b has
  // been idle 10 s, a 5 s and c 0 s, so they come out in that order.
  mManager->returnConnection(b);
  mFakeClock.clock().advanceSeconds(5);
  mManager->returnConnection(a);
  mFakeClock.clock().advanceSeconds(5);
  mManager->returnConnection(c);
  EXPECT_EQ(b, select(address, "alice"));
  EXPECT_EQ(a, select(address, "alice"));
  EXPECT_EQ(c, select(address, "alice"));

  // Given back at the same second: the first in the list wins.
  mManager->returnConnection(c);
  mManager->returnConnection(b);
  mManager->returnConnection(a);
  EXPECT_EQ(a, select(address, "alice"));
  EXPECT_EQ(b, select(address, "alice"));
  // c was given back above and is never selected again, so only a and b are still held.
  for (KQConnection* held : {a, b}) {
    mManager->returnConnection(held);
  }
}

TEST_F(ConnectionManagerTest, EachUserHasItsOwnConnections) {
  const KQAddress address = node(0);
  const Answer alice = pooledExchange(address, "alice", "TX-a");
  const Answer bob = pooledExchange(address, "bob", "TX-b");
  const Answer aliceAgain = pooledExchange(address, "alice", "TX-a2");
  const Answer bobAgain = pooledExchange(address, "bob", "TX-b2");
  EXPECT_NE(alice.clusterConnection, bob.clusterConnection);
  EXPECT_EQ(alice.clusterConnection, aliceAgain.clusterConnection);
  EXPECT_EQ(bob.clusterConnection, bobAgain.clusterConnection);
  // Each user has one list holding its single reused connection.
  EXPECT_EQ(1, mManager->listSize(address, "alice"));
  EXPECT_EQ(1, mManager->listSize(address, "bob"));
  // carol never selected, so no list exists for her.
  EXPECT_EQ(-1, mManager->listSize(address, "carol"));
}

TEST_F(ConnectionManagerTest, AConnectionIdleLongerThanTheLimitIsClosedAtTheNextSelection) {
  const KQAddress address = node(0);
  const int64_t first = pooledExchange(address, "alice", "TX-1").clusterConnection;
  // Idle time that only reaches the limit does not close the connection. The reuse that follows
  // restarts its idle time.
  mFakeClock.clock().advanceSeconds(ConnectionManager::kDefaultIdleCloseSeconds);
  EXPECT_EQ(first, pooledExchange(address, "alice", "TX-2").clusterConnection) << "idle exactly the limit";
  // Measured from the second return, the connection is now idle one second past the limit.
  mFakeClock.clock().advanceSeconds(ConnectionManager::kDefaultIdleCloseSeconds + 1);

  // The selection for any address closes it.
  pooledExchange(node(1), "bob", "TX-3");
  // The cluster sees the close asynchronously, so the test waits for it. The closed connection is
  // the one alice's exchanges ran on.
  ASSERT_TRUE(mCluster.waitForCloses(1));
  EXPECT_EQ(static_cast<uint64_t>(first), mCluster.closes()[0].connection);
  // The list outlives its last connection: it reads 0, not -1.
  EXPECT_EQ(0, mManager->listSize(address, "alice"));
  EXPECT_NE(first, pooledExchange(address, "alice", "TX-4").clusterConnection);
  // The two sockets are bob's connection at node(1) and alice's new one.
  EXPECT_EQ(2, mManager->GetNumOpenSockets());
}

TEST_F(ConnectionManagerTest, WithAnIdleLimitOfZeroEverySelectionOpensASocket) {
  const KQAddress address = node(0);
  // The fake clock never moves here, so each returned connection is idle zero seconds, yet none is
  // reused.
  mManager->setIdleCloseSeconds(0);
  const int64_t first = pooledExchange(address, "alice", "TX-1").clusterConnection;
  const int64_t second = pooledExchange(address, "alice", "TX-2").clusterConnection;
  const int64_t third = pooledExchange(address, "alice", "TX-3").clusterConnection;
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  // The first two connections are closed; the third stays pooled.
  EXPECT_TRUE(mCluster.waitForCloses(2));
  EXPECT_EQ(1, mManager->GetNumOpenSockets());
  // The maximum stays 1, so each old socket was closed before the next one was counted.
  EXPECT_EQ(1, mManager->GetMaxOpenSockets());
}

TEST_F(ConnectionManagerTest, ConnectionsInUseSurviveIdleClosing) {
  const KQAddress address = node(0);
  KQConnection* held = select(address, "alice");
  const int64_t before = servedOn(held);
  // The connection has been idle a long time, but it is locked, and neither closing call below
  // touches a locked connection.
  mFakeClock.clock().advanceSeconds(1000);
  mManager->closeConnections(0, true);
  mManager->closeConnections(address, KQStringBuffer("alice"), true);
  EXPECT_TRUE(held->isOpen());
  EXPECT_EQ(before, servedOn(held));
  mManager->returnConnection(held);
  // After being given back, the survivor joins alice's list like any other free connection.
  EXPECT_EQ(1, mManager->listSize(address, "alice"));
}

TEST_F(ConnectionManagerTest, ClosingByAddressAndUserTouchesNoOtherList) {
  pooledExchange(node(0), "alice", "TX-1");
  pooledExchange(node(0), "bob", "TX-2");
  pooledExchange(node(1), "alice", "TX-3");
  mManager->closeConnections(node(0), KQStringBuffer("alice"), true);
  EXPECT_EQ(0, mManager->listSize(node(0), "alice"));
  EXPECT_EQ(1, mManager->listSize(node(0), "bob"));
  EXPECT_EQ(1, mManager->listSize(node(1), "alice"));
  EXPECT_TRUE(mCluster.waitForCloses(1));
  EXPECT_EQ(2, mManager->GetNumOpenSockets());
  // The maximum of 3 records the moment all three sockets were open, before alice's at node(0) was
  // closed.
  EXPECT_EQ(3, mManager->GetMaxOpenSockets());
}

// Two pools may hold two secrets for one profile name: a connection one
// of them authenticated never serves the other. A node that failed loses
// the connections of every secret.
TEST_F(ConnectionManagerTest, EachSecretOfAUserHasAListOfItsOwn) {
  // The same address and user with secrets "s1", "s2" and none: three keys and three lists.
  const KQAddress address = node(0);
  const int64_t first = pooledExchange(address, "alice", "TX-1", "s1").clusterConnection;
  const int64_t other = pooledExchange(address, "alice", "TX-2", "s2").clusterConnection;
  const int64_t none = pooledExchange(address, "alice", "TX-3").clusterConnection;
  const int64_t again = pooledExchange(address, "alice", "TX-4", "s1").clusterConnection;
  EXPECT_NE(first, other);
  EXPECT_NE(first, none);
  EXPECT_NE(other, none);
  EXPECT_EQ(first, again);
  for (const char* secret : {"s1", "s2", ""}) {
    EXPECT_EQ(1, mManager->listSize(address, "alice", secret)) << secret;
  }
  EXPECT_EQ(-1, mManager->listSize(address, "alice", "s3"));

  // Closing by address and user reaches the lists of every secret of that user.
  mManager->closeConnections(address, KQStringBuffer("alice"), true);
  for (const char* secret : {"s1", "s2", ""}) {
    EXPECT_EQ(0, mManager->listSize(address, "alice", secret)) << secret;
  }
  EXPECT_TRUE(mCluster.waitForCloses(3));
  EXPECT_EQ(0, mManager->GetNumOpenSockets());
}

TEST_F(ConnectionManagerTest, AFailedOpenLeavesTheConnectionClosedForTheNextSelectionToReopen) {
  testcluster::ClusterConfig config;
  config.index = 7;  // an address of its own, so that no other test listens there
  std::unique_ptr<TestCluster> down(new TestCluster(config));
  // The port is kept so the cluster brought up later listens where the failed selection tried to
  // connect.
  config.port = down->port();
  const KQAddress address(down->node(0).address().c_str());
  // Destroying the cluster leaves nothing listening at the address.
  down.reset();

  try {
    select(address, "alice");
    ADD_FAILURE() << "nothing listens there";
  } catch (KQSocketException& e) {
    // The trace names the selection together with its address and user.
    EXPECT_NE(std::string::npos, traceOf(e).find("ConnectionManager.selectZADStreamConnection(" +
                                                 std::string(address.toStringConst()) + ", alice)"))
        << traceOf(e);
  }
  // The connection that failed to open stays, closed, in its list and is not counted as an open
  // socket.
  EXPECT_EQ(1, mManager->listSize(address, "alice"));
  EXPECT_EQ(0, mManager->GetNumOpenSockets());

  // A new cluster on the same index and port. The list still holds one connection afterwards, so
  // the selection reopened the closed one instead of adding another.
  TestCluster up(config);
  up.on(kAny, kAny, poolexchange::echoAnswer);
  KQConnection* reopened = select(address, "alice");
  EXPECT_TRUE(reopened->isOpen());
  EXPECT_EQ("TX-1", exchange(*reopened, "TX-1").transactionId);
  mManager->returnConnection(reopened);
  EXPECT_EQ(1, mManager->listSize(address, "alice"));
  EXPECT_EQ(1, mManager->GetNumOpenSockets());
}

// With pooling off, each selection opens a socket and each return closes it.
TEST_F(ConnectionManagerTest, WithPoolingOffEverySelectionIsANewSocketDeletedOnReturn) {
  KQCore::setConnectionPooling(0);
  const KQAddress address = node(0);
  const int64_t first = pooledExchange(address, "alice", "TX-1").clusterConnection;
  const int64_t second = pooledExchange(address, "alice", "TX-2").clusterConnection;
  EXPECT_NE(first, second);
  EXPECT_TRUE(mCluster.waitForCloses(2));
  // A list exists but stays empty: nothing is pooled, yet the lookup finds it (0, not -1).
  EXPECT_EQ(0, mManager->listSize(address, "alice"));
  EXPECT_EQ(0, mManager->GetNumOpenSockets());
}

// Ten sockets in a row, each closed before the next one opens.
TEST_F(ConnectionManagerTest, SmallExchangesOnNewSocketsStartNoClusterThreadAfterTheFirst) {
  constexpr int kExchanges = 10;
  KQCore::setConnectionPooling(0);
  const KQAddress address = node(0);
  for (int i = 0; i < kExchanges; ++i) {
    pooledExchange(address, "alice", "TX-" + std::to_string(i));
    // Recorded once the node's worker is free for the next socket.
    ASSERT_TRUE(mCluster.waitForCloses(static_cast<size_t>(i + 1)));
  }
  // One cluster connection per exchange, but only one worker thread, reused for every socket after
  // the first.
  EXPECT_EQ(static_cast<size_t>(kExchanges), mCluster.node(0).connectionCount());
  EXPECT_EQ(1u, mCluster.engine().workerThreadsStarted());
}

TEST_F(ConnectionManagerTest, PoolingTurnedOffWhileAConnectionIsOutDeletesItOnceOnly) {
  const KQAddress address = node(0);
  KQConnection* held = select(address, "alice");
  EXPECT_EQ(1, mManager->listSize(address, "alice"));
  KQCore::setConnectionPooling(0);
  // Pooling was on at selection and is off at return, so the return removes the connection from
  // its list and deletes it.
  mManager->returnConnection(held);
  EXPECT_EQ(0, mManager->listSize(address, "alice"));
  EXPECT_EQ(0, mManager->GetNumOpenSockets());
  EXPECT_TRUE(mCluster.waitForCloses(1));
  // Closing and destroying the manager must not find it again.
  mManager->closeConnections(0, true);
  mManager.reset();
  ConnectionManager::SetInstance(nullptr);
}

TEST_F(ConnectionManagerTest, PoolingTurnedOnWhileAnUnpooledConnectionIsOutDeletesIt) {
  KQCore::setConnectionPooling(0);
  const KQAddress address = node(0);
  KQConnection* held = select(address, "alice");
  // The reverse case: a connection selected while pooling was off is still deleted on return, not
  // pooled.
  KQCore::setConnectionPooling(1);
  mManager->returnConnection(held);
  EXPECT_TRUE(mCluster.waitForCloses(1));
  EXPECT_EQ(0, mManager->listSize(address, "alice"));
}

TEST_F(ConnectionManagerTest, CleanUpDeletesOnlyEmptyLists) {
  const KQAddress address = node(0);
  pooledExchange(address, "alice", "TX-1");
  pooledExchange(address, "bob", "TX-2");
  mManager->closeConnections(address, KQStringBuffer("bob"), true);
  EXPECT_EQ(0, mManager->listSize(address, "bob"));
  // cleanUp drops bob's emptied list, so his lookup goes from 0 to -1. alice's list, which holds a
  // free connection, stays.
  mManager->cleanUp();
  EXPECT_EQ(-1, mManager->listSize(address, "bob"));
  EXPECT_EQ(1, mManager->listSize(address, "alice"));
}

TEST_F(ConnectionManagerTest, UnpooledConnectionsAreOpenFreeUncountedAndDeletedOnReturn) {
  const KQAddress address = node(0);
  // Connections from the create methods are not locked, not counted as open sockets, and no list
  // is made for them.
  KQConnection* stream = mManager->createStreamConnection(address);
  EXPECT_TRUE(stream->isOpen());
  EXPECT_FALSE(stream->isLocked());
  EXPECT_EQ("TX-1", exchange(*stream, "TX-1").transactionId);
  KQConnection* dode = mManager->createDoDEStreamConnection(address);
  // The DoDE connection carries the manager's own timeout constant.
  EXPECT_EQ(ConnectionManager::kDoDETimeoutMillis, dode->GetTimeout());
  KQConnection* datagram = mManager->createDatagramConnection(address);
  EXPECT_TRUE(datagram->isOpen());
  EXPECT_NE(nullptr, dynamic_cast<KQDatagramSocket*>(datagram));
  EXPECT_EQ(0, mManager->GetNumOpenSockets());
  EXPECT_EQ(-1, mManager->listSize(address, ""));

  mManager->returnConnection(stream);
  mManager->returnConnection(dode);
  mManager->returnConnection(datagram);
  // returnConnection accepts nullptr without effect.
  mManager->returnConnection(nullptr);
  // The two awaited closes match the two stream connections.
  EXPECT_TRUE(mCluster.waitForCloses(2));
}

TEST_F(ConnectionManagerTest, FailedCreationsNameTheCreatorAndTheAddress) {
  testcluster::ClusterConfig config;
  config.index = 8;
  std::unique_ptr<TestCluster> down(new TestCluster(config));
  const KQAddress address(down->node(0).address().c_str());
  down.reset();
  const std::string text = address.toStringConst();
  struct Case {
    const char* creator;
    // A pointer to member function, so both creators run through the same check.
    KQConnection* (ConnectionManager::*create)(const KQAddress&);
  } cases[] = {
      {"createStreamConnection", &ConnectionManager::createStreamConnection},
      {"createDoDEStreamConnection", &ConnectionManager::createDoDEStreamConnection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.creator);
    try {
      ((*mManager).*(c.create))(address);
      ADD_FAILURE() << "nothing listens there";
    } catch (KQSocketException& e) {
      // The creators trace as "ConnectionManager::name(address)", while the selection traces as
      // "ConnectionManager.selectZADStreamConnection(...)".
      EXPECT_NE(std::string::npos, traceOf(e).find("ConnectionManager::" + std::string(c.creator) + "(" + text + ")"))
          << traceOf(e);
    }
  }
}

TEST_F(ConnectionManagerTest, ResetReconnectsAndForgetsTheUser) {
  const KQAddress address = node(0);
  KQConnection* held = select(address, "alice");
  const int64_t before = servedOn(held);
  // The user and the fingerprint of secret "s1" are recorded on the held connection.
  mManager->setAuthenticatedUser(held, KQStringBuffer("alice"), fingerprintOf("s1"));
  EXPECT_TRUE(held->checkUser(KQStringBuffer("alice"), fingerprintOf("s1")));
  // The reset gives the connection a new cluster-side socket and clears its user, yet the
  // connection stays locked by its holder.
  mManager->resetConnection(held);
  EXPECT_TRUE(held->checkUser(KQStringBuffer(""), KQSecretFingerprint()));
  EXPECT_TRUE(held->isLocked());
  EXPECT_NE(before, servedOn(held));
  mManager->returnConnection(held);
  EXPECT_EQ(1, mManager->GetNumOpenSockets());
}

TEST_F(ConnectionManagerTest, EmulatedClusterAddressesNeedTheEmulationLibrary) {
  // Unloading first means no emulation library is loaded, whatever an earlier test did.
  QdnRouter::unloadImplementingLib(nullptr);
  KQAddress emulated;
  emulated.strcpy("QDNC1");
  EXPECT_TRUE(is_qdn_address(&emulated));
  try {
    select(emulated, "alice");
    ADD_FAILURE() << "no emulation library is loaded";
  } catch (KQPathNotFoundException& e) {
    EXPECT_NE(std::string::npos, traceOf(e).find("ConnectionManager.selectZADStreamConnection(QDNC1, alice)"))
        << traceOf(e);
  }
  EXPECT_THROW(mManager->createStreamConnection(emulated), KQPathNotFoundException);
  EXPECT_THROW(mManager->createDatagramConnection(emulated), KQPathNotFoundException);
  // The failed selection still created alice's list for the address, which stays empty.
  EXPECT_EQ(0, mManager->listSize(emulated, "alice"));
}

TEST(IsQdnAddressTest, OnlyTheUpperCasePrefixCounts) {
  struct Case {
    const char* text;
    bool emulated;
  } cases[] = {{"QDNC1", true}, {"QDNC", true}, {"QDNCluster:3300", true}, {"qdnc1", false}, {"Qdnc1", false},
               {"QDN", false},  {"qdn", false}, {"127.0.0.1", false}};
  for (const Case& c : cases) {
    KQAddress address;
    address.strcpy(c.text);
    EXPECT_EQ(c.emulated, is_qdn_address(&address)) << c.text;
  }
  // A null address is not emulated.
  EXPECT_FALSE(is_qdn_address(nullptr));
}

TEST_F(ConnectionManagerTest, PrintsCountsListsAndConnections) {
  const KQAddress address = node(0);
  pooledExchange(address, "alice", "TX-1");
  // held reuses the connection from the first exchange, and second opens a new one, so open and
  // max are both 2.
  KQConnection* held = select(address, "alice");
  KQConnection* second = select(address, "alice");
  mManager->returnConnection(second);
  testing::internal::CaptureStdout();
  mManager->print();
  const std::string printed = testing::internal::GetCapturedStdout();
  char heldText[KQConnection::kToStringSize];
  char freeText[KQConnection::kToStringSize];
  // Each address line is indented one space and each of its connections two, in list order. held
  // is printed through the qualified KQConnection::toString.
  const std::string expected = "ConnectionMgr open=2,max=2\n " + std::string(address.toStringConst()) + "\n  " +
                               held->KQConnection::toString(heldText) + "\n  " + second->toString(freeText) + "\n";
  EXPECT_EQ(expected, printed);
  mManager->returnConnection(held);
}

// ---- Failed exchanges, the returner and the socket limit ----

// The first exchange on a pooled connection fails half way with more of the
// cluster's answer still on its way; the next exchange on the same pool must
// read its own reply, on a connection of its own.
TEST_F(ConnectionManagerTest, AnExchangeThatFailedHalfWayLeavesNoStaleBytesForTheNextUser) {
  struct Case {
    const char* name;
    std::function<Reply(const RecordedPacket&)> answer;
  } cases[] = {
      {"a failed status, the rest of the answer unread",
       [](const RecordedPacket& r) { return Reply::status(2, "refused").then(poolexchange::echoAnswer(r)); }},
      {"a damaged packet head with an answer behind it",
       [](const RecordedPacket& r) { return Reply::fault(Fault::badMarker(12345)).then(poolexchange::echoAnswer(r)); }},
      {"the answer cut off by the cluster",
       [](const RecordedPacket& r) {
         // Only the first 20 bytes of the echoed packet are sent before the cluster closes.
         return Reply::packet(poolexchange::echoAnswer(r).items()[0].packet, Fault::closeAfter(20));
       }},
  };
  const KQAddress address = node(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no pooled connections, so the failing exchange opens a fresh socket.
    // Clearing what was received makes packet(0) that exchange's first packet.
    mManager->closeConnections(0, true);
    mCluster.clearReceived();
    mCluster.addRule(Rule::on(kAny, kAny).answer(c.answer));
    EXPECT_THROW(guardedExchange(address, "alice", "TX-failed"), KQException);
    const uint64_t failed = mCluster.packet(0).connection;

    const Answer next = guardedExchange(address, "alice", "TX-next");
    EXPECT_EQ("TX-next", next.transactionId);
    // The returner closed the failed connection during unwinding, so the next exchange runs on a
    // new socket. The list holds only that new one.
    EXPECT_NE(failed, static_cast<uint64_t>(next.clusterConnection));
    EXPECT_EQ(1, mManager->listSize(address, "alice"));
    EXPECT_EQ(1, mManager->GetNumOpenSockets());
  }
}

TEST_F(ConnectionManagerTest, AConnectionClosedByTheClusterIsNotReused) {
  const KQAddress address = node(0);
  const int64_t first = guardedExchange(address, "alice", "TX-1").clusterConnection;
  // The cluster closes its side while the client still holds a free pooled connection.
  mCluster.node(0).dropConnections();

  // The pool cannot tell before it tries: the exchange fails, as one attempt
  // of a retry loop would, and the connection is closed.
  EXPECT_THROW(guardedExchange(address, "alice", "TX-2"), KQSocketException);
  // The failed attempt leaves neither the connection nor its socket count behind.
  EXPECT_EQ(0, mManager->listSize(address, "alice"));
  EXPECT_EQ(0, mManager->GetNumOpenSockets());

  const Answer again = guardedExchange(address, "alice", "TX-3");
  EXPECT_EQ("TX-3", again.transactionId);
  EXPECT_NE(first, again.clusterConnection);
  EXPECT_EQ(1, mManager->GetNumOpenSockets());
}

TEST_F(ConnectionManagerTest, TheReturnerPoolsAfterSuccessAndClosesAfterAnException) {
  const KQAddress address = node(0);
  KQConnection* used = nullptr;
  {
    StConnectionReturner returner;
    // Setting nullptr does not count as taking a connection, so the real one can still be set
    // after it.
    returner.set(nullptr);
    returner.set(select(address, "alice"));
    used = returner.get();
    EXPECT_TRUE(used->isLocked());
  }
  EXPECT_FALSE(used->isLocked());
  EXPECT_EQ(1, mManager->listSize(address, "alice"));

  try {
    StConnectionReturner returner;
    returner.set(select(address, "alice"));
    EXPECT_EQ(used, returner.get());
    KQSocketException failure(0);
    // Thrown while the returner is in scope, so it gives the connection back during unwinding.
    throw failure;
  } catch (KQSocketException&) {
  }
  // The connection was closed, not pooled.
  EXPECT_EQ(0, mManager->listSize(address, "alice"));
  EXPECT_TRUE(mCluster.waitForCloses(1));
  EXPECT_EQ(0, mManager->GetNumOpenSockets());
}

TEST_F(ConnectionManagerTest, AConnectionMarkedBadIsClosedWhenGivenBack) {
  const KQAddress address = node(0);
  KQConnection* held = select(address, "alice");
  held->markBad();
  mManager->returnConnection(held);
  EXPECT_EQ(0, mManager->listSize(address, "alice"));
  EXPECT_EQ(0, mManager->GetNumOpenSockets());
  EXPECT_TRUE(mCluster.waitForCloses(1));
}

TEST_F(ConnectionManagerTest, TheReturnerTakesOneConnectionOnly) {
  const KQAddress address = node(0);
  StConnectionReturner returner;
  returner.set(select(address, "alice"));
  KQConnection* second = select(address, "alice");
  try {
    returner.set(second);
    ADD_FAILURE() << "a second connection was taken";
  } catch (KQSDKInternalException& e) {
    // The second set throws and leaves the first connection in place.
    EXPECT_EQ("StCpmmectopmReturner object already initialized", takeText(e.GetMessageString()));
  }
  // The returner never took the second connection, so it is given back by hand.
  mManager->returnConnection(second);
}

TEST_F(ConnectionManagerTest, AConnectionReturnsToTheManagerThatHandedItOut) {
  const KQAddress address = node(0);
  {
    StConnectionReturner returner;
    returner.set(select(address, "alice"));
    // With both references dropped, only the returner still points at the old manager.
    mManager.reset();
    ConnectionManager::SetInstance(nullptr);
  }
  // The old manager took it back and, released by the returner, closed it.
  EXPECT_TRUE(mCluster.waitForCloses(1));
  // The manager GetInstance gives now counts none of the old manager's sockets.
  EXPECT_EQ(0, ConnectionManager::GetInstance()->GetNumOpenSockets());
}

TEST_F(ConnectionManagerTest, AtTheSocketLimitIdleConnectionsMakeRoomOrTheSelectionFails) {
  // At a limit of 2, both sockets are taken by held connections.
  mManager->setMaxConnections(2);
  const KQAddress address = node(0);
  KQConnection* first = select(address, "alice");
  KQConnection* second = select(address, "alice");
  try {
    select(address, "alice");
    ADD_FAILURE() << "a third socket was opened";
  } catch (KQNoSocketAvailException& e) {
    EXPECT_EQ("Maximum amount of open sockets reached", takeText(e.GetMessageString()));
    EXPECT_NE(std::string::npos, traceOf(e).find("ConnectionManager.selectZADStreamConnection(")) << traceOf(e);
    EXPECT_TRUE(e.isRetryable());
  }
  EXPECT_EQ(2, mManager->GetNumOpenSockets());
  // The selection added a connection to the list before the socket was refused.
  EXPECT_EQ(3, mManager->listSize(address, "alice")) << "the refused one waits, closed, in its list";

  // A free pooled connection is used without a new socket.
  mManager->returnConnection(first);
  KQConnection* reused = select(address, "alice");
  EXPECT_EQ(first, reused);
  mManager->returnConnection(reused);
  mManager->returnConnection(second);

  // A new socket elsewhere closes the free ones to stay within the limit.
  const Answer other = guardedExchange(node(1), "bob", "TX-bob");
  EXPECT_EQ("TX-bob", other.transactionId);
  EXPECT_TRUE(mCluster.waitForCloses(2));
  EXPECT_EQ(1, mManager->GetNumOpenSockets());
  EXPECT_EQ(2, mManager->GetMaxOpenSockets());
}

TEST_F(ConnectionManagerTest, SocketIncrementerAtALimitOfZero) {
  const KQAddress address = node(0);
  guardedExchange(address, "alice", "TX-1");
  mManager->setMaxConnections(0);
  // At a limit of 0, the free connection is closed first, and the incrementer still throws because
  // nothing can be opened.
  EXPECT_THROW(ConnectionManager::StSocketIncrementer(mManager.get(), true), KQNoSocketAvailException);
  EXPECT_EQ(0, mManager->listSize(address, "alice")) << "the free connection was closed first";
  EXPECT_EQ(0, mManager->GetNumOpenSockets());

  KQCore::setConnectionPooling(0);
  // With pooling off the incrementer does not count the socket, so the limit does not apply to it.
  ConnectionManager::StSocketIncrementer unpooled(mManager.get(), true);
  EXPECT_FALSE(unpooled.counted());
  EXPECT_EQ(0, mManager->GetNumOpenSockets());
}

// Threads share two nodes and two users; every exchange must read its own
// reply, and the count must equal the pooled sockets open at the end.
TEST_F(ConnectionManagerTest, ConcurrentExchangesEachReadTheirOwnReply) {
  const int kThreads = 4;
  const int kExchangesPerThread = 25;
  const KQAddress addresses[] = {node(0), node(1)};
  const char* users[] = {"alice", "bob"};
  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kExchangesPerThread; ++i) {
        const std::string id = "TX-" + std::to_string(t) + "-" + std::to_string(i);
        try {
          // i % 2 picks the node and (i / 2) % 2 the user, so every four exchanges a thread uses
          // each of the four lists once.
          if (guardedExchange(addresses[i % 2], users[(i / 2) % 2], id).transactionId != id) {
            // Each thread writes only its own slot, so the counters need no lock.
            ++mismatches[static_cast<size_t>(t)];
          }
        } catch (KQException&) {
          ++mismatches[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(0, mismatches[static_cast<size_t>(t)]) << "thread " << t;
  }
  // Adding up the four lists gives every pooled connection once the threads have joined.
  int pooled = 0;
  for (const KQAddress& address : addresses) {
    for (const char* user : users) {
      pooled += mManager->listSize(address, user);
    }
  }
  EXPECT_EQ(pooled, mManager->GetNumOpenSockets());
  // A thread holds one connection at a time; a free one stays in its list.
  EXPECT_LE(mManager->GetMaxOpenSockets(), kThreads * 4);
}

}  // namespace
