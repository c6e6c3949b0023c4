// The TCP service packet families (pool information, query, monitor,
// profile clip, compliance) against the test cluster: the bytes of each
// request as a node records them, and scripted replies read back through each
// reply class.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppProfilePacket.h"
#include "ClusterClientSupport.h"
#include "CompliancePacket.h"
#include "KQAddressArray.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQStringBuffer.h"
#include "MonitorPacket.h"
#include "PoolClientPacket.h"
#include "QueryPacket.h"
#include "StMalloc.h"
#include "testcluster/TestCluster.h"

using namespace testcluster;

namespace {

const char kServiceTransactionId[] = "client-host/17/TEST";
const char kStreamId[] = "stream-7";
// Clip ids: 27 characters with the clip kind 'e' at position 13.
const char kNewClip[] = "0123456789ABCeEFGHIJKLMNOPQ";
const char kPreviousClip[] = "QPONMLKJIHGFEeCBA9876543210";
const char kDiscoveryParameters[] =
    "<parameter name=\"module\" value=\"ZedozoViruvad\"/>"
    "<parameter name=\"command\" value=\"getmonitoringdiscovery\"/>";
const char kStatisticsParameters[] =
    "<parameter name=\"module\" value=\"ZedozoViruvad\"/>"
    "<parameter name=\"command\" value=\"getmonitoringstatistics\"/>";

// gethostname gets one byte less than the zeroed buffer, so the name stays NUL-terminated even
// when it is cut short. The result must equal what each request writes into field 4, since the
// recorded packets are compared against it.
std::string serviceHostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// The fields every request starts with, the transaction id included when given.
std::vector<WireField> commonFields(bool withTransactionId) {
  // The packet comparison goes by field order. So the host name comes first, then the transaction
  // id in field 5 only when asked for, then the three integer fields that every request case
  // shares.
  std::vector<WireField> fields{textField(4, serviceHostName())};
  if (withTransactionId) fields.push_back(textField(5, kServiceTransactionId));
  fields.push_back(intField(0, 3));
  fields.push_back(intField(123, 0x40003));
  fields.push_back(intField(301, 0x10003));
  return fields;
}

// Builds the whole expected packet: the shared fields, then the case's own fields. For the pool
// case that gives host, id, the three shared integers, then 333, 3 and 101.
WirePacket expectedRequest(bool withTransactionId, std::vector<WireField> familyFields) {
  std::vector<WireField> fields = commonFields(withTransactionId);
  fields.insert(fields.end(), familyFields.begin(), familyFields.end());
  return WirePacket(fields);
}

// One request to check. build receives the test's transaction id and may ignore it, as the
// "without id" case does by passing nullptr. withTransactionId says whether field 5 must appear in
// the recording.
struct RequestCase {
  const char* name;
  std::function<NetworkPacket*(const KQStringBuffer* id)> build;
  bool withTransactionId;
  std::vector<WireField> familyFields;  // in the order they must arrive
};

}  // namespace

