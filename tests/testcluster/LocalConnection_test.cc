// The in-process connection: its cluster answers on a thread of its own, a
// client that does not read holds that thread up without holding up its own
// sends for good, and a close ends a pause.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FramedPackets.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Recorder.h"
#include "testcluster/ServerConnection.h"

namespace testcluster {
namespace {

constexpr int32_t kEchoType = 2;

WirePacket echoRequest(const std::string& bytes) {
  return WirePacket{intField(kFieldMessageId, kMsgZad), intField(kFieldZadOpcode, kEchoType), bytesField(118, bytes)};
}

// Answers each request with its own bytes.
void installEcho(ClusterEngine& engine) {
  engine.handle(kMsgZad, kEchoType, [](Request& r) {
    return Reply::packet({intField(kFieldControl, 0), r.packet().fields().back()});
  });
}

TEST(LocalConnection, AClientThatSendsMoreThanTheInboxHoldsBeforeReadingGetsEveryAnswer) {
  ClusterEngine engine(ClusterConfig{});
  installEcho(engine);
  auto c = engine.connectLocal(0);
  // Answers fill the inbox past its limit while requests still wait to be
  // taken past theirs: a send waiting for the cluster would wait for good.
  constexpr size_t kRequests = 3 * (kMaxLocalInbox + kMaxLocalPending) / (1024 * 1024);
  std::vector<std::string> sent;
  for (size_t i = 0; i < kRequests; ++i) {
    sent.push_back(std::string(1024 * 1024, static_cast<char>('a' + i % 26)));
    c->send(echoRequest(sent.back()).framed());
  }
  const std::vector<WirePacket> answers = packetsIn(c->read());
  ASSERT_EQ(answers.size(), kRequests);
  for (size_t i = 0; i < kRequests; ++i) EXPECT_EQ(answers[i].getBytes(118), sent[i]) << i;
  EXPECT_FALSE(c->closedByCluster());
}

TEST(LocalConnection, AReadOfAGivenLengthWaitsForTheBytesThatAreComing) {
  ClusterEngine engine(ClusterConfig{});
  installEcho(engine);
  auto c = engine.connectLocal(0);
  const std::string answer = WirePacket{intField(kFieldControl, 0), bytesField(118, "pong")}.framed();
  c->send(echoRequest("pong").framed());
  char head[kFrameHeadSize];
  ASSERT_EQ(c->read(head, sizeof head), sizeof head);
  EXPECT_EQ(std::string(head, sizeof head), answer.substr(0, kFrameHeadSize));
  EXPECT_EQ(c->read(), answer.substr(kFrameHeadSize));
  EXPECT_EQ(c->read(head, sizeof head), 0u) << "all answered: nothing more comes";
}

TEST(LocalConnection, ACloseDuringAPauseEndsItAndIsRecorded) {
  auto clock = std::make_shared<ManualClock>();
  ClusterEngine engine(ClusterConfig{}, clock);
  installEcho(engine);
  engine.addRule(Rule::on(kMsgZad, kEchoType).delay(std::chrono::milliseconds(200)));
  auto c = engine.connectLocal(0);
  c->send(echoRequest("late").framed());
  ASSERT_TRUE(clock->waitForWaiters(1, std::chrono::milliseconds(5000)));
  c->close();
  EXPECT_EQ(clock->waiters(), 0u);
  const std::vector<RecordedClose> closes = engine.recorder().closes();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].midPacket);
  EXPECT_EQ(closes[0].packetsBefore, 1u);
}

}  // namespace
}  // namespace testcluster
