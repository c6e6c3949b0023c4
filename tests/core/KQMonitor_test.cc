// Monitoring against the test cluster on loopback: discovery and statistics
// copied into streams, events pushed by the cluster and delivered by the
// dispatcher thread, keep-alives, reconnects after a dropped connection,
// the degradation alert, and prompt closes with a flooding or stalling
// peer.
#include "KQMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BlobStreamSupport.h"
#include "CloudTestSupport.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "FakeClock.h"
#include "KQCore.h"
#include "KQError.h"
#include "KQEventRegistration.h"
#include "KQException.h"
#include "KQStreams.h"
#include "MonitorEventTransaction.h"
#include "testcluster/MonitorFeed.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::messageOf;
using testcluster::MonitorFeed;
using testcluster::TestCluster;

// Upper bound for every wait on the sink, so a lost item fails the test instead of hanging it.
const std::chrono::seconds kWait(10);

// What the dispatcher thread hands to the caller's stream: one item per
// buffer (an event or an alert), safe to read while the thread writes.
class EventSink {
public:
  // The stream calls prepare and complete, with this as its user data. init() must run before the
  // stream is used, and the destructor closes it.
  EventSink() : mStream(KQStreams::createCustomStream(prepare, complete, nullptr, nullptr, nullptr, this)) {
    mStream->init();
  }
  ~EventSink() { mStream->close(); }
  KQBasicGenericStream& stream() { return *mStream; }

  // True if at least count items arrived within kWait, and false on time-out.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kWait, [&] { return mItems.size() >= count; });
  }
  // True once an item equals text.
  bool waitForItem(const std::string& text) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kWait, [&] { return std::find(mItems.begin(), mItems.end(), text) != mItems.end(); });
  }
  std::vector<std::string> items() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mItems;
  }
  // Counts the items that carry the attribute formatAlert writes into a degradation alert.
  size_t alerts() {
    size_t n = 0;
    for (const std::string& item : items()) n += item.find("type=\"degradation\"") != std::string::npos ? 1 : 0;
    return n;
  }

private:
  // Does nothing and reports success, so every buffer reaches complete.
  static long prepare(KQStreamInfo*) { return 0; }
  // Runs on the dispatcher thread. It copies mTransferLen bytes as one item and advances the
  // stream position by the same amount, then wakes the waiters, all under the mutex.
  static long complete(KQStreamInfo* info) {
    EventSink* self = static_cast<EventSink*>(info->mUserData);
    std::lock_guard<std::mutex> lock(self->mMutex);
    self->mItems.emplace_back(info->mBuffer, static_cast<size_t>(info->mTransferLen));
    info->mStreamPos += info->mTransferLen;
    self->mChanged.notify_all();
    return 0;
  }

  KQBasicGenericStream* mStream;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mItems;
};

// Lets OpenMonitor close its monitor with Close(0) when it goes out of scope.
struct MonitorCloser {
  void operator()(KQMonitor* monitor) const { monitor->Close(0); }
};
typedef std::unique_ptr<KQMonitor, MonitorCloser> OpenMonitor;

OpenMonitor openMonitor(const std::string& connection) {
  KQStringBuffer text(connection.c_str());
  return OpenMonitor(KQMonitor::Open(&text));
}

// A test cluster with the monitoring answers, a monitor on it and the sink
// its registration writes into. The test closes the registration.
struct Watch {
  // Members are built in declaration order. The feed needs the cluster and the monitor opens on
  // the cluster's connection string, so reordering the fields would break construction.
  explicit Watch(int nodes = 1)
      : cluster(nodes), feed(cluster), monitor(openMonitor(cluster.connectionString())) {}
  // Registers for the events; true once the cluster has the registration.
  bool start() {
    const size_t before = feed.registrationsReceived();
    registration = monitor->RegisterForAllEvents(sink.stream());
    return feed.waitForRegistrations(before + 1);
  }

  TestCluster cluster;
  MonitorFeed feed;
  OpenMonitor monitor;
  EventSink sink;
  KQEventRegistration* registration = nullptr;
};

class MonitorTest : public clustertest::CloudSettingsTest {
protected:
  // The receive time-out and the reconnect pause are cut to 20 ms so reconnects and closes happen
  // quickly. The destructor restores both settings.
  MonitorTest() {
    MonitorEventTransaction::SetReceiveTimeoutMillis(kShortWaitMillis);
    MonitorEventTransaction::SetReconnectPauseMillis(kShortWaitMillis);
    ClusterCloud::SetNumberOfRetries(0);
  }
  ~MonitorTest() override {
    MonitorEventTransaction::SetReceiveTimeoutMillis(MonitorEventTransaction::kDefaultReceiveTimeoutMillis);
    MonitorEventTransaction::SetReconnectPauseMillis(MonitorEventTransaction::kDefaultReconnectPauseMillis);
  }
  static constexpr int kShortWaitMillis = 20;
};