// Every case is sent on one connection before any is checked. cluster.packet(i) is then matched to
// cases[i], so this relies on the node recording packets in the order they were sent.
TEST(ServicePacketsTest, EachRequestArrivesWithItsFieldsInOrder) {
  const KQStringBuffer stream(kStreamId);
  const KQStringBuffer query("retention.class == 'x'");
  // An empty query text leaves out field 112 just as a null one does, which is what the "query
  // with empty text" and "query without text" cases expect.
  const KQStringBuffer emptyQuery("");
  const KQClipGuid newClip(kNewClip);
  const KQClipGuid previousClip(kPreviousClip);
  // MonitorInfoRequest kind 0 gives the discovery parameter text and kind 1 the statistics text.
  // The events request puts an empty field 106 before field 107, while the info requests send 107
  // first.
  const std::vector<RequestCase> cases = {
      {"pool information",
       [](const KQStringBuffer* id) { return new ZADGetPoolInfoRequest(id); },
       true,
       {intField(333, 1), intField(3, 31), intField(101, 5)}},
      {"pool information without id",
       [](const KQStringBuffer*) { return new ZADGetPoolInfoRequest(nullptr); },
       false,
       {intField(333, 1), intField(3, 31), intField(101, 5)}},
      {"query with text",
       [&](const KQStringBuffer* id) { return new ZADQueryRequest(id, 1000, 0x123456789ALL, &query); },
       true,
       {intField(3, 48), intField(108, 1), intField(113, 0), intField(101, 1), longField(103, 1000),
        longField(104, 0x123456789ALL), textField(112, "retention.class == 'x'")}},
      {"query with empty text",
       [&](const KQStringBuffer* id) { return new ZADQueryRequest(id, -5, 7, &emptyQuery); },
       true,
       {intField(3, 48), intField(108, 1), intField(113, 0), intField(101, 1), longField(103, -5), longField(104, 7)}},
      {"query without text",
       [](const KQStringBuffer* id) { return new ZADQueryRequest(id, 0, 0, nullptr); },
       true,
       {intField(3, 48), intField(108, 1), intField(113, 0), intField(101, 1), longField(103, 0), longField(104, 0)}},
      {"monitor open",
       [](const KQStringBuffer* id) { return new MonitorOpenRequest(id); },
       true,
       {intField(3, 40), intField(116, 2), intField(105, 0), textField(111, "monitor")}},
      {"monitor discovery",
       [&](const KQStringBuffer* id) { return new MonitorInfoRequest(id, stream, 0); },
       true,
       {intField(3, 40), intField(116, 2), intField(105, 6), textField(102, kStreamId), textField(104, ""),
        intField(107, 2), textField(106, kDiscoveryParameters)}},
      {"monitor statistics",
       [&](const KQStringBuffer* id) { return new MonitorInfoRequest(id, stream, 1); },
       true,
       {intField(3, 40), intField(116, 2), intField(105, 6), textField(102, kStreamId), textField(104, ""),
        intField(107, 2), textField(106, kStatisticsParameters)}},
      {"monitor events",
       [&](const KQStringBuffer* id) { return new MonitorEventRequest(id, stream); },
       true,
       {intField(3, 40), intField(116, 2), intField(105, 6), textField(102, kStreamId), textField(104, ""),
        textField(106, ""), intField(107, 8)}},
      {"monitor unregister",
       [&](const KQStringBuffer* id) { return new MonitorUnregister(id, stream); },
       true,
       {intField(3, 40), intField(116, 2), intField(105, 7), textField(102, kStreamId)}},
      {"monitor keep alive",
       [](const KQStringBuffer* id) { return new MonitorKeepAlive(id); },
       true,
       {intField(3, 40), intField(116, 2), intField(105, 21)}},
      {"set profile clip",
       [&](const KQStringBuffer* id) { return new AppProfileSetClipRequest(newClip, previousClip, id, 1); },
       true,
       {intField(3, 62), intField(102, 1), intField(101, 0), textField(103, kNewClip), textField(104, kPreviousClip)}},
      {"get profile clip",
       [](const KQStringBuffer* id) { return new AppProfileGetClipRequest(id); },
       true,
       {intField(3, 62), intField(102, 1), intField(101, 1)}},
      {"retention classes",
       [](const KQStringBuffer* id) { return new ComplianceGetRetentionClassesRequest(id); },
       true,
       {intField(3, 58), intField(108, 1), intField(101, 10)}},
  };

  // A fresh cluster, so the recorded packet indices start at 0 with this test's first request.
  TestCluster cluster;
  std::unique_ptr<KQStreamSocket> socket = clusterclient::connectTo(cluster.node(0));
  const KQStringBuffer id(kServiceTransactionId);
  for (const RequestCase& c : cases) {
    // The built packet lives on the heap and unique_ptr deletes it once it has been sent.
    std::unique_ptr<NetworkPacket> request(c.build(&id));
    request->send(*socket);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const RecordedPacket recorded = cluster.packet(i);
    EXPECT_EQ(Transport::kTcp, recorded.transport);
    // Inside the loop, ASSERT returns from the whole test body, so a packet the node could not
    // parse stops all later cases too. recorded.error tells why it failed.
    ASSERT_TRUE(recorded.valid) << recorded.error;
    EXPECT_EQ(expectedRequest(cases[i].withTransactionId, cases[i].familyFields), recorded.packet);
  }
}

