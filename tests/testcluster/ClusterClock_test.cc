// The cluster's clock: unset, answers are as they always were; set, every
// answer that reports the cluster's state carries it, and the clip index
// stamps and judges clips by it.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "ZadPackets.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/ClipChangeableItems.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"
#include "testcluster/QueryAnswers.h"
#include "testcluster/ServerConnection.h"

namespace testcluster {
namespace {

// A clip descriptor asking for 60 seconds of retention.
const char kRetainedMinute[] =
    "<vcml><vclipdescription><meta name=\"retention.period\" value=\"60\"/></vclipdescription><vclipcontents/></vcml>";
// The same minute in milliseconds, the unit the cluster clock counts in.
constexpr int64_t kMinuteMillis = 60 * 1000;

// Builds a request of one family with its opcode placed in that family's own opcode field. Any
// extra fields are appended after the header fields.
WirePacket clockRequest(int32_t family, int16_t opcodeField, int32_t op, std::vector<WireField> fields = {}) {
  WirePacket packet{intField(kFieldMessageId, family), textField(kFieldTransactionId, "host/4/CLOCK"), intField(333, 1),
                    intField(opcodeField, op)};
  for (const WireField& field : fields) packet.add(field);
  return packet;
}

// Each test gets a fresh engine with the cluster's answers installed and one in-process connection
// to node 0.
class ClusterClockTest : public testing::Test {
protected:
  ClusterClockTest() : engine(ClusterConfig{}) {
    installAnswers(engine);
    // Every send in a test goes over this one connection, so the session state carries from
    // request to request.
    connection = engine.connectLocal(0);
  }
  // Writes all requests before reading once, so a multi-packet exchange such as an export comes
  // back as a single answer. Returns every packet in that answer.
  std::vector<WirePacket> send(const std::vector<WirePacket>& requests) {
    for (const WirePacket& request : requests) connection->send(request.framed());
    return packetsIn(connection->read());
  }
  // The acknowledgement of a clip stored with one changeable item.
  WirePacket storeClip(const std::string& descriptor) {
    // An export marked as a clip, with one changeable item, owner = ann.
    WirePacket request = exportRequest().add(intField(kFieldExportIsClip, 1));
    request.add(textArrayField(kFieldExportSetNames, {"owner"}));
    request.add(textArrayField(kFieldExportSetValues, {"ann"}));
    const int64_t size = static_cast<int64_t>(descriptor.size());
    // A data packet at offset 0, then the closing packet carrying the total size.
    std::vector<WirePacket> answers = send({request, dataPacket(0, descriptor), closingPacket(size)});
    // An export yields its reply and then its acknowledgement. The acknowledgement, the second
    // packet, holds the status and the stored address.
    EXPECT_EQ(answers.size(), 2u);
    return answers.at(1);
  }
  // A purge of the clip itself by its address. Only the first answer packet is returned.
  WirePacket deleteClip(const std::string& address) {
    return send({clockRequest(
                    kMsgZad, kFieldZadOpcode, kZadPurge,
                    {intField(kFieldClipItself, 1), textField(kFieldZadBlobId, address), intField(kFieldPurge, 0)})})
        .at(0);
  }