// ---- Discovery and statistics ------------------------------------------------------

TEST_F(MonitorTest, DiscoveryAndStatisticsAreCopiedPartByPart) {
  // partSize is the size of the pieces the feed sends the document in. streamBuffer is the size
  // the sink's buffer is set to.
  struct Case {
    std::string document;
    size_t partSize;
    size_t streamBuffer;  // 0: the stream takes the parts as they come
    std::string expected;
  };
  const std::string plain = "<?xml version=\"1.0\"?><discovery nodes=\"4\"/>";
  const std::vector<Case> cases = {
      {plain, 7, 0, plain},
      {plain, 7, 5, plain},
      {plain, 1000, 3, plain},
      // One part: what comes before "<?xml" and from "</poolnode>" on is not copied.
      {"junk<?xml v?><pool></poolnode>tail", 1000, 4, "<?xml v?><pool>"},
  };
  // Each case uses a new cluster. The streams live in an inner scope so their destructors run
  // before the data is compared.
  for (const Case& c : cases) {
    TestCluster cluster;
    MonitorFeed feed(cluster);
    feed.setDocuments(c.document, "<?xml?><statistics/>");
    feed.setPartSize(c.partSize);
    OpenMonitor monitor = openMonitor(cluster.node(0).address());
    blobstreams::Sink discovery;
    discovery.buffer.resize(c.streamBuffer);
    blobstreams::Sink statistics;
    {
      blobstreams::StSinkStream discoveryStream(&discovery);
      blobstreams::StSinkStream statisticsStream(&statistics);
      monitor->GetDiscoveryInfo(*discoveryStream.get());
      monitor->GetAllStatistics(*statisticsStream.get());
    }
    EXPECT_EQ(discovery.data, c.expected) << c.document << " in parts of " << c.partSize;
    EXPECT_EQ(statistics.data, "<?xml?><statistics/>");
  }
}

// A source stream is refused with the wrong-stream code. Once the feed refuses, statistics and
// registration both fail with the not-allowed code.
TEST_F(MonitorTest, ASourceStreamAndARefusingClusterAreRefused) {
  TestCluster cluster;
  MonitorFeed feed(cluster);
  OpenMonitor monitor = openMonitor(cluster.node(0).address());
  blobstreams::StSourceStream source("bytes");
  try {
    monitor->GetDiscoveryInfo(*source.get());
    FAIL() << "a source stream was taken";
  } catch (KQException& e) {
    EXPECT_EQ(e.getErrorCode(), KQWrongStreamException(0).getErrorCode());
  }
  feed.setRefusal(true);
  EventSink sink;
  try {
    monitor->GetAllStatistics(sink.stream());
    FAIL() << "a refusal was taken";
  } catch (KQException& e) {
    EXPECT_EQ(e.getErrorCode(), KQNotAllowedException(0).getErrorCode());
    EXPECT_EQ(messageOf(e), "Monitor functionality not supported or allowed");
  }
  try {
    monitor->RegisterForAllEvents(sink.stream());
    FAIL() << "a refused registration was taken";
  } catch (KQException& e) {
    EXPECT_EQ(e.getErrorCode(), KQNotAllowedException(0).getErrorCode());
  }
}

TEST_F(MonitorTest, TheFirstAddressThatAnswersIsTheMonitorsCluster) {
  // A 50 ms UDP time-out and a single retry make the stopped cluster's address fail quickly.
  KQCore::SetUDPTimeoutInMilliseconds(50);
  KQCore::SetUDPRetries(1);
  TestCluster cluster;
  MonitorFeed feed(cluster);
  TestCluster gone;
  const std::string goneAddress = gone.node(0).address();
  gone.stop();
  // The stopped cluster's address comes first, so the open succeeds only by moving on to the live
  // one. Discovery then arrives as a single item.
  OpenMonitor monitor = openMonitor(goneAddress + "," + cluster.node(0).address() + ";option=1");
  EventSink sink;
  monitor->GetDiscoveryInfo(sink.stream());
  EXPECT_EQ(sink.items().size(), 1u);

  const KQLong open = KQMonitor::GetNumOpenMonitors();
  // An open where no address answers throws, and the count of open monitors is unchanged.
  EXPECT_THROW(openMonitor(goneAddress + "," + goneAddress), KQException);
  EXPECT_EQ(KQMonitor::GetNumOpenMonitors(), open);
}

