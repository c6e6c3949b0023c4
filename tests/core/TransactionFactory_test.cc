/*
 * Covers transaction ids of the form host/number/label and the factory that builds every kind of
 * cluster transaction. takeTransactionNumber counts up across the process, and createTransactionID
 * cuts ids at kMaxTransactionIdLength. Each creation method is checked for its virtual slot and
 * for the transaction it builds: its kind, its operation type, its cluster, node or connection,
 * and its own copy of the id. The process-wide instance is checked through SetInstance and
 * GetInstance. GetInstance makes a default factory on first use, a factory offered while one is
 * installed is deleted, and a removed factory lives on through any shared_ptr a caller still
 * holds. The last test swaps factories under four threads that are building transactions.
 */
#include "TransactionFactory.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "ClusterTestSupport.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQObjectGuid.h"
#include "KQStringBuffer.h"
#include "KQTransactionContext.h"
#include "MonitorEventTransaction.h"
#include "MonitorInfoTransaction.h"
#include "NetworkPacket.h"
#include "VirtualSlot.h"
#include "ZADAuthCRTransaction.h"
#include "ZADAuthNegotiateTransaction.h"
#include "ZADClipCreateTransaction.h"
#include "ZADExistsBlobTransaction.h"
#include "ZADFederationDiscoveryTransaction.h"
#include "ZADGetPoolInfoTransaction.h"
#include "ZADGetProfileClipTransaction.h"
#include "ZADGetRetentionClassesTransaction.h"
#include "ZADProbeTransaction.h"
#include "ZADPurgeBlobTransaction.h"
#include "ZADQueryTransaction.h"
#include "ZADReadBlobTransaction.h"
#include "ZADSetProfileClipTransaction.h"
#include "ZADWriteBlobTransaction.h"
#include "KQStreamSocket.h"
#include "kqos.h"
#include "testcluster/TestCluster.h"