// Only kinds 0 and 1 appear in the request cases. Here 2 and -1 make the constructor itself throw,
// so no packet is ever built.
TEST(ServicePacketsTest, MonitorInfoRequestOfAnUnknownKindIsAnInternalError) {
  const KQStringBuffer stream(kStreamId);
  EXPECT_THROW(MonitorInfoRequest(nullptr, stream, 2), KQSDKInternalException);
  EXPECT_THROW(MonitorInfoRequest(nullptr, stream, -1), KQSDKInternalException);
}

namespace {

// Sends request over a fresh connection to the cluster's node 0 and reads the
// node's answer into reply.
void exchange(TestCluster& cluster, NetworkPacket& request, NetworkPacket& reply) {
  // Each exchange uses its own connection. The socket is destroyed when the call returns, after
  // the reply has been read.
  std::unique_ptr<KQStreamSocket> socket = clusterclient::connectTo(cluster.node(0));
  request.send(*socket);
  reply.receive(*socket);
}

// Turns a getter that fills a caller's buffer into a std::string, so each check fits in one
// EXPECT_EQ.
std::string text(const std::function<void(KQBasicStringBuffer&)>& getter) {
  KQStringBuffer out;
  getter(out);
  return out.toStringConst();
}

// Copies indices 0 to getSize()-1 into strings, keeping their order. An empty array gives an empty
// vector.
std::vector<std::string> addressesOf(const KQAddressArray& addresses) {
  std::vector<std::string> texts;
  for (int i = 0; i < addresses.getSize(); ++i) texts.push_back(addresses.getConstAddress(i));
  return texts;
}

}  // namespace

TEST(ServicePacketsTest, PoolInformationReplyReadsItsFields) {
  TestCluster cluster;
  cluster.on(kMsgPoolClient, 5,
             Reply::packet(
                 {longField(125, 5000000000000LL), textField(126, "cluster-1"), textField(127, "4.0.1"),
                  textArrayField(161, {"127.0.0.5:4000", "", "no-such-host.invalid", "myhost:70000", "127.0.0.6:4000"}),
                  longField(130, 123456789LL), textField(134, "north"), textField(135, "caps-xml")}));
  const KQStringBuffer id(kServiceTransactionId);
  ZADGetPoolInfoRequest request(&id);
  ZADGetPoolInfoReply reply(&id);
  // Before receive, the reply holds no fields and reports itself empty.
  EXPECT_TRUE(reply.IsEmpty());
  exchange(cluster, request, reply);

  EXPECT_EQ(5000000000000LL, reply.GetCapacity());
  EXPECT_EQ(123456789LL, reply.GetBytesFree());
  EXPECT_EQ("cluster-1", text([&](KQBasicStringBuffer& out) { reply.GetClusterID(out); }));
  EXPECT_EQ("4.0.1", text([&](KQBasicStringBuffer& out) { reply.GetPoolVersion(out); }));
  EXPECT_EQ("north", text([&](KQBasicStringBuffer& out) { reply.GetClusterName(out); }));
  EXPECT_EQ("caps-xml", text([&](KQBasicStringBuffer& out) { reply.GetClusterCapabilities(out); }));
  // The empty, unresolvable and malformed entries are skipped.
  KQAddressArray replicas;
  reply.GetReplica(replicas);
  // The two usable entries keep the order they had in field 161.
  EXPECT_EQ((std::vector<std::string>{"127.0.0.5:4000", "127.0.0.6:4000"}), addressesOf(replicas));
}

