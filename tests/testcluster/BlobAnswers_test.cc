// The answers to exists, purge and delete, clip create, federation discovery
// and the profile clips, checked in process with the test cluster's own
// codec: what each answer carries, and that it follows the store and the
// engine's data.
#include "testcluster/BlobAnswers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testcluster/Answers.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"
#include "testcluster/ServerConnection.h"

namespace testcluster {
namespace {

// Every request carries the same transaction id, "host/3/TEST", which the answers are checked to
// echo. The extra fields follow the opcode in the order given.
WirePacket request(int32_t family, int32_t op, std::vector<WireField> fields) {
  WirePacket packet{intField(kFieldMessageId, family), textField(kFieldTransactionId, "host/3/TEST"),
                    intField(kFieldZadOpcode, op)};
  for (const WireField& field : fields) packet.add(field);
  return packet;
}

class BlobAnswersTest : public testing::Test {
protected:
  // Uses the default config and one local connection to node 0; the store starts empty for each
  // test.
  BlobAnswersTest() : engine(ClusterConfig{}) {
    installAnswers(engine);
    connection = engine.connectLocal(0);
  }
  // A decoding failure is non-fatal; the possibly empty packet is returned so the caller's checks
  // still run and report.
  WirePacket exchange(const WirePacket& packet) {
    connection->send(packet.framed());
    DecodeResult r = WirePacket::decodeFramed(connection->read());
    EXPECT_TRUE(r.ok) << r.error;
    return r.packet;
  }
  // 124 = 1 names the clip's descriptor, 0 a blob.
  int32_t count(int32_t op, const std::string& id, int32_t clipItself, std::vector<WireField> more = {}) {
    // The clip flag and the id are put in front of any extra fields. A nonzero control status is
    // reported but does not stop the test, and the returned count is then whatever the answer
    // holds.
    more.insert(more.begin(), {intField(kFieldClipItself, clipItself), textField(kFieldZadBlobId, id)});
    WirePacket answer = exchange(request(kMsgZad, op, more));
    EXPECT_EQ(answer.getInt(kFieldControl), 0);
    return answer.getInt(kFieldCount);
  }
  // Profile answers carry their status in a field of their own, not in kFieldControl.
  int32_t profileStatus(const WirePacket& answer) { return answer.getInt(kFieldProfileStatus); }