  // Declared before connection, so the connection is destroyed first while the engine it points
  // into still exists.
  ClusterEngine engine;
  std::unique_ptr<LocalConnection> connection;
};

TEST_F(ClusterClockTest, AnswersReportTheTimeOnlyWhileItIsSet) {
  // A query for every existing clip over the whole range.
  const std::string everyClip =
      "<querystring version=1.0> <criteria type=\"EXISTING\" rangestart=\"0\" rangestop=\"-1\"> </criteria>"
      "</querystring>";
  // Every answer of the exchange is looked at: an export's reply and its
  // acknowledgement, each result of a query and its end.
  struct Case {
    const char* name;
    std::vector<WirePacket> requests;
    // Before any time is set, only the probe answer carries the cluster time.
    bool timedWhileUnset;
  } cases[] = {
      {"pool information", {clockRequest(kMsgPoolClient, kFieldZadOpcode, kPoolInfoOpcode)}, false},
      {"exists", {clockRequest(kMsgZad, kFieldZadOpcode, kZadExists, {textField(kFieldZadBlobId, "none")})}, false},
      {"probe", {clockRequest(kMsgProbe, kFieldProbeOpcode, kProbeOpcode)}, true},
      {"export and its acknowledgement",
       {exportRequest().add(intField(kFieldExportIsClip, 1)), dataPacket(0, kRetainedMinute),
        closingPacket(static_cast<int64_t>(sizeof(kRetainedMinute) - 1))},
       false},
      {"query answer",
       {clockRequest(kMsgQuery, kFieldQueryOpcode, kQueryOpcode,
                     {longField(kFieldQueryStart, 0), longField(kFieldQueryStop, 0), textField(kFieldQueryText, everyClip)})},
       false},
  };
  // With the default config, the clock starts unset.
  EXPECT_FALSE(engine.clusterTimeMillis().has_value());
  for (const Case& c : cases) {
    const std::vector<WirePacket> answers = send(c.requests);
    ASSERT_FALSE(answers.empty()) << c.name;
    // Every packet is checked, not just the first, so an export's acknowledgement and a query's
    // end count too.
    for (const WirePacket& answer : answers) EXPECT_EQ(answer.has(kFieldClusterTime), c.timedWhileUnset) << c.name;
  }
  // Clip creation is checked on its own because it reports the time as create-time text, not in
  // the cluster-time field.
  const WirePacket clipCreate = clockRequest(kMsgZad, kFieldZadOpcode, kZadClipCreate);
  // First round: set -5000 and advance by 0. Second round: advance a further 1500 from there,
  // giving -3500. Negative times are accepted.
  for (const int64_t moved : {int64_t{0}, int64_t{1500}}) {
    if (moved == 0) engine.setClusterTime(-5000);
    engine.advanceClusterTime(moved);
    for (const Case& c : cases) {
      const std::vector<WirePacket> answers = send(c.requests);
      // A single request needs at least one answer. The export's three packets need at least two:
      // its reply and its acknowledgement.
      ASSERT_GE(answers.size(), c.requests.size() == 1 ? 1u : 2u) << c.name;
      for (const WirePacket& answer : answers) {
        // An answer without the field yields 0, which equals neither -5000 nor -3500, so a missing
        // field fails.
        EXPECT_EQ(answer.has(kFieldClusterTime) ? answer.getLong(kFieldClusterTime) : 0, -5000 + moved) << c.name;
      }
    }
    // The create time is the clock as decimal text.
    EXPECT_EQ(send({clipCreate}).at(0).getText(kFieldCreateTime), std::to_string(-5000 + moved));
  }
  engine.setClusterTime(std::numeric_limits<int64_t>::max() - 1);
  // max-1 plus 2 would pass the int64 range, so the move throws.
  EXPECT_THROW(engine.advanceClusterTime(2), std::out_of_range);
  EXPECT_EQ(engine.clusterTimeMillis(), std::optional<int64_t>(std::numeric_limits<int64_t>::max() - 1))
      << "a move out of range leaves the clock where it was";
  // A report's time in the config, with nothing set afterwards.
  ClusterConfig reported;
  reported.report.clusterTimeMillis = 1234;
  EXPECT_EQ(ClusterEngine(reported).clusterTimeMillis(), std::optional<int64_t>(1234))
      << "a report's time is where the clock starts";
}

TEST_F(ClusterClockTest, TheIndexStampsAndJudgesClipsByTheSetTime) {
  const int64_t start = 1000000;
  // Set before storing, so the clip's created stamp is exactly start.
  engine.setClusterTime(start);
  const WirePacket ack = storeClip(kRetainedMinute);
  ASSERT_EQ(ack.getInt(kFieldControl), kExportStoredStatus);
  const std::string address = ack.getText(kFieldZadBlobId);
  const std::optional<ClipRecord> stored = engine.store().clips().find(address);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->created, start);
  // A changeable item's stamp is kept as an attribute named prefix + item name + suffix. Its value
  // is the clock at store time, as decimal text.
  EXPECT_EQ(stored->attributes.at(std::string(kChangeableAttributePrefix) + "owner" + kStampSuffix),
            std::to_string(start));

  // One millisecond short of the minute: the clip is still retained.
  engine.advanceClusterTime(kMinuteMillis - 1);
  const WirePacket refused = deleteClip(address);
  EXPECT_EQ(refused.getInt(kFieldControl), kVetoedStatus);
  EXPECT_EQ(refused.getInt(kFieldErrorReason), kRetentionVeto);
  // At exactly start + 60000 the retention has ended, so the end instant itself allows the delete.
  engine.advanceClusterTime(1);
  EXPECT_EQ(deleteClip(address).getInt(kFieldControl), 0) << "retention ends by the cluster's clock";
  // The deletion is stamped with the clock too, so the stamp is start + 60000.
  EXPECT_EQ(engine.store().clips().find(address)->deleted, std::optional<int64_t>(start + kMinuteMillis));
}

// A retention whose end lies past the largest time the cluster can hold
// never ends.
TEST_F(ClusterClockTest, ARetentionEndingBeyondTheClocksRangeNeverEnds) {
  struct Case {
    const char* name;
    int64_t clock;
    // The period goes into the descriptor as text, so it is kept as text.
    const char* seconds;
  } cases[] = {
      {"the period in milliseconds is out of range", 0, "9223372036854775807"},
      {"the end is out of range", std::numeric_limits<int64_t>::max() - 1000, "60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first case 9223372036854775807 seconds times 1000 overflows int64. In the second,
    // max-1000 plus 60000 ms does.
    engine.setClusterTime(c.clock);
    const WirePacket ack = storeClip(std::string("<vcml><vclipdescription><meta name=\"retention.period\" value=\"") +
                                     c.seconds + "\"/></vclipdescription><vclipcontents/></vcml>");
    // Storing still succeeds; only the retention's end is out of range.
    ASSERT_EQ(ack.getInt(kFieldControl), kExportStoredStatus);
    const WirePacket refused = deleteClip(ack.getText(kFieldZadBlobId));
    EXPECT_EQ(refused.getInt(kFieldControl), kVetoedStatus);
    EXPECT_EQ(refused.getInt(kFieldErrorReason, 0), kRetentionVeto);
  }
}

}  // namespace
}  // namespace testcluster