namespace {

// Builds an id into a fresh buffer and returns its text.
std::string idFor(const char* label, KQLong number) {
  KQStringBuffer id;
  TransactionFactory::createTransactionID(label, number, id);
  return id.toStringConst();
}

// The form every id takes: number 7 with label "QUERY" gives "<host>/7/QUERY", where the host
// comes from NetworkPacket::GetHostName.
std::string expectedId(KQLong number, const std::string& label) {
  return std::string(NetworkPacket::GetHostName()) + "/" + std::to_string(number) + "/" + label;
}

// Run in a process of its own (the threadsafe death-test style starts the
// test program afresh), so that no other test has taken a number yet.
TEST(TransactionFactory, FirstIdOfTheProcessCarriesOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 only when the first number is 1 and its id reads
  // host/1/PROBE. The empty pattern accepts any output.
  EXPECT_EXIT(
      {
        KQLong first = TransactionFactory::takeTransactionNumber();
        bool ok = first == 1 && idFor("PROBE", first) == expectedId(1, "PROBE");
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Consecutive takes differ by one, and the label plays no part in the number.
TEST(TransactionFactory, IdsCountUpWhateverTheLabel) {
  KQLong first = TransactionFactory::takeTransactionNumber();
  KQLong second = TransactionFactory::takeTransactionNumber();
  EXPECT_EQ(first + 1, second);
  EXPECT_EQ(expectedId(first, "PROBE"), idFor("PROBE", first));
  EXPECT_EQ(expectedId(second, "WRITE_BLOB"), idFor("WRITE_BLOB", second));
}

// A 300-character label pushes the id past kMaxTransactionIdLength. The id is cut at its end, so
// it equals the first kMaxTransactionIdLength characters of the uncut id, with host and number
// intact.
TEST(TransactionFactory, LongIdsAreCut) {
  std::string label(300, 'L');
  std::string id = idFor(label.c_str(), 42);
  EXPECT_EQ(static_cast<size_t>(TransactionFactory::kMaxTransactionIdLength), id.size());
  EXPECT_EQ(expectedId(42, label).substr(0, TransactionFactory::kMaxTransactionIdLength), id);
}

// The buffer's old text is replaced, not appended to.
TEST(TransactionFactory, IdReplacesTheBuffersText) {
  KQStringBuffer id("old text");
  TransactionFactory::createTransactionID("QUERY", 7, id);
  EXPECT_EQ(expectedId(7, "QUERY"), id.toStringConst());
}

// A null label throws KQSDKInternalException with the parameter's name as its message, and leaves
// the buffer as it was.
TEST(TransactionFactory, NullLabelIsAnInternalError) {
  KQStringBuffer id("kept");
  try {
    TransactionFactory::createTransactionID(nullptr, 1, id);
    FAIL() << "no exception";
  } catch (KQSDKInternalException& e) {
    char* message = e.GetMessageString();
    EXPECT_STREQ("inLabel", message);
    kq_free(message);
  }
  EXPECT_STREQ("kept", id.toStringConst());
}

// Pins each creation method to a slot, 0 to 15 in the listed order. A virtual method added ahead
// of them, or a reordering, changes the numbers and fails here.
TEST(TransactionFactory, CreationSlotsKeepTheirOrder) {
  typedef TransactionFactory F;
  std::vector<long> slots = {
      virtualSlot(&F::createProbeTransaction),
      virtualSlot(&F::createClipCreateTransaction),
      virtualSlot(&F::createPoolInfoTransaction),
      virtualSlot(&F::createWriteBlobTransaction),
      virtualSlot(&F::createExistsBlobTransaction),
      virtualSlot(&F::createReadBlobTransaction),
      virtualSlot(&F::createPurgeBlobTransaction),
      virtualSlot(&F::createQueryTransaction),
      virtualSlot(&F::createMonitorInfoTransaction),
      virtualSlot(&F::createMonitorEventTransaction),
      virtualSlot(&F::createAuthNegotiateTransaction),
      virtualSlot(&F::createAuthCRTransaction),
      virtualSlot(&F::createGetProfileClipTransaction),
      virtualSlot(&F::createSetProfileClipTransaction),
      virtualSlot(&F::createGetRetentionClassesTransaction),
      virtualSlot(&F::createFederationDiscoveryTransaction),
  };
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(static_cast<long>(i), slots[i]) << "creation slot " << i;
  }
}

// Each slot makes its own kind of transaction, with its own copy of the id
// and the cluster, node or connection it was given.
TEST(TransactionFactory, EachSlotMakesItsTransaction) {
  // A factory of its own rather than the installed instance, so no process-wide state is touched.
  TransactionFactory factory;
  KQTransactionContext context("DummyID");
  // The contexts of clips and tags are only passed on by reference.
  KQClipContext& clip = *reinterpret_cast<KQClipContext*>(&context);
  KQTagContext& tag = *reinterpret_cast<KQTagContext*>(&context);
  testcluster::TestCluster testCluster;
  std::unique_ptr<Cluster> owner = clustertest::clusterWithNodes(clustertest::nodeAddresses(testCluster));
  Cluster* cluster = owner.get();
  AccessNode* node = cluster->getNodeAtIndex(0);
  // A stream socket on the stack serves as the given connection for the two authentication
  // creators.
  KQStreamSocket given;
  KQConnection* connection = &given;
  KQStringBuffer id("host/9/LABEL");
  KQClipGuid clipId;
  KQObjectGuid objectId;

  struct Case {
    const char* name;
    std::function<ClusterTransaction*()> create;
    std::function<bool(ClusterTransaction*)> isItsKind;
    ClusterTransaction::OpTypeEnum op;
    bool onConnection;
  } cases[] = {
      {"probe", [&] { return factory.createProbeTransaction(cluster, context, node, &id, 1); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADProbeTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpProbe, false},
      {"clip create", [&] { return factory.createClipCreateTransaction(cluster, clip, node, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADClipCreateTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpClipCreate, false},
      {"pool info", [&] { return factory.createPoolInfoTransaction(cluster, context, node, &id, 1, 0, 1); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADGetPoolInfoTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpSmallRequest, false},
      {"write",
       [&] {
         return factory.createWriteBlobTransaction(cluster, clip, tag, nullptr, nullptr, nullptr, -1, 0, objectId, 0,
                                                   nullptr, nullptr, nullptr, node, &id);
       },
       [](ClusterTransaction* t) { return dynamic_cast<ZADWriteBlobTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpWrite, false},
      {"exists", [&] { return factory.createExistsBlobTransaction(cluster, context, node, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADExistsBlobTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpSmallRequest, false},
      {"read", [&] { return factory.createReadBlobTransaction(cluster, clip, tag, node, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADReadBlobTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpRead, false},
      {"purge", [&] { return factory.createPurgeBlobTransaction(cluster, context, node, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADPurgeBlobTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpPurge, false},
      {"query", [&] { return factory.createQueryTransaction(cluster, node, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADQueryTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpQuery, false},
      {"monitor info", [&] { return factory.createMonitorInfoTransaction(cluster, context, node, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<MonitorInfoTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpMonitor, false},
      {"monitor event", [&] { return factory.createMonitorEventTransaction(cluster, context, node, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<MonitorEventTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpMonitor, false},
      {"auth negotiate", [&] { return factory.createAuthNegotiateTransaction(connection, cluster, context, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADAuthNegotiateTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpAuthentication, true},
      {"auth challenge", [&] { return factory.createAuthCRTransaction(connection, cluster, context, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADAuthCRTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpAuthentication, true},
      {"get profile clip", [&] { return factory.createGetProfileClipTransaction(cluster, context, node, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADGetProfileClipTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpSmallRequest, false},
      {"set profile clip", [&] { return factory.createSetProfileClipTransaction(cluster, clipId, context, node, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADSetProfileClipTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpSmallRequest, false},
      {"retention classes", [&] { return factory.createGetRetentionClassesTransaction(cluster, context, node, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADGetRetentionClassesTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpSmallRequest, false},
      {"federation discovery",
       [&] { return factory.createFederationDiscoveryTransaction(cluster, context, node, &id); },
       [](ClusterTransaction* t) { return dynamic_cast<ZADFederationDiscoveryTransaction*>(t) != nullptr; },
       ClusterTransaction::kOpSmallRequest, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ClusterTransaction> transaction(c.create());
    // The id buffer is overwritten right after creation, so a transaction that kept the caller's
    // buffer instead of a copy would report "changed" below.
    id.strcpy("changed");
    ASSERT_NE(nullptr, transaction) << c.name;
    EXPECT_TRUE(c.isItsKind(transaction.get())) << c.name;
    EXPECT_EQ(c.op, transaction->getOpType()) << c.name;
    EXPECT_EQ(cluster, transaction->getCluster()) << c.name;
    // Transactions made on a connection have no node and hold exactly the given connection. The
    // others have the node, and still report a connection.
    EXPECT_EQ(c.onConnection ? nullptr : node, transaction->getAccessNode()) << c.name;
    if (c.onConnection) {
      EXPECT_EQ(connection, transaction->getConnection()) << c.name;
    } else {
      EXPECT_NE(nullptr, transaction->getConnection()) << c.name;
    }
    EXPECT_STREQ("host/9/LABEL", transaction->getTransactionID().toStringConst()) << c.name;
    // Restored so the next case starts from the same id.
    id.strcpy("host/9/LABEL");
  }
}

// A factory that records its life and the creations it served.
class CountingFactory : public TransactionFactory {
public:
  // Factories of this class alive in the process, so a test can tell when a removed one was
  // deleted.
  static std::atomic<int> sLiving;

  CountingFactory() { ++sLiving; }
  ~CountingFactory() override {
    // Cleared on destruction, so a probe call that reaches this object afterwards can find it
    // false.
    mAlive = false;
    --sLiving;
  }

  ZADProbeTransaction* createProbeTransaction(Cluster* cluster, KQTransactionContext& context, AccessNode* node,
                                              KQBasicStringBuffer* transactionId, unsigned char lockCluster) override {
    // A factory deleted under a caller shows here (and to the sanitizers).
    EXPECT_TRUE(mAlive);
    ++mCalls;
    // Delegates to the base, so callers still get a real probe transaction.
    return TransactionFactory::createProbeTransaction(cluster, context, node, transactionId, lockCluster);
  }

  int calls() const { return mCalls.load(); }

private:
  bool mAlive = true;
  // Atomic, since several threads call createProbeTransaction on one factory at once.
  std::atomic<int> mCalls{0};
};

std::atomic<int> CountingFactory::sLiving{0};

// Every test leaves the process with no factory installed.
class FactoryInstanceTest : public testing::Test {
protected:
  // Clearing here and in TearDown makes GetInstance start from its first-use path in every test.
  void SetUp() override { TransactionFactory::SetInstance(nullptr); }
  void TearDown() override { TransactionFactory::SetInstance(nullptr); }
};

// The first call makes a factory, and the later call returns that same one.
TEST_F(FactoryInstanceTest, GetInstanceCreatesOneFactoryOnFirstUse) {
  std::shared_ptr<TransactionFactory> first = TransactionFactory::GetInstance();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, TransactionFactory::GetInstance());
}

TEST_F(FactoryInstanceTest, AFactoryOfferedWhileOneIsInstalledIsDeleted) {
  CountingFactory* installed = new CountingFactory();
  TransactionFactory::SetInstance(installed);
  EXPECT_EQ(installed, TransactionFactory::GetInstance().get());

  // The second factory is deleted at once, so one CountingFactory is alive, and the first stays
  // installed.
  TransactionFactory::SetInstance(new CountingFactory());
  EXPECT_EQ(1, CountingFactory::sLiving.load());
  EXPECT_EQ(installed, TransactionFactory::GetInstance().get());
}

TEST_F(FactoryInstanceTest, AfterRemovalANewWorkingFactoryIsMade) {
  TransactionFactory::SetInstance(new CountingFactory());
  // With no other holder, removal deletes the factory.
  TransactionFactory::SetInstance(nullptr);
  EXPECT_EQ(0, CountingFactory::sLiving.load());

  std::shared_ptr<TransactionFactory> fresh = TransactionFactory::GetInstance();
  ASSERT_NE(nullptr, fresh);
  // The factory made on first use is a plain TransactionFactory that can still build a probe.
  EXPECT_EQ(nullptr, dynamic_cast<CountingFactory*>(fresh.get()));
  KQTransactionContext context("DummyID");
  KQStringBuffer id("host/1/PROBE");
  testcluster::TestCluster testCluster;
  std::unique_ptr<Cluster> cluster = clustertest::clusterWithNodes(clustertest::nodeAddresses(testCluster));
  std::unique_ptr<ClusterTransaction> probe(
      fresh->createProbeTransaction(cluster.get(), context, cluster->getNodeAtIndex(0), &id, 1));
  EXPECT_NE(nullptr, dynamic_cast<ZADProbeTransaction*>(probe.get()));
}

TEST_F(FactoryInstanceTest, ARemovedFactoryLivesWhileACallerHoldsIt) {
  TransactionFactory::SetInstance(new CountingFactory());
  std::shared_ptr<TransactionFactory> held = TransactionFactory::GetInstance();

  // Removal only drops the installed share: held keeps the factory alive while GetInstance already
  // returns another. Resetting held then deletes it.
  TransactionFactory::SetInstance(nullptr);
  EXPECT_EQ(1, CountingFactory::sLiving.load());
  EXPECT_NE(held, TransactionFactory::GetInstance());

  held.reset();
  EXPECT_EQ(0, CountingFactory::sLiving.load());
}

// Clean-up swaps the factory while other threads make transactions: none of
// them may meet a factory that is being deleted, none may see no factory,
// and every removed factory is deleted in the end.
TEST_F(FactoryInstanceTest, SwapWhileThreadsCreateTransactions) {
  // Four threads loop: each takes a number, fetches the instance, then builds and deletes a probe.
  // Meanwhile the main thread swaps factories 200 times.
  const int kThreads = 4;
  const int kSwaps = 200;
  std::atomic<bool> swapping{true};
  std::atomic<int> created{0};
  std::atomic<int> started{0};
  testcluster::TestCluster testCluster;
  std::unique_ptr<Cluster> cluster = clustertest::clusterWithNodes(clustertest::nodeAddresses(testCluster));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      KQTransactionContext context("DummyID");
      KQStringBuffer id;
      // The swaps wait on this count, so every thread is in its loop before the first swap.
      ++started;
      while (swapping.load()) {
        TransactionFactory::createTransactionID("PROBE", TransactionFactory::takeTransactionNumber(), id);
        // Each round holds its own share, so a removal during the call cannot delete the factory
        // in use.
        std::shared_ptr<TransactionFactory> factory = TransactionFactory::GetInstance();
        ASSERT_NE(nullptr, factory);
        try {
          delete factory->createProbeTransaction(cluster.get(), context, cluster->getNodeAtIndex(0), &id, 1);
          ++created;
        } catch (KQException& e) {
          ADD_FAILURE() << "no probe transaction: " << clustertest::messageOf(e);
        }
      }
    });
  }
  while (started.load() < kThreads) {
    std::this_thread::yield();
  }
  for (int swap = 0; swap < kSwaps; ++swap) {
    // Install a counting factory (a thread may have made a default one in
    // between: then try again), and let the threads use it before the next
    // round removes it under them.
    std::shared_ptr<TransactionFactory> installed;
    do {
      TransactionFactory::SetInstance(nullptr);
      TransactionFactory::SetInstance(new CountingFactory());
      installed = TransactionFactory::GetInstance();
    } while (dynamic_cast<CountingFactory*>(installed.get()) == nullptr);
    // installed holds a share, so counting stays alive through the wait below.
    CountingFactory* counting = static_cast<CountingFactory*>(installed.get());
    // Waits for at least one probe from this factory, so each removal happens while the threads
    // are using it.
    while (counting->calls() == 0) {
      std::this_thread::yield();
    }
  }
  swapping = false;
  for (std::thread& thread : threads) {
    thread.join();
  }
  TransactionFactory::SetInstance(nullptr);
  // Once the threads are joined and the last factory is removed, no CountingFactory may remain,
  // and at least one probe must have been made.
  EXPECT_EQ(0, CountingFactory::sLiving.load());
  EXPECT_GT(created.load(), 0);
}

}  // namespace