  ClusterEngine engine;
  std::unique_ptr<LocalConnection> connection;
};

// The clip is also entered in the clip index, so that its delete can be recorded there.
TEST_F(BlobAnswersTest, ExistsPurgeAndDeleteCountWhatTheStoreHolds) {
  const std::string blob = contentAddress("blob bytes", kBlobKind);
  const std::string clip = contentAddress("<descriptor/>", kClipKind);
  engine.store().put(ObjectKind::kBlob, blob, "blob bytes");
  engine.store().put(ObjectKind::kDescriptor, clip, "<descriptor/>");
  ClipRecord record;
  record.address = clip;
  record.created = 1000;
  engine.store().clips().put(record);

  // The steps share one store and depend on their order. The blob's purge removes it, so the next
  // exists gives 0 and a second purge counts 0. The clip's purge with a purge flag of 0 and a
  // reason still counts 1, after which the descriptor no longer exists, and repeating the purge
  // counts 0.
  struct Step {
    int32_t op;
    std::string id;
    int32_t clipItself;
    std::vector<WireField> more;
    int32_t expected;
  } steps[] = {
      {kZadExists, blob, 0, {}, 1},
      {kZadExists, blob + "1A2B", 0, {}, 1},  // an id with a discriminator finds its content address
      {kZadExists, blob, 1, {}, 0},           // no descriptor of that address
      {kZadExists, clip, 1, {}, 1},
      {kZadExists, "../" + blob, 0, {}, 0},
      {kZadPurge, blob, 0, {intField(kFieldPurge, 1)}, 1},
      {kZadExists, blob, 0, {}, 0},
      {kZadPurge, blob, 0, {intField(kFieldPurge, 1)}, 0},
      {kZadPurge, clip, 1, {intField(kFieldPurge, 0), textField(kFieldReason, "audit")}, 1},
      {kZadExists, clip, 1, {}, 0},
      {kZadPurge, clip, 1, {intField(kFieldPurge, 0)}, 0},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(count(step.op, step.id, step.clipItself, step.more), step.expected)
        << "op " << step.op << " of " << step.id << " (clip " << step.clipItself << ")";
  }
  // A purge that names no id counts 0 rather than failing.
  EXPECT_EQ(exchange(request(kMsgZad, kZadPurge, {})).getInt(kFieldCount), 0) << "a request that names nothing";
  ASSERT_TRUE(engine.store().clips().find(clip).has_value());
  // The deleted clip stays in the index with its delete time set.
  EXPECT_TRUE(engine.store().clips().find(clip)->deleted.has_value()) << "a delete is recorded in the index";
}

// A purge of a blob that a held or retained clip links is refused as that
// clip's delete would be, and the blob stays; released, and its retention
// over, the blob goes.
TEST_F(BlobAnswersTest, APurgeOfABlobThatAHeldOrRetainedClipLinksIsVetoed) {
  // The cluster time is fixed so that the 60 in the retention metadata can be passed exactly. The
  // last step moves the time by 60 × 1000 ms, which ends that retention, so the period is counted
  // in seconds.
  const int64_t start = 1700000000000;
  engine.setClusterTime(start);
  const std::string heldBlob = contentAddress("held bytes", kBlobKind);
  const std::string retainedBlob = contentAddress("retained bytes", kBlobKind);
  // Builds a descriptor whose single file links the blob through the md5 attribute holding the
  // blob's address, with optional metadata items before the contents.
  auto linking = [](const std::string& items, const std::string& blob) {
    return "<vcml><vclipdescription>" + items + "</vclipdescription><vclipcontents><file><vclipblob md5=\"" + blob +
           "\"/></file></vclipcontents></vcml>";
  };
  engine.store().put(ObjectKind::kBlob, heldBlob, "held bytes");
  engine.store().put(ObjectKind::kBlob, retainedBlob, "retained bytes");
  storeClip(engine, contentAddress("held clip", kClipKind), linking("", heldBlob));
  storeClip(engine, contentAddress("retained clip", kClipKind),
            linking("<meta name=\"retention.period\" value=\"60\"/>", retainedBlob));
  engine.store().clips().addHold(contentAddress("held clip", kClipKind), "court");

  // Each step's before() changes the engine's state first, and the purge is sent after it. The
  // first two steps are vetoed, with the hold and retention reasons respectively. Once the hold is
  // released or the retention has run out, the purge counts 1.
  struct Step {
    const char* what;
    std::function<void()> before;
    std::string blob;
    int32_t status;
    int32_t vetoReason;  // -1: none
    int32_t count;
  } steps[] = {
      {"held", [] {}, heldBlob, kVetoedStatus, kHoldVeto, 0},
      {"retained", [] {}, retainedBlob, kVetoedStatus, kRetentionVeto, 0},
      {"released", [&] { engine.store().clips().removeHold(contentAddress("held clip", kClipKind), "court"); },
       heldBlob, 0, -1, 1},
      {"retention over", [&] { engine.setClusterTime(start + 60 * 1000); }, retainedBlob, 0, -1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Read before the step runs. The blob must still be stored after a refused purge (count 0) and
    // must be gone after one that counts 1.
    const bool stored = engine.store().objects().contains(ObjectKind::kBlob, step.blob);
    step.before();
    WirePacket answer = exchange(
        request(kMsgZad, kZadPurge,
                {intField(kFieldClipItself, 0), textField(kFieldZadBlobId, step.blob), intField(kFieldPurge, 1)}));
    EXPECT_EQ(step.status, answer.getInt(kFieldControl));
    // An absent reason field maps to -1, the same sentinel used in vetoReason.
    EXPECT_EQ(step.vetoReason, answer.has(kFieldErrorReason) ? answer.getInt(kFieldErrorReason) : -1);
    EXPECT_EQ(step.count, answer.has(kFieldCount) ? answer.getInt(kFieldCount) : 0);
    EXPECT_EQ(stored && step.count == 0, engine.store().objects().contains(ObjectKind::kBlob, step.blob));
  }
}

TEST_F(BlobAnswersTest, AnswersCarryTheFederationDataTheEngineReports) {
  engine.setFederation(Federation{7, {}});
  // Even an exists of an unknown id carries the federation version, as the text "7".
  WirePacket answer = exchange(request(kMsgZad, kZadExists, {textField(kFieldZadBlobId, "nothing")}));
  EXPECT_EQ(answer.getText(kFieldFederationVersion), "7");
  EXPECT_EQ(answer.getInt(kFieldCount), 0);
}

// The earliest allowed create time is taken from the system clock in milliseconds before either
// request is sent.
TEST_F(BlobAnswersTest, AClipCreateHandsOutRoundTripDataCreateTimeAndAReferenceId) {
  const int64_t before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  WirePacket first = exchange(request(kMsgZad, kZadClipCreate, {}));
  WirePacket second = exchange(request(kMsgZad, kZadClipCreate, {}));

  EXPECT_EQ(first.getInt(kFieldControl), 0);
  EXPECT_EQ(first.getText(kFieldTransactionId), "host/3/TEST");
  const std::string reference = first.getText(kFieldReferenceId);
  // rfind with position 0 serves as a starts-with check on the reference id.
  EXPECT_EQ(reference.rfind("testcluster-0-clip-", 0), 0u) << reference;
  EXPECT_NE(second.getText(kFieldReferenceId), reference) << "each clip its own";
  // The round-trip data is a nested packet holding the reference id in field 1.
  EXPECT_EQ(first.getPacket(kFieldClipRoundTrip), (WirePacket{textField(1, reference)}));
  EXPECT_GE(std::stoll(first.getText(kFieldCreateTime)), before);
}

TEST_F(BlobAnswersTest, FederationDiscoveryNamesThisClusterFirstAndThenTheOtherMembers) {
  // Without a federation, the version is absent and the member list holds only this cluster's
  // host.
  WirePacket alone = exchange(request(kMsgZad, kZadFederationDiscovery, {}));
  EXPECT_FALSE(alone.has(kFieldFederationVersion));
  EXPECT_EQ(alone.getTextArray(kFieldFederationMembers), (std::vector<std::string>{"127.0.0.1"}));

  // This cluster is also named among the members, yet the expected list has it only once, first,
  // followed by the other member's address list as a single entry.
  engine.setFederation(Federation{3, {{"testcluster-0", "127.0.0.1"}, {"other", "127.0.4.1:3218,127.0.4.2:3218"}}});
  WirePacket member = exchange(request(kMsgZad, kZadFederationDiscovery, {}));
  EXPECT_EQ(member.getText(kFieldFederationVersion), "3");
  EXPECT_EQ(member.getTextArray(kFieldFederationMembers),
            (std::vector<std::string>{"127.0.0.1", "127.0.4.1:3218,127.0.4.2:3218"}));
}

// The engine's clip for "alice" belongs to another profile and is not visible on this connection.
// A set with no new id is a bad parameter. A set whose previous id differs from the one kept is
// not written. An empty previous id is accepted when nothing is kept. The replacement names a as
// the previous id, and through all of this alice's clip is never touched.
TEST_F(BlobAnswersTest, ProfileClipsAreKeptPerProfileWithTheStatusesOfTheFamily) {
  const std::string a = contentAddress("a", kClipKind);
  const std::string b = contentAddress("b", kClipKind);
  engine.setProfileClip("alice", "alices-clip");
  auto get = [&] { return exchange(request(kMsgAppProfile, kProfileGetClip, {})); };
  auto set = [&](std::vector<WireField> fields) { return exchange(request(kMsgAppProfile, kProfileSetClip, fields)); };

  EXPECT_EQ(profileStatus(get()), kProfileClipNotFound) << "another profile's clip is not this one's";
  EXPECT_EQ(profileStatus(set({textField(kFieldProfilePreviousClipId, "")})), kProfileBadParameter);
  EXPECT_EQ(profileStatus(set({textField(kFieldProfileClipId, a), textField(kFieldProfilePreviousClipId, b)})),
            kProfileClipNotWritten)
      << "the previous id must be the kept one";
  EXPECT_EQ(profileStatus(set({textField(kFieldProfileClipId, a), textField(kFieldProfilePreviousClipId, "")})), 0);
  WirePacket kept = get();
  EXPECT_EQ(profileStatus(kept), 0);
  EXPECT_EQ(kept.getText(kFieldProfileClipId), a);
  EXPECT_EQ(profileStatus(set({textField(kFieldProfileClipId, b), textField(kFieldProfilePreviousClipId, a)})), 0);
  EXPECT_EQ(get().getText(kFieldProfileClipId), b);
  EXPECT_EQ(engine.profileClip("alice"), "alices-clip");
}

// The connection has not authenticated, so the profile family refuses in its own status field.
TEST_F(BlobAnswersTest, AnUnauthenticatedProfileRequestIsNotAllowedInTheFamilysOwnStatus) {
  ClusterReport report = engine.report();
  report.requireAuthentication = true;
  engine.setReport(report);
  EXPECT_EQ(profileStatus(exchange(request(kMsgAppProfile, kProfileGetClip, {}))), kProfileNotAllowed);
}

// Each rule matches a family and opcode and is used up after one answer. With a cluster id, only
// that id is sent. With an empty id, only the addresses are sent.
TEST_F(BlobAnswersTest, ARedirectRuleNamesTheClusterOrElseTheAddresses) {
  engine.addRule(Rule::on(kMsgZad, kZadClipCreate).answer(redirectAnswer({"cluster-9", "127.0.9.1:3218"})));
  engine.addRule(Rule::on(kMsgZad, kZadExport).answer(redirectAnswer({"", "127.0.9.1:3218"})));

  WirePacket byId = exchange(request(kMsgZad, kZadClipCreate, {}));
  EXPECT_EQ(byId.getInt(kFieldControl), 0);
  EXPECT_EQ(byId.getText(kFieldTransactionId), "host/3/TEST");
  EXPECT_EQ(byId.getText(kFieldRedirectClusterId), "cluster-9");
  EXPECT_FALSE(byId.has(kFieldRedirectAddresses));
  WirePacket byAddress = exchange(request(kMsgZad, kZadExport, {}));
  EXPECT_EQ(byAddress.getText(kFieldRedirectAddresses), "127.0.9.1:3218");
  EXPECT_FALSE(byAddress.has(kFieldRedirectClusterId));
  EXPECT_FALSE(exchange(request(kMsgZad, kZadClipCreate, {})).has(kFieldRedirectClusterId)) << "the rule is used up";
}

// The status given as the redirect's third value becomes the answer's control status, and the
// redirect still carries the cluster id.
TEST_F(BlobAnswersTest, ARedirectingAcknowledgementCarriesItsOwnStatus) {
  engine.addRule(Rule::on(kMsgZad, kZadExport).answer(redirectAnswer({"cluster-9", "", kExportNotStoredStatus})));
  WirePacket ack = exchange(request(kMsgZad, kZadExport, {}));
  EXPECT_EQ(ack.getInt(kFieldControl), kExportNotStoredStatus);
  EXPECT_EQ(ack.getText(kFieldRedirectClusterId), "cluster-9");
}

}  // namespace
}  // namespace testcluster