TEST(ServicePacketsTest, PoolInformationReplicasFallBackToTheText) {
  struct Case {
    const char* name;
    WirePacket reply;
    std::vector<std::string> replicas;
  };
  // Field 128 is split at commas. The "empty array" case gives no replicas even though 128 holds
  // an address, so a readable string array, even an empty one, is used instead of the text. Only a
  // missing array or one of another type falls back.
  const std::vector<Case> cases = {
      {"text only", WirePacket{textField(128, "127.0.0.5:4000,127.0.0.6:4000")}, {"127.0.0.5:4000", "127.0.0.6:4000"}},
      // An array field that is no string array counts as absent.
      {"unreadable array",
       WirePacket{rawField(161, kTypeByteArray, "junk"), textField(128, "127.0.0.7:4000")},
       {"127.0.0.7:4000"}},
      {"empty array", WirePacket{textArrayField(161, {}), textField(128, "127.0.0.7:4000")}, {}},
      {"empty text", WirePacket{textField(128, "")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cluster for each case keeps one case's scripted reply from answering another.
    TestCluster cluster;
    cluster.on(kMsgPoolClient, 5, Reply::packet(c.reply));
    // With a nullptr id, neither the request nor the reply carries a transaction id.
    ZADGetPoolInfoRequest request(nullptr);
    ZADGetPoolInfoReply reply(nullptr);
    exchange(cluster, request, reply);
    KQAddressArray replicas;
    reply.GetReplica(replicas);
    EXPECT_EQ(c.replicas, addressesOf(replicas));
  }
}

TEST(ServicePacketsTest, PoolInformationReplyWithoutItsFieldsFailsAsMissingFields) {
  TestCluster cluster;
  // The reply is received but holds none of the pool fields, only 113.
  cluster.on(kMsgPoolClient, 5, Reply::packet({intField(113, 0)}));
  ZADGetPoolInfoRequest request(nullptr);
  ZADGetPoolInfoReply reply(nullptr);
  exchange(cluster, request, reply);
  KQAddressArray replicas;
  // With neither a usable 161 nor a 128, GetReplica throws. The message names field 128, the
  // fallback it looked for last, and the array is left empty.
  try {
    reply.GetReplica(replicas);
    FAIL() << "no exception";
  } catch (KQRequiredPacketFieldMissingException& e) {
    EXPECT_EQ("field id=128 missing", clusterclient::messageOf(e));
  }
  EXPECT_EQ(0, replicas.getSize());
  EXPECT_THROW(reply.GetCapacity(), KQRequiredPacketFieldMissingException);
  // On failure the getter must leave the caller's buffer as it was, so it is pre-filled to show
  // that.
  KQStringBuffer name("unchanged");
  EXPECT_THROW(reply.GetClusterName(name), KQRequiredPacketFieldMissingException);
  EXPECT_STREQ("unchanged", name.toStringConst());
}

// One answer is scripted for each family and request type in turn. Each reply class must take it
// as received, and the generic getters must read it.
TEST(ServicePacketsTest, EachReplyClassReceivesTheScriptedReply) {
  struct Case {
    const char* name;
    int32_t family;
    int32_t requestType;
    std::function<NetworkPacket*(const KQStringBuffer* id)> request;
    std::function<NetworkPacket*(const KQStringBuffer* id)> reply;
  };
  const KQStringBuffer stream(kStreamId);
  const KQClipGuid clip(kNewClip);
  const std::vector<Case> cases = {
      {"query", kMsgQuery, 1, [](const KQStringBuffer* id) { return new ZADQueryRequest(id, 1, 2, nullptr); },
       [](const KQStringBuffer* id) { return new ZADQueryReply(id); }},
      {"monitor open", kMsgMonitor, 0, [](const KQStringBuffer* id) { return new MonitorOpenRequest(id); },
       [](const KQStringBuffer* id) { return new MonitorOpenAccept(id); }},
      {"monitor information", kMsgMonitor, 6,
       [&](const KQStringBuffer* id) { return new MonitorInfoRequest(id, stream, 1); },
       [](const KQStringBuffer* id) { return new MonitorImportData(id); }},
      {"monitor events", kMsgMonitor, 6, [&](const KQStringBuffer* id) { return new MonitorEventRequest(id, stream); },
       [](const KQStringBuffer* id) { return new MonitorEventData(id); }},
      {"set profile clip", kMsgAppProfile, 0,
       [&](const KQStringBuffer* id) { return new AppProfileSetClipRequest(clip, clip, id, 0); },
       [](const KQStringBuffer* id) { return new AppProfileSetClipReply(id); }},
      {"get profile clip", kMsgAppProfile, 1, [](const KQStringBuffer* id) { return new AppProfileGetClipRequest(id); },
       [](const KQStringBuffer* id) { return new AppProfileGetClipReply(id); }},
      {"retention classes", kMsgCompliance, 10,
       [](const KQStringBuffer* id) { return new ComplianceGetRetentionClassesRequest(id); },
       [](const KQStringBuffer* id) { return new ComplianceGetRetentionClassesReply(id); }},
  };
  // Mixes an integer, a text, a text array and a long array, so the generic getters can be tried
  // on any reply class whatever its family.
  const WirePacket answer{intField(113, 0), textField(203, "<result/>"), textArrayField(132, {"short", "long"}),
                          longArrayField(133, {60, 3600})};
  const KQStringBuffer id(kServiceTransactionId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCluster cluster;
    cluster.on(c.family, c.requestType, Reply::packet(answer));
    std::unique_ptr<NetworkPacket> request(c.request(&id));
    std::unique_ptr<NetworkPacket> reply(c.reply(&id));
    exchange(cluster, *request, *reply);
    // The reply holds exactly what the node sent, nothing of its own.
    std::vector<short> codes;
    // fetchFirst and fetchNext walk the field codes in arrival order, and -1 marks the end. Any
    // field the reply added itself would show up in this list.
    for (short code = reply->fetchFirst(); code != -1; code = reply->fetchNext()) codes.push_back(code);
    EXPECT_EQ((std::vector<short>{113, 203, 132, 133}), codes);
    EXPECT_EQ("<result/>", text([&](KQBasicStringBuffer& out) { reply->GetString(203, out); }));
    int count = 0;
    // GetLongArray returns a newly allocated array and passes its length out through count. The
    // array is given back with KQSmartPacket::deleteLongArray, not delete.
    KQLong* values = reply->GetLongArray(133, count);
    // ASSERT, so values[1] is never read when fewer than two values came back.
    ASSERT_EQ(2, count);
    EXPECT_EQ(3600, values[1]);
    KQSmartPacket::deleteLongArray(values);
  }
}

// toString names each field through its own family's table. Code 101 shows as ZAD_OPCODE in a
// monitor reply but as QUERY_OPCODE in a query reply.
TEST(ServicePacketsTest, FamilyFieldNamesShowInTheRendering) {
  TestCluster cluster;
  cluster.on(kMsgMonitor, 6, Reply::packet({textField(203, "<events/>"), intField(101, 4)}));
  // Both scripts sit on one cluster and are told apart by family and request type. Each exchange
  // still opens its own connection.
  cluster.on(kMsgQuery, 1, Reply::packet({textField(105, "blob-1"), intField(108, 1), intField(101, 1)}));
  const KQStringBuffer stream(kStreamId);
  MonitorEventRequest monitorRequest(nullptr, stream);
  MonitorEventData monitorReply(nullptr);
  ZADQueryRequest queryRequest(nullptr, 1, 2, nullptr);
  ZADQueryReply queryReply(nullptr);
  struct Case {
    NetworkPacket* request;
    NetworkPacket* reply;
    const char* rendering;
  };
  const std::vector<Case> cases = {
      {&monitorRequest, &monitorReply,
       "SmartPacket\n"
       "  MONITOR_RESULT_XML type=string value=<events/>\n"
       "  ZAD_OPCODE type=integer value=4\n"},
      {&queryRequest, &queryReply,
       "SmartPacket\n"
       "  QUERY_RESULT_BLOBID type=string value=blob-1\n"
       "  ZAD_VERSION type=integer value=1\n"
       "  QUERY_OPCODE type=integer value=1\n"},
  };
  for (const Case& c : cases) {
    exchange(cluster, *c.request, *c.reply);
    // toString returns an allocated buffer. StMalloc adopts it and frees it at the end of each
    // loop pass.
    StMalloc rendering(c.reply->toString());
    EXPECT_STREQ(c.rendering, static_cast<const char*>(rendering.Get()));
  }
}

// A family table covers its own codes and some shared ones: 4 resolves to NET_SYSTEMID through the
// query packet. A code the table lacks, such as 102 in the compliance packet, comes out as
// fieldcode=102.
TEST(ServicePacketsTest, FamilyFieldNameTables) {
  struct Case {
    NetworkPacket* packet;
    long code;
    const char* name;
  };
  QueryPacket query(nullptr);
  MonitorPacket monitor(nullptr);
  CompliancePacket compliance(nullptr);
  const std::vector<Case> cases = {
      {&query, 101, "QUERY_OPCODE"},
      {&query, 102, "QUERY_SESSIONID"},
      {&query, 107, "QUERY_RESULT_CODE"},
      {&query, 108, "ZAD_VERSION"},
      {&query, 109, "QUERY_INFO_REPLYSTATE"},
      {&query, 112, "QUERY_QUERY_STRING"},
      {&query, 113, "ZAD_CONTROL"},
      {&query, 4, "NET_SYSTEMID"},
      {&monitor, 102, "MONITOR_STREAM_ID"},
      {&monitor, 105, "MONITOR_OPCODE"},
      {&monitor, 111, "MONITOR_USERNAME"},
      {&monitor, 115, "MONITOR_IDLETIMEOUT"},
      {&monitor, 116, "MONITOR_FRMP_VERSION"},
      {&monitor, 203, "MONITOR_RESULT_XML"},
      {&monitor, 101, "ZAD_OPCODE"},
      {&monitor, 113, "ZAD_CONTROL"},
      {&compliance, 101, "ZAD_OPCODE"},
      {&compliance, 102, "fieldcode=102"},
  };
  for (const Case& c : cases) {
    char buffer[64] = {};
    // Both the returned pointer and the buffer are checked, so the name must be written into the
    // caller's buffer and not only returned.
    EXPECT_STREQ(c.name, c.packet->GetFieldName(c.code, buffer, sizeof buffer)) << c.code;
    EXPECT_STREQ(c.name, buffer) << c.code;
  }
}

// checkControl passes status 0, and also 5, 13 and -1, which lie outside 1..4. Statuses 1 to 4
// each map to their own exception type, carrying the status as system error, an empty message and
// no trace.
TEST(ServicePacketsTest, ProfileClipStatusTable) {
  struct Case {
    int status;
    std::function<bool(const KQException&)> expected;  // null: no exception
  };
  const std::vector<Case> cases = {
      {0, nullptr},
      {1, [](const KQException& e) { return dynamic_cast<const KQNotAllowedException*>(&e) != nullptr; }},
      {2, [](const KQException& e) { return dynamic_cast<const KQProfileClipIDNotFoundException*>(&e) != nullptr; }},
      {3, [](const KQException& e) { return dynamic_cast<const KQProfileClipIDWriteException*>(&e) != nullptr; }},
      {4, [](const KQException& e) { return dynamic_cast<const KQParameterException*>(&e) != nullptr; }},
      {5, nullptr},
      {13, nullptr},
      {-1, nullptr},
  };
  AppProfileGetClipReply reply(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    try {
      reply.checkControl(c.status);
      // EXPECT_FALSE on a std::function tests whether it is empty, that is, whether the case
      // expects no exception.
      EXPECT_FALSE(c.expected) << "no exception";
    } catch (KQException& e) {
      // This runs inside the catch, so the ASSERT ends the whole test body if a status that should
      // pass throws.
      ASSERT_TRUE(c.expected) << "unexpected exception " << e.getErrorCode();
      EXPECT_TRUE(c.expected(e));
      // The exception keeps the status it was raised for: status 3 yields a write exception whose
      // getSystemError() is 3.
      EXPECT_EQ(c.status, e.getSystemError());
      EXPECT_EQ("", clusterclient::messageOf(e));
      EXPECT_EQ("No trace available", clusterclient::traceOf(e));
    }
  }
}

TEST(ServicePacketsTest, ProfileClipRepliesReadTheirStatusFromField105) {
  TestCluster cluster;
  // 113 holds a status that the common table would fail on; the profile
  // family looks at 105 only.
  cluster.on(kMsgAppProfile, 0, Reply::packet({intField(113, 2)}));
  cluster.on(kMsgAppProfile, 1, Reply::packet({intField(113, 0), intField(105, 2), textField(103, kNewClip)}));
  const KQClipGuid clip(kNewClip);

  AppProfileSetClipRequest setRequest(clip, clip, nullptr, 0);
  AppProfileSetClipReply setReply(nullptr);
  exchange(cluster, setRequest, setReply);
  // Field 105 is absent here and GetControl reports 0, so the 2 in field 113 is ignored and
  // checkControl passes.
  EXPECT_EQ(0, setReply.GetControl());
  EXPECT_NO_THROW(setReply.checkControl());

  AppProfileGetClipRequest getRequest(nullptr);
  AppProfileGetClipReply getReply(nullptr);
  exchange(cluster, getRequest, getReply);
  // Status 2 in 105 maps to the not-found exception, as in the status table. GetClipID still reads
  // field 103 after checkControl has failed.
  EXPECT_EQ(2, getReply.GetControl());
  EXPECT_THROW(getReply.checkControl(), KQProfileClipIDNotFoundException);
  EXPECT_STREQ(kNewClip, getReply.GetClipID().toString());
}

TEST(ServicePacketsTest, ProfileClipIdIsReadThroughABoundedBuffer) {
  struct Case {
    const char* name;
    WireField field;
  };
  const std::vector<Case> cases = {
      // Longer than the reading buffer: cut to 255 characters, which the
      // clip id still refuses.
      {"300 characters", textField(103, std::string(300, 'e'))},
      {"too short", textField(103, "0123456789ABCe")},
      {"no clip kind", textField(103, "0123456789ABCzEFGHIJKLMNOPQ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCluster cluster;
    cluster.on(kMsgAppProfile, 1, Reply::packet({c.field}));
    AppProfileGetClipRequest request(nullptr);
    AppProfileGetClipReply reply(nullptr);
    exchange(cluster, request, reply);
    EXPECT_THROW(reply.GetClipID(), KQParameterException);
  }

  TestCluster cluster;
  // Field 103 is absent altogether. That is a missing-field failure, unlike the parameter failures
  // for text that is present but bad.
  cluster.on(kMsgAppProfile, 1, Reply::packet({intField(105, 0)}));
  AppProfileGetClipRequest request(nullptr);
  AppProfileGetClipReply reply(nullptr);
  exchange(cluster, request, reply);
  EXPECT_THROW(reply.GetClipID(), KQRequiredPacketFieldMissingException);
}
