// The cloud factory: connection strings of two primaries and a secondary
// opened by each open strategy against three test clusters, a silent first
// node, no primary at all, the embedded cluster; and, each in a process of
// its own bound to a stand-in credential module, one profile for the whole
// string and every address answer that is not an address.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "CloudTestSupport.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "FreshProcess.h"
#include "KQCloudFactory.h"
#include "KQException.h"
#include "RecordedLookups.h"
#include "kqos.h"
#include "testcluster/Answers.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/TestCluster.h"

namespace {

using testsupport::expectEqual;
using testsupport::inFreshProcess;
using clustertest::listedIds;
using clustertest::listedStates;
using clustertest::messageOf;
using clustertest::somePool;
using clustertest::traceOf;
using testcluster::ClusterSet;
using testcluster::kAny;
using testcluster::Rule;

const unsigned int kPrimary = ClusterInterface::kPrimary;
const unsigned int kNamed = ClusterInterface::kConnectionString;
const char kModuleVariable[] = "ORVALA_CUSTOM_CPX_MODULE";

// "a0,a1,secondary=a2" for the first node of each of three clusters.
std::string twoPrimariesAndASecondary(ClusterSet& set) {
  return set.cluster(0).node(0).address() + "," + set.cluster(1).node(0).address() +
         ",secondary=" + set.cluster(2).node(0).address();
}

std::unique_ptr<ClusterCloud> discoverCloud(const std::string& connection) {
  KQStringBuffer text(connection.c_str());
  return std::unique_ptr<ClusterCloud>(KQCloudFactory::discoverStorageSystem(&text, somePool()));
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    out += (out.empty() ? "" : ",") + text;
  }
  return out;
}

class CloudFactoryTest : public clustertest::CloudSettingsTest {
protected:
  static void silence(testcluster::TestCluster& testCluster) {
    testCluster.addRule(Rule::on(kAny, kAny).always().silence());
    mixedProbeWaits();
  }
};

TEST_F(CloudFactoryTest, TwoPrimariesAndASecondaryByOpenStrategy) {
  struct Case {
    int strategy;
    bool firstSilent;
    std::vector<std::string> ids;
    std::vector<unsigned int> states;
    bool secondaryContacted;
  } cases[] = {
      {0, false, {"testcluster-0", "testcluster-1", "testcluster-2"}, {kPrimary, kNamed, kNamed}, true},
      {1, false, {"testcluster-0"}, {kPrimary}, false},
      {0, true, {"testcluster-1", "", "testcluster-2"}, {kPrimary, kNamed, kNamed}, true},
      {1, true, {"testcluster-1", ""}, {kPrimary, kNamed}, false},
  };
  for (const Case& c : cases) {
    ClusterSet set(3, 1);
    if (c.firstSilent) {
      silence(set.cluster(0));
    }
    ClusterCloud::SetOpenStrategy(c.strategy);
    std::unique_ptr<ClusterCloud> cloud = discoverCloud(twoPrimariesAndASecondary(set));
    EXPECT_EQ(c.ids, listedIds(*cloud)) << "strategy " << c.strategy << ", first silent " << c.firstSilent;
    EXPECT_EQ(c.states, listedStates(*cloud)) << "strategy " << c.strategy << ", first silent " << c.firstSilent;
    EXPECT_EQ(c.secondaryContacted, !set.cluster(2).received().empty()) << "strategy " << c.strategy;
  }
}

// Without a primary that answers the open fails, and says why the last
// cluster it tried did not answer (or why an address was left out), naming
// its host and port and nothing else of the connection string.
TEST_F(CloudFactoryTest, WithoutAPrimaryThatAnswersTheOpenFailsWithTheLastCause) {
  ClusterSet set(2, 1);
  silence(set.cluster(0));
  set.cluster(1).stop();
  const std::string silent = set.cluster(0).node(0).address();
  const std::string stopped = set.cluster(1).node(0).address();
  const std::string noPrimary = "no primary cluster found";
  const std::string refused = noPrimary + " (" + stopped + ": Connection refused)";
  const struct Case {
    std::string connection;
    std::string message;
    bool whole;  // else the message begins with it
  } cases[] = {
      {stopped, refused, true},
      {stopped + "?name=someone,secret=s3cret", refused, true},
      {silent, noPrimary + " (" + silent + ": receive: waitForReadingData(", false},
      {"no-such-host.invalid", noPrimary + " (no-such-host.invalid: host name not found)", true},
      {"no-such-host.invalid:4000," + stopped, refused, true},
      {"secondary=" + silent, noPrimary, true},
  };
  // Answered "no such host": no name server is asked.
  testsupport::StRecordedLookups lookups;
  for (const Case& c : cases) {
    try {
      discoverCloud(c.connection);
      ADD_FAILURE() << c.connection;
    } catch (KQNoPoolException& e) {
      const std::string message = messageOf(e);
      if (c.whole) {
        EXPECT_EQ(c.message, message) << c.connection;
      } else {
        EXPECT_EQ(0u, message.rfind(c.message, 0)) << c.connection << ": " << message;
      }
      EXPECT_EQ(std::string::npos, message.find("s3cret")) << message;
      EXPECT_EQ("ClusterCloud::getPrimaryCluster(0)", traceOf(e));
    }
  }
}