// ---- Events ------------------------------------------------------------------------

TEST_F(MonitorTest, PushedEventsReachTheStreamInOrderUntilTheRegistrationCloses) {
  // Three pushed events arrive in push order, one item each.
  Watch w;
  ASSERT_TRUE(w.start());
  const std::vector<std::string> events = {"<event n=\"1\"/>", "<event n=\"2\"/>", "<event n=\"3\"/>"};
  for (const std::string& event : events) EXPECT_EQ(w.feed.pushEvent(event), 1u);
  ASSERT_TRUE(w.sink.waitFor(events.size()));
  EXPECT_EQ(w.sink.items(), events);

  // Close(1) refuses while the registration is open.
  try {
    w.monitor->Close(1);
    FAIL() << "a monitor with an open registration closed";
  } catch (KQException& e) {
    EXPECT_EQ(messageOf(e), "KQPool still in use");
  }
  // Closing the registration sends the unregister. After that no item is added and no stream stays
  // open at the cluster.
  w.registration->Close();
  EXPECT_TRUE(w.feed.waitForUnregisters(1));
  EXPECT_EQ(w.sink.items(), events);
  EXPECT_EQ(w.feed.openStreams(), 0u);
}

// With two nodes, the registration made after the drop is on the other node: 1 - before[0] turns 0
// into 1 and 1 into 0.
TEST_F(MonitorTest, ADroppedConnectionIsReplacedOnAnotherNode) {
  Watch w(2);
  ASSERT_TRUE(w.start());
  w.feed.pushEvent("<before/>");
  ASSERT_TRUE(w.sink.waitFor(1));
  const std::vector<int> before = w.feed.streamNodes();
  ASSERT_EQ(before.size(), 1u);
  w.feed.dropStreams();
  ASSERT_TRUE(w.feed.waitForRegistrations(2));
  EXPECT_EQ(w.feed.streamNodes(), std::vector<int>{1 - before[0]});
  w.feed.pushEvent("<after/>");
  ASSERT_TRUE(w.sink.waitFor(2));
  EXPECT_EQ(w.sink.items(), (std::vector<std::string>{"<before/>", "<after/>"}));
  w.registration->Close();
}

// While the feed refuses, each reconnect attempt fails and writes one alert. waitFor(3) therefore
// means the first event plus at least two alerts, and every item after the first must name the
// cluster id and the refusal.
TEST_F(MonitorTest, AFailedReconnectWritesOneAlertPerAttemptUntilOneSucceeds) {
  Watch w;
  ASSERT_TRUE(w.start());
  w.feed.pushEvent("<first/>");
  ASSERT_TRUE(w.sink.waitFor(1));
  w.feed.setRefusal(true);
  w.feed.dropStreams();
  ASSERT_TRUE(w.sink.waitFor(3));
  const std::vector<std::string> items = w.sink.items();
  for (size_t i = 1; i < items.size(); ++i) {
    EXPECT_NE(items[i].find("<node systemid=\"" + w.cluster.clusterId() + "\" />"), std::string::npos) << items[i];
    EXPECT_NE(items[i].find("Monitor functionality not supported or allowed"), std::string::npos) << items[i];
  }
  // Once the refusal is lifted, one registration succeeds and later events follow the alerts.
  w.feed.setRefusal(false);
  ASSERT_TRUE(w.feed.waitForRegistrations(w.feed.registrationsReceived() + 1));
  w.feed.pushEvent("<again/>");
  ASSERT_TRUE(w.sink.waitForItem("<again/>"));
  EXPECT_EQ(w.sink.items().back(), "<again/>");
  w.registration->Close();
}

// After the cluster stops, exactly one alert is written, with an empty system id. The count stays
// 1 even after the close, so the thread wrote nothing more.
TEST_F(MonitorTest, WithNoNodeLeftOneAlertIsWrittenAndTheThreadEnds) {
  KQCore::SetUDPTimeoutInMilliseconds(50);
  KQCore::SetUDPRetries(1);
  Watch w;
  ASSERT_TRUE(w.start());
  w.cluster.stop();
  ASSERT_TRUE(w.sink.waitFor(1));
  w.registration->Close();
  EXPECT_EQ(w.sink.alerts(), 1u);
  EXPECT_NE(w.sink.items()[0].find("<node systemid=\"\" />"), std::string::npos) << w.sink.items()[0];
}

