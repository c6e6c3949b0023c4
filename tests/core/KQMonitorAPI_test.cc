// The monitor functions of the internal API against the test cluster: the
// getters' length convention, their checks, the closes and the open.
#include "KQMonitorAPI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BlobStreamSupport.h"
#include "CloudTestSupport.h"
#include "ClusterTestSupport.h"
#include "KQException.h"
#include "testcluster/MonitorFeed.h"
#include "testcluster/Rule.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::messageOf;
using testcluster::MonitorFeed;
using testcluster::TestCluster;

// Adds nothing to its base class. It only gives these tests a shared fixture name.
class MonitorAPITest : public clustertest::CloudSettingsTest {};

// The length works both ways: it comes in as the buffer's capacity and goes out as the full
// document size. Filling the buffer with 'x' shows what was written.
TEST_F(MonitorAPITest, TheGettersReportTheWholeLengthAndCopyWhatFits) {
  TestCluster cluster;
  MonitorFeed feed(cluster);
  const std::string statistics = "<?xml?><statistics n=\"1\"/>";
  feed.setDocuments("<?xml?><d/>", statistics);
  KQMonitor* monitor = _KQMonitor_Open(cluster.node(0).address().c_str());
  ASSERT_NE(monitor, nullptr);
  char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  int length = 0;
  // With a capacity of 0, the full length is still reported and nothing is copied, so buffer[0]
  // stays 'x'.
  _KQMonitor_GetAllStatistics(monitor, buffer, &length);
  EXPECT_EQ(length, static_cast<int>(statistics.size()));
  EXPECT_EQ(buffer[0], 'x');
  length = 5;
  // With a capacity of 5, exactly five bytes are copied. No terminator is written, so the sixth
  // byte is still 'x'.
  _KQMonitor_GetAllStatistics(monitor, buffer, &length);
  EXPECT_EQ(length, static_cast<int>(statistics.size()));
  EXPECT_EQ(std::string(buffer, 6), statistics.substr(0, 5) + "x");

  struct Case {
    char* buffer;
    int* length;
    std::string message;
  };
  // Three checks, each met in turn: a null length pointer, then a negative length, then a null
  // buffer with a valid length. Each must throw with its own message.
  int negative = -1;
  int some = 4;
  for (const Case& c :
       std::vector<Case>{{buffer, nullptr, "Unable to read buffer size for storing data - size pointer is NULL"},
                         {buffer, &negative, "Buffer size for storing data is invalid"},
                         {nullptr, &some, "Buffer for storing class data is NULL"}}) {
    try {
      _KQMonitor_GetDiscovery(monitor, c.buffer, c.length);
      FAIL() << c.message;
    } catch (KQException& e) {
      EXPECT_EQ(messageOf(e), c.message);
    }
  }
  // The refused call must leave the caller's length untouched.
  EXPECT_EQ(some, 4);
  _KQMonitor_Close(monitor);
}

// Null handles and null streams are refused with KQWrongReferenceException. Closing a null
// registration or a null monitor is simply ignored.
TEST_F(MonitorAPITest, NullHandlesAreRefusedOrIgnoredAndAnOpenRegistrationHoldsTheMonitor) {
  TestCluster cluster;
  MonitorFeed feed(cluster);
  KQMonitor* monitor = _KQMonitor_Open(cluster.node(0).address().c_str());
  blobstreams::Sink events;
  blobstreams::StSinkStream stream(&events);
  EXPECT_THROW(_KQEventCallback_RegisterForAllEvents(nullptr, stream.get()), KQWrongReferenceException);
  EXPECT_THROW(_KQEventCallback_RegisterForAllEvents(monitor, nullptr), KQWrongReferenceException);
  EXPECT_THROW(_KQMonitor_GetDiscoveryStream(monitor, nullptr), KQWrongReferenceException);
  KQEventRegistration* registration = _KQEventCallback_RegisterForAllEvents(monitor, stream.get());
  // While a registration is open, closing the monitor throws KQInUseException. Closing the
  // registration first lets the monitor close.
  EXPECT_THROW(_KQMonitor_Close(monitor), KQInUseException);
  _KQEventCallback_Close(registration);
  _KQEventCallback_Close(nullptr);
  _KQMonitor_Close(monitor);
  _KQMonitor_Close(nullptr);
}

// A null string and an empty string are refused with different messages. The null case also
// records the function name in the trace.
TEST_F(MonitorAPITest, AnOpenWithoutConnectionStringIsRefusedAndTraced) {
  try {
    _KQMonitor_Open(nullptr);
    FAIL() << "a null connection string was taken";
  } catch (KQException& e) {
    EXPECT_EQ(messageOf(e), "Connection string is NULL");
    EXPECT_NE(clustertest::traceOf(e).find("_KQMonitor_Open("), std::string::npos);
  }
  try {
    _KQMonitor_Open("");
    FAIL() << "an empty connection string was taken";
  } catch (KQException& e) {
    EXPECT_EQ(messageOf(e), "Parameter should not be null or empty");
  }
}

// A failed open names its connection string in the trace, without the
// secret it carries.
TEST_F(MonitorAPITest, AFailedOpenTracesTheConnectionStringWithoutItsSecret) {
  TestCluster cluster;
  // Every message to the cluster is silenced, so no node answers. The shortened probe waits make
  // the open fail quickly.
  cluster.addRule(testcluster::Rule::on(testcluster::kAny, testcluster::kAny).always().silence());
  shortProbeWaits();
  const std::string connection = cluster.node(0).address() + "?name=alice,secret=M0nitorSecret";
  try {
    _KQMonitor_Open(connection.c_str());
    FAIL() << "no cluster answered";
  } catch (KQException& e) {
    const std::string trace = clustertest::traceOf(e);
    // The trace keeps the connection string but replaces the secret's value with ****. The next
    // check confirms the real value is absent.
    EXPECT_NE(trace.find("_KQMonitor_Open(" + cluster.node(0).address() + "?name=alice,secret=****)"),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("M0nitorSecret"), std::string::npos) << trace;
  }
}

}  // namespace