// A malformed address fails the open as a parameter error whose message
// names the address, not only the trace.
TEST_F(CloudFactoryTest, AMalformedAddressIsNamedInTheMessage) {
  const struct Case {
    const char* connection;
    const char* message;
  } cases[] = {
      {"127.0.0.1:abc", "streamport error in address 127.0.0.1:abc\n"},
      {"127.0.0.1:4000:x", "datagramport error in address 127.0.0.1:4000:x\n"},
      {"127.0.0.1:70000", "invalid port in address 127.0.0.1:70000\n"},
      {"127.0.0.1:4000,127.0.0.2:abc", "streamport error in address 127.0.0.2:abc\n"},
  };
  for (const Case& c : cases) {
    try {
      discoverCloud(c.connection);
      ADD_FAILURE() << c.connection;
    } catch (KQParameterException& e) {
      EXPECT_EQ(c.message, messageOf(e)) << c.connection;
    }
  }
}

TEST_F(CloudFactoryTest, AQdnAddressOpensTheEmbeddedCluster) {
  std::unique_ptr<ClusterCloud> cloud = discoverCloud("qdn");
  ASSERT_EQ(1, cloud->GetNumClusters(1));
  ClusterInterface* primary = cloud->getPrimaryCluster(0);
  ASSERT_LE(1, primary->getNumberOfNodes());
  EXPECT_EQ(0, std::string(primary->getNodeAtIndex(0)->toStringConst()).rfind("QDNC", 0))
      << primary->getNodeAtIndex(0)->toStringConst();
  EXPECT_EQ("qdn-qdn", clustertest::idOf(primary));
}

// ---- A stand-in credential module, one process each ------------------------------

// One profile for the whole string: its address text is the whole string
// (up to any ';' when the module has none to give), whose primaries and
// secondary all become clusters.
TEST(CloudFactoryWithOneProfile, EveryAddressOfTheStringIsAdded) {
  inFreshProcess([] {
    setenv(kModuleVariable, KQ_FAKE_CPX_NoSplit, 1);
    ClusterSet set(3, 1);
    const std::string connection = twoPrimariesAndASecondary(set);
    for (const std::string& text : {connection, connection + ";status=7"}) {
      std::unique_ptr<ClusterCloud> cloud = discoverCloud(text);
      std::string failure =
          expectEqual("testcluster-0,testcluster-1,testcluster-2", joined(listedIds(*cloud)));
      if (!failure.empty()) return failure;
    }
    ClusterCloud::SetOpenStrategy(1);
    std::unique_ptr<ClusterCloud> lazy = discoverCloud(connection);
    return expectEqual("testcluster-0", joined(listedIds(*lazy)));
  });
}

// Any other answer to the address request leaves the buffer unwritten (the
// stand-in writes a decoy): the open fails with the status, and the
// profiles opened are closed.
TEST(CloudFactoryWithStandInModule, AnAddressAnswerThatIsNoAddressFailsTheOpen) {
  inFreshProcess([] {
    setenv(kModuleVariable, KQ_FAKE_CPX_Full, 1);
    ClusterSet set(1, 1);
    auto closedCount = reinterpret_cast<int (*)()>(kq_dlsym(kq_dlopen(KQ_FAKE_CPX_Full), "FakeCPX_ClosedCount"));
    for (long status : {1L, 3L, 4L, 5L, 6L, 8L, 9L, -5L}) {
      const int closedBefore = closedCount();
      const std::string connection = set.cluster(0).node(0).address() + ",status=" + std::to_string(status);
      try {
        discoverCloud(connection);
        return "opened with status " + std::to_string(status);
      } catch (KQAuthFailedException& e) {
        std::string failure = expectEqual(
            "-10153," + std::to_string(status) + ",CPX Module CPX_GetAddress failed with status " +
                std::to_string(status),
            std::to_string(e.getErrorCode()) + "," + std::to_string(e.getSystemError()) + "," + messageOf(e));
        if (!failure.empty()) return failure;
      }
      if (closedCount() != closedBefore + 2) {
        return "profiles closed: " + std::to_string(closedCount() - closedBefore);
      }
    }
    return std::string();
  });
}

}  // namespace