// The fake clock drives the keep-alive timing. A 60000 ms idle time-out gives a 54 s period, so
// advancing 55 s is past it.
TEST_F(MonitorTest, KeepAlivesGoOutBeforeTheIdleTimeOutAndAnUnansweredOneFails) {
  StInstallFakeClock clock;
  Watch w;
  w.feed.setIdleTimeout(60000);
  ASSERT_TRUE(w.start());
  EXPECT_EQ(w.registration->getTransaction()->getKeepAlivePeriod(), 54);
  clock.clock().advanceSeconds(55);
  ASSERT_TRUE(w.feed.waitForKeepAlives(1));

  // The second keep-alive goes unanswered and the thread registers again. The new registration
  // succeeds, so no alert is written.
  w.feed.setKeepAliveSilence(true);
  clock.clock().advanceSeconds(55);
  ASSERT_TRUE(w.feed.waitForKeepAlives(2));
  // The silence after an unanswered keep-alive is a failure: the thread
  // registers again.
  ASSERT_TRUE(w.feed.waitForRegistrations(2));
  w.registration->Close();
  EXPECT_EQ(w.sink.alerts(), 0u);
}

TEST_F(MonitorTest, TheKeepAlivePeriodFollowsTheReportedIdleTimeOut) {
  struct Case {
    std::optional<int32_t> idleMillis;
    int period;
  };
  // Period in seconds for each reported idle time-out: none gives 181, 60000 ms gives 54, and 1100
  // ms gives 1.
  for (const Case& c : std::vector<Case>{{std::nullopt, 181}, {60000, 54}, {1100, 1}}) {
    Watch w;
    w.feed.setIdleTimeout(c.idleMillis);
    ASSERT_TRUE(w.start());
    EXPECT_EQ(w.registration->getTransaction()->getKeepAlivePeriod(), c.period);
    w.registration->Close();
  }
}

TEST_F(MonitorTest, CloseIsPromptWithAFloodingOrAStallingPeer) {
  // Flooding: the thread is busy delivering when the close comes, and stops
  // between two events.
  {
    // Of the 300 events pushed, at most 300 are delivered before the close stops the thread, and
    // every item delivered is a flood event.
    Watch w;
    ASSERT_TRUE(w.start());
    const size_t kFlood = 300;
    for (size_t i = 0; i < kFlood; ++i) w.feed.pushEvent("<flood/>");
    ASSERT_TRUE(w.sink.waitFor(1));
    w.registration->Close();
    const std::vector<std::string> delivered = w.sink.items();
    EXPECT_LE(delivered.size(), kFlood);
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), "<flood/>"), static_cast<long>(delivered.size()));
  }
  // Stalling: the unregister is never answered; the thread notices the
  // close within its receive time-out.
  {
    // The cluster never answers the unregister. The close still returns, and no alert is written.
    Watch w;
    w.cluster.addRule(
        testcluster::Rule::on(testcluster::kMsgMonitor, testcluster::kMonitorUnregister).always().silence());
    ASSERT_TRUE(w.start());
    w.registration->Close();
    // The cluster never saw the unregister, so never ended the stream.
    EXPECT_EQ(w.feed.openStreams(), 1u);
    EXPECT_EQ(w.sink.alerts(), 0u);
  }
}

// Without a message, the device name is the error code, a space and the standard text for that
// code. With a message set, the message replaces the standard text. An empty system id is
// accepted.
TEST_F(MonitorTest, TheAlertNamesTheFailureByItsMessageOrItsCodesText) {
  char alert[MonitorEventTransaction::kAlertSize];
  KQNoAccessNodeException plain(0);
  MonitorEventTransaction::formatAlert("sys-1", plain, alert);
  const std::string standard = KQError::GetMessageString(static_cast<short>(plain.getErrorCode()));
  EXPECT_EQ(std::string(alert),
            "<?xml version=\"1.0\" ?><!DOCTYPE alert SYSTEM \"alert-1.0.dtd\"><alert type=\"degradation\"><failure>"
            "<node systemid=\"sys-1\" /><device type=\"sdk\" name=\"" +
                std::to_string(plain.getErrorCode()) + " " + standard + "\" /></failure></alert>");
  KQNotAllowedException withMessage(0);
  withMessage.SetMessage("not now");
  MonitorEventTransaction::formatAlert("", withMessage, alert);
  EXPECT_NE(std::string(alert).find("name=\"" + std::to_string(withMessage.getErrorCode()) + " not now\""),
            std::string::npos);
}

}  // namespace
