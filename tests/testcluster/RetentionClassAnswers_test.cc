// The retention-class answer, checked in process with the test cluster's own
// codec: the engine's classes in order, a few to a reply, the last reply
// marked.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FramedPackets.h"
#include "testcluster/Answers.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/ServerConnection.h"

namespace testcluster {
namespace {

// Sends one compliance request with opcode kRetentionClasses and transaction id "host/9/RC" over
// an in-process connection. It then splits whatever that read returned into packets, so the caller
// sees every reply to the one request.
std::vector<WirePacket> askForClasses(ClusterEngine& engine) {
  std::unique_ptr<LocalConnection> connection = engine.connectLocal(0);
  connection->send(WirePacket{intField(kFieldMessageId, kMsgCompliance), textField(kFieldTransactionId, "host/9/RC"),
                              intField(kFieldZadOpcode, kRetentionClasses)}
                       .framed());
  return packetsIn(connection->read());
}

// Classes go two to a reply. Five classes give a,b / c,d / e, while zero classes still give one
// reply with empty arrays, marked as the last. A period of -1 passes through unchanged.
TEST(RetentionClassAnswers, ClassesComeInOrderAFewToAReplyWithTheLastReplyMarked) {
  struct Case {
    std::vector<RetentionClass> classes;
    std::vector<std::vector<std::string>> namesPerReply;
  } cases[] = {
      {{}, {{}}},
      {{{"short", 60}}, {{"short"}}},
      {{{"a", 1}, {"b", 2}}, {{"a", "b"}}},
      {{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", -1}}, {{"a", "b"}, {"c", "d"}, {"e"}}},
  };
  for (const Case& c : cases) {
    ClusterConfig config;
    config.retentionClasses = c.classes;
    ClusterEngine engine(config);
    installAnswers(engine);

    const std::vector<WirePacket> replies = askForClasses(engine);
    ASSERT_EQ(replies.size(), c.namesPerReply.size()) << c.classes.size() << " classes";
    size_t next = 0;
    for (size_t i = 0; i < replies.size(); ++i) {
      const WirePacket& reply = replies[i];
      EXPECT_EQ(reply.getText(kFieldTransactionId), "host/9/RC");
      // Only the last reply carries kRetentionClassesEnd in the control field; earlier replies
      // carry 0.
      EXPECT_EQ(reply.getInt(kFieldControl), i + 1 == replies.size() ? kRetentionClassesEnd : 0) << "reply " << i;
      EXPECT_EQ(reply.getTextArray(kFieldRetentionClassNames), c.namesPerReply[i]) << "reply " << i;
      const std::vector<int64_t> periods = reply.getLongArray(kFieldRetentionClassPeriods);
      ASSERT_EQ(periods.size(), c.namesPerReply[i].size()) << "reply " << i;
      // `next` runs across replies, so periods are checked in the engine's overall order. In the
      // five-class case, reply 1 is compared with classes[2] and [3].
      for (int64_t period : periods) EXPECT_EQ(period, c.classes[next++].periodSeconds);
    }
  }
}

// setRetentionClasses after installAnswers replaces the empty configured list. The next ask
// answers the one class of 31536000 seconds.
TEST(RetentionClassAnswers, ClassesSetWhileTheClusterRunsAreAnsweredFromThenOn) {
  ClusterEngine engine(ClusterConfig{});
  installAnswers(engine);
  engine.setRetentionClasses({{"year", 31536000}});
  const std::vector<WirePacket> replies = askForClasses(engine);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].getTextArray(kFieldRetentionClassNames), (std::vector<std::string>{"year"}));
  EXPECT_EQ(replies[0].getLongArray(kFieldRetentionClassPeriods), (std::vector<int64_t>{31536000}));
}

}  // namespace
}  // namespace testcluster
