// The in-process connection: a small request is answered on the client's
// thread and the rest on a worker of the cluster's pool, a client that does
// not read holds that worker up without holding up its own sends for good, a
// close ends a pause without waiting for the cluster, and connections one
// after the other share one worker.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "FramedPackets.h"
#include "ThreadWaits.h"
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
  // Recorded once the cluster's work on the connection has ended.
  ASSERT_TRUE(engine.recorder().waitForCloses(1, testsupport::kHangLimit));
  EXPECT_EQ(clock->waiters(), 0u);
  const std::vector<RecordedClose> closes = engine.recorder().closes();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].midPacket);
  EXPECT_EQ(closes[0].packetsBefore, 1u);
}

constexpr size_t kLocalExchanges = 20;

struct LocalSequenceCase {
  const char* name;
  bool greeting;     // the node greets every connection
  bool readsLength;  // the client reads the answer's length only, as a socket's client does
  size_t workers;    // workers started in all
};

TEST(LocalConnection, SmallExchangesOneAfterTheOtherStartNoThreadAfterTheFirst) {
  const LocalSequenceCase cases[] = {
      // Answered on the client's thread.
      {"reads until the cluster is idle", false, false, 0},
      {"reads the answer's length", false, true, 0},
      // The greeting is sent by a worker.
      {"greeted, reads the answer's length", true, true, 1},
  };
  for (const LocalSequenceCase& row : cases) {
    SCOPED_TRACE(row.name);
    ClusterEngine engine(ClusterConfig{});
    installEcho(engine);
    const std::string greeting = WirePacket{intField(kFieldControl, 0)}.framed();
    if (row.greeting) engine.onConnect(0, Reply::packet(WirePacket{intField(kFieldControl, 0)}));
    const std::string answer = WirePacket{intField(kFieldControl, 0), bytesField(118, "small")}.framed();
    for (size_t i = 0; i < kLocalExchanges; ++i) {
      auto c = engine.connectLocal(0);
      c->send(echoRequest("small").framed());
      const std::string expected = row.greeting ? greeting + answer : answer;
      ASSERT_EQ(row.readsLength ? c->read(expected.size()) : c->read(), expected);
      c->close();
      // The close is recorded once the cluster's work on the connection has
      // ended: its worker is free for the next one.
      ASSERT_TRUE(engine.recorder().waitForCloses(i + 1, testsupport::kHangLimit));
    }
    EXPECT_EQ(engine.workerThreadsStarted(), row.workers);
  }
}

// Who answers: the client's thread a small request with an answer made at
// once; a worker an answer with a pause or made piece by piece, input too
// large to answer in passing, and input that goes on without an answer past
// that (as a blob's data, whose work then runs beside the client's). Every
// answer arrives, in order, whoever made it.
TEST(LocalConnection, TheClientsThreadAnswersSmallRequestsAndAWorkerTheRest) {
  constexpr int32_t kSilentType = 3;
  constexpr int32_t kPausedType = 4;
  constexpr int32_t kPiecewiseType = 5;
  const WirePacket answer{intField(kFieldControl, 0), bytesField(118, "small")};
  struct Case {
    const char* name;
    std::vector<WirePacket> requests;
    std::string expected;
    size_t workers;
  };
  const std::string large(128 * 1024, 'x');
  const auto silent = [](const std::string& bytes) {
    return WirePacket{intField(kFieldMessageId, kMsgZad), intField(kFieldZadOpcode, kSilentType), bytesField(118, bytes)};
  };
  const Case cases[] = {
      {"a small request", {echoRequest("small")}, answer.framed(), 0},
      {"an answer after a pause", {WirePacket{intField(kFieldMessageId, kMsgZad), intField(kFieldZadOpcode, kPausedType)}},
       answer.framed(), 1},
      {"an answer made piece by piece",
       {WirePacket{intField(kFieldMessageId, kMsgZad), intField(kFieldZadOpcode, kPiecewiseType)}},
       answer.framed() + answer.framed(), 1},
      {"a large request", {echoRequest(large)}, WirePacket{intField(kFieldControl, 0), bytesField(118, large)}.framed(), 1},
      {"a small request after one without an answer", {silent("head"), echoRequest("small")}, answer.framed(), 0},
      {"input without an answer past what is answered in passing",
       {silent(std::string(40 * 1024, 'd')), silent(std::string(40 * 1024, 'd')), echoRequest("small")},
       answer.framed(), 1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ClusterEngine engine(ClusterConfig{});
    installEcho(engine);
    engine.handle(kMsgZad, kSilentType, [](Request&) { return Reply::none(); });
    engine.handle(kMsgZad, kPausedType,
                  [answer](Request&) { return Reply::delay(std::chrono::milliseconds(0)).then(Reply::packet(answer)); });
    engine.handle(kMsgZad, kPiecewiseType, [answer](Request&) {
      return Reply::packet(answer).then(Reply::more([answer] { return Reply::packet(answer); }));
    });
    auto c = engine.connectLocal(0);
    for (const WirePacket& request : row.requests) c->send(request.framed());
    EXPECT_EQ(c->read(), row.expected);
    c->close();
    ASSERT_TRUE(engine.recorder().waitForCloses(1, testsupport::kHangLimit));
    EXPECT_EQ(engine.workerThreadsStarted(), row.workers);
  }
}

TEST(LocalConnection, ACloseReturnsWhileTheClusterIsStillAtWorkAndIsRecordedWhenItEnds) {
  auto engine = std::make_shared<ClusterEngine>(ClusterConfig{});
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  // An answer made as it is sent, held by nothing a close could end: only
  // the test lets it go.
  engine->handle(kMsgZad, kEchoType, [entered, released](Request& r) {
    return Reply::more([entered, released, echoed = r.packet().fields().back()] {
      entered->set_value();
      released.wait();
      return Reply::packet({intField(kFieldControl, 0), echoed});
    });
  });
  std::shared_ptr<LocalConnection> c = engine->connectLocal(0);
  c->send(echoRequest("held").framed());
  entered->get_future().wait();
  EXPECT_TRUE(testsupport::finishesWithin(testsupport::kHangLimit, [c] { c->close(); }))
      << "the close waited for the cluster";
  EXPECT_TRUE(engine->recorder().closes().empty()) << "recorded before the cluster's work ended";
  release->set_value();
  ASSERT_TRUE(engine->recorder().waitForCloses(1, testsupport::kHangLimit));
  EXPECT_EQ(engine->recorder().closes()[0].packetsBefore, 1u);
}

}  // namespace
}  // namespace testcluster
