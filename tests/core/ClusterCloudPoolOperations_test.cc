// What a pool reads and stores through its cloud, against the test cluster
// on loopback: the profile clip and the retention classes of the primary,
// one attempt each.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CloudTestSupport.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "KQClipGuid.h"
#include "KQCloudFactory.h"
#include "KQException.h"
#include "KQRetentionClass.h"
#include "KQRetentionClassContext.h"
#include "TransactionTestSupport.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::traceOf;

// Each test gets its own test cluster and a cloud found through the address of that cluster's
// first node, for the pool from somePool.
class CloudPoolOperationsTest : public clustertest::CloudSettingsTest {
protected:
  CloudPoolOperationsTest() {
    KQStringBuffer connection(testCluster.node(0).address().c_str());
    // reset hands the factory's pointer to the unique_ptr, which deletes the cloud before
    // testCluster is destroyed.
    cloud.reset(KQCloudFactory::discoverStorageSystem(&connection, clustertest::somePool()));
  }

  testcluster::TestCluster testCluster;
  std::unique_ptr<ClusterCloud> cloud;
};

TEST_F(CloudPoolOperationsTest, TheProfileClipIsStoredAndReadBackOnThePrimary) {
  KQClipGuid first(transactiontest::clipAddress("profile").c_str());
  KQClipGuid read;
  try {
    // Nothing has been stored yet, so this read must throw the generic error code, with the
    // cluster's getClip in the trace.
    cloud->getClip(read);
    FAIL() << "no profile clip yet";
  } catch (KQException& e) {
    // The cloud's retry loop reports what it kept as a generic copy.
    EXPECT_EQ(-10157, e.getErrorCode());
    EXPECT_NE(std::string::npos, traceOf(e).find("Cluster::getClip()")) << traceOf(e);
  }
  // Stores first, with a default-constructed guid as the second argument; the following read must
  // return the same string.
  cloud->setClip(first, KQClipGuid());
  cloud->getClip(read);
  EXPECT_STREQ(first.toString(), read.toString());
}

TEST_F(CloudPoolOperationsTest, TheRetentionClassesAreThoseOfTheChosenCluster) {
  // Three classes go on the engine, so the count below is 3 and the year interval reads back as
  // the number given here.
  testCluster.engine().setRetentionClasses({{"day", 86400}, {"week", 604800}, {"year", 31536000}});
  KQRetentionClassContext classes;
  cloud->GetRetentionClassContext(-1, classes, StorageInterface::kUpdateIfNotInitialized);
  EXPECT_EQ(3, classes.getNumClasses());
  std::unique_ptr<KQRetentionClass> year(classes.getClass("year"));
  EXPECT_STREQ("31536000", year->getInterval().toStringConst());

  KQRetentionClassContext none;
  try {
    // The cloud holds a single cluster, so index 1 is out of bounds even with kNeverUpdate, and
    // none stays empty.
    cloud->GetRetentionClassContext(1, none, StorageInterface::kNeverUpdate);
    FAIL() << "a cluster the cloud does not have";
  } catch (KQOutOfBoundsException& e) {
    EXPECT_EQ("ClusterCloud::GetRetentionClassContext(1,KQRetentionClassContext&,UpdateFlag)",
              clustertest::lastTraceOf(e));
  }
  EXPECT_EQ(0, none.getNumClasses());
}

}  // namespace
