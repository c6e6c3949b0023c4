/*
 * Tests NetworkPacket and its authentication subclasses by sending them to an in-process
 * TestCluster and reading the replies back. Requests are written to a KQStreamSocket from
 * connectTo. The cluster records each arriving packet, readable by index in arrival order through
 * cluster.packet(i). It answers either from a script keyed by message family and opcode, or with a
 * greeting sent on connect. Replies are read with receive and checked through accessors,
 * checkControl and the exception's message, error code and trace. The last group checks the static
 * name and code lookups, rendering, probe addresses and the host name without a socket.
 */
#include "NetworkPacket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "AuthenticationChallengePacket.h"
#include "AuthenticationNegationPacket.h"
#include "ClusterClientSupport.h"
#include "KQException.h"
#include "KQStreamSocket.h"
#include "KQStringBuffer.h"
#include "testcluster/TestCluster.h"

namespace {

using clusterclient::connectTo;
using clusterclient::messageOf;
using clusterclient::traceOf;
using clusterclient::wireBytes;
using testcluster::Fault;
using testcluster::kAny;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::TestCluster;
using testcluster::WirePacket;

using Codes = std::vector<int16_t>;

// Used both as the opcode of the request and as the script key in the status-table test, so the
// cluster's scripted reply is matched to this request.
const int kExistsOpcode = 2;

// A request of the blob family asking whether a blob exists, built on the
// plain base so that only NetworkPacket's behaviour is under test.
void makeExistsRequest(NetworkPacket& request) {
  // The message id and opcode stored here are the pair the cluster uses to pick a scripted reply,
  // as kMsgZad with kExistsOpcode in the status-table test.
  request.store(NetworkPacket::kNetMessageIdCode, NetworkPacket::kZADMessageId);
  request.store(NetworkPacket::kZadOpcodeCode, kExistsOpcode);
}

// The expected value of field 4 and of GetHostName, read the same way on the test side.
std::string localHostName() {
  // Zero-filled and read with one byte less than its size, so the last byte stays NUL and the
  // result is terminated even when the host name is cut.
  char name[NetworkPacket::kHostNameSize] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}

// Each TEST_F builds a new fixture, so every test starts with its own cluster and empty recording
// and script.
class NetworkPacketTest : public ::testing::Test {
protected:
  TestCluster cluster;
};

}  // namespace

// ---- Requests on the wire ---------------------------------------------------

TEST_F(NetworkPacketTest, CommonFieldsReachTheClusterInOrder) {
  // Two packets differing only in the id pointer show which fields the constructor adds on its
  // own.
  KQStringBuffer id("TX-17");
  NetworkPacket withId(&id);
  NetworkPacket withoutId(nullptr);
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  // Both packets go over one socket, so the cluster records them in send order as packets 0 and 1.
  withId.send(*socket);
  withoutId.send(*socket);

  RecordedPacket first = cluster.packet(0);
  ASSERT_TRUE(first.valid) << first.error;
  // The raw bytes the cluster received equal what wireBytes serialises for the same packet, so
  // nothing is added or reordered in transit.
  EXPECT_EQ(first.raw, wireBytes(withId));
  // Field codes in wire order: 4 holds the host name and 5 the transaction id, then 0, 123 and 301
  // with the integer values checked below.
  EXPECT_EQ(first.packet.codes(), (Codes{4, 5, 0, 123, 301}));
  EXPECT_EQ(first.packet.getText(4), localHostName());
  EXPECT_EQ(first.packet.getText(5), "TX-17");
  EXPECT_EQ(first.packet.getInt(0), 3);
  EXPECT_EQ(first.packet.getInt(123), 0x40003);
  EXPECT_EQ(first.packet.getInt(301), 0x10003);

  RecordedPacket second = cluster.packet(1);
  ASSERT_TRUE(second.valid) << second.error;
  // Same connection for both recordings shows the socket stays usable after a send.
  EXPECT_EQ(second.connection, first.connection);
  // With a null id, field 5 is absent and the remaining fields keep their order.
  EXPECT_EQ(second.packet.codes(), (Codes{4, 0, 123, 301}));
}

TEST_F(NetworkPacketTest, AuthenticationRequestsReachTheClusterInOrder) {
  KQStringBuffer id("TX-auth");
  // The protocol list is a comma-separated text, which the request splits into a text array in
  // field 126.
  AuthNegationRequest negotiation(&id, "BasicScheme", "ChallengeResponseSHA256,ChallengeResponse");
  // Empty entries in the list are dropped: ",a,,b," arrives as the two strings a and b.
  AuthNegationRequest sparse(&id, "BasicScheme", ",a,,b,");
  // Packets 0, 1 and 2 on the cluster side are these three requests in this order.
  AuthCallengeInit init(&id, "alice");
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  negotiation.send(*socket);
  sparse.send(*socket);
  init.send(*socket);

  WirePacket sent = cluster.packet(0).packet;
  // Field 123 is the scheme in this family: no client version is carried.
  EXPECT_EQ(sent.codes(), (Codes{4, 5, 0, 301, 3, 108, 124, 123, 126}));
  // Message id 52 marks the negotiation request; the challenge init checked below carries 53.
  EXPECT_EQ(sent.getInt(3), 52);
  EXPECT_EQ(sent.getInt(108), 1);
  EXPECT_EQ(sent.getInt(124), 1);
  EXPECT_EQ(sent.getText(123), "BasicScheme");
  EXPECT_EQ(sent.getTextArray(126), (std::vector<std::string>{"ChallengeResponseSHA256", "ChallengeResponse"}));
  // The text array travels as a nested packet; for these two entries its field codes are 0, 1 and
  // 2.
  EXPECT_EQ(sent.getPacket(126).codes(), (Codes{0, 1, 2}));

  EXPECT_EQ(cluster.packet(1).packet.getTextArray(126), (std::vector<std::string>{"a", "b"}));

  WirePacket initSent = cluster.packet(2).packet;
  // The init request carries its opcode in field 122 and the principal in field 124, after the
  // common fields.
  EXPECT_EQ(initSent.codes(), (Codes{4, 5, 0, 301, 3, 122, 124}));
  EXPECT_EQ(initSent.getInt(3), 53);
  EXPECT_EQ(initSent.getInt(122), 1);
  EXPECT_EQ(initSent.getText(124), "alice");
}

// Covers the error path of send, where no cluster is involved.
TEST_F(NetworkPacketTest, SendFailureCarriesItsTrace) {
  NetworkPacket request(nullptr);
  // A default-constructed socket was never opened, so writing to it fails.
  KQStreamSocket closed;
  try {
    request.send(closed);
    FAIL() << "send on a closed connection succeeded";
  } catch (KQException& e) {
    // The exception's trace names the failing method with its parameter type, so a failure can be
    // told apart from one in receive.
    EXPECT_NE(traceOf(e).find("NetworkPacket::send(Connection&)"), std::string::npos) << traceOf(e);
  }
}

// ---- The login handshake ------------------------------------------------------

TEST_F(NetworkPacketTest, AuthenticationHandshakeAgainstTheCluster) {
  // The length is given explicitly because the text starts with a zero byte, which would end it if
  // read as a C string.
  const std::string challengeBytes("\x00\x01\xFEnonce", 8);
  // Three scripted replies, one per request kind, each chosen by the message family and opcode of
  // the incoming request.
  cluster.on(
      testcluster::kMsgAuthNegotiation, AuthenticationNegationPacket::kRequestOpcode,
      Reply::packet({testcluster::intField(125, 0), testcluster::textArrayField(126, {"ChallengeResponseSHA256"})}));
  cluster.on(testcluster::kMsgAuthChallenge, AuthenticationChallengePacket::kInitOpcode,
             Reply::packet({testcluster::intField(122, 2), testcluster::intField(123, 0),
                            testcluster::bytesField(125, challengeBytes)}));
  cluster.on(testcluster::kMsgAuthChallenge, AuthenticationChallengePacket::kResponseOpcode,
             Reply::packet({testcluster::intField(122, 4), testcluster::boolField(127, true)}));
  KQStringBuffer id("TX-login");
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));

  // Sent as a temporary: only the bytes on the wire matter once send returns.
  AuthNegationRequest(&id, "BasicScheme", "ChallengeResponseSHA256,ChallengeResponse").send(*socket);
  AuthNegationReply negotiated(&id);
  negotiated.receive(*socket);
  EXPECT_EQ(negotiated.GetInt(AuthenticationNegationPacket::kErrorCodeCode), 0);
  KQStringBuffer protocol;
  // GetProtocols yields the single protocol the cluster chose in field 126.
  negotiated.GetProtocols(protocol);
  EXPECT_STREQ(protocol.toStringConst(), "ChallengeResponseSHA256");

  AuthCallengeInit(&id, "alice").send(*socket);
  AuthChallenge challenge(&id);
  // receive fills the packet from the next reply on the socket, here the scripted answer to the
  // init opcode.
  challenge.receive(*socket);
  EXPECT_EQ(challenge.GetInt(AuthenticationChallengePacket::kOpcodeCode), 2);
  EXPECT_EQ(challenge.GetInt(AuthenticationChallengePacket::kErrorCodeCode), 0);
  // Asserted, not expected, so GetData below is never read over a length other than the one
  // checked.
  ASSERT_EQ(challenge.GetDataLen(AuthenticationChallengePacket::kChallengeCode),
            static_cast<int>(challengeBytes.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(challenge.GetData(AuthenticationChallengePacket::kChallengeCode)),
                        challengeBytes.size()),
            challengeBytes);

  // The cluster layer builds the response on the family's base.
  AuthenticationChallengePacket response(&id);
  // Field 122 holds the opcode in this family; the cluster sees kResponseOpcode as 3.
  response.store(AuthenticationChallengePacket::kOpcodeCode, AuthenticationChallengePacket::kResponseOpcode);
  // Stored as exactly 6 bytes with no terminator, and read back on the cluster side as the text
  // answer.
  response.store(AuthenticationChallengePacket::kResponseCode, reinterpret_cast<const unsigned char*>("answer"), 6);
  response.send(*socket);
  AuthChallengeAck ack(&id);
  ack.receive(*socket);
  EXPECT_EQ(ack.GetInt(AuthenticationChallengePacket::kOpcodeCode), 4);
  EXPECT_TRUE(ack.GetBool(AuthenticationChallengePacket::kResultCode));

  // Packet 2 is the third request on the connection: negotiation, init, then this response.
  WirePacket sentResponse = cluster.packet(2).packet;
  EXPECT_EQ(sentResponse.getInt(122), 3);
  EXPECT_EQ(sentResponse.getBytes(126), "answer");
}

TEST_F(NetworkPacketTest, GetProtocolsNeedsTheChosenProtocol) {
  // The greeting arrives as soon as the client connects, so receive needs no request first.
  cluster.onConnect(Reply::packet({testcluster::intField(125, 3), testcluster::textArrayField(126, {})}));
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  AuthNegationReply reply(nullptr);
  reply.receive(*socket);
  EXPECT_EQ(reply.GetInt(AuthenticationNegationPacket::kErrorCodeCode), 3);
  KQStringBuffer protocol;
  // With error code 3 and an empty protocol array, there is no chosen protocol to return, and
  // GetProtocols throws instead of leaving the buffer empty.
  EXPECT_THROW(reply.GetProtocols(protocol), KQRequiredPacketFieldMissingException);
}

// ---- The status table ------------------------------------------------------------

TEST_F(NetworkPacketTest, EveryReplyStatusMapsToItsOutcome) {
  struct Case {
    int status;
    // Field 219 is only added to the reply when reason differs from kNoReason, so each status can
    // be tried with and without it.
    int reason;                      // field 219, or kNoReason
    const std::type_info* expected;  // null: no exception
    int errorCode;
  };
  const int kNoReason = -1;
  // Statuses 0, 1, 6 and 7 pass. Status 25 depends on field 219: 0 gives a hold veto, 1 a
  // retention veto, and any other value or none gives KQNotAllowedException. The statuses at the
  // end, including -1, have no entry of their own and fall back to KQServerErrorException with
  // -10005.
  const std::vector<Case> cases = {
      {0, kNoReason, nullptr, 0},
      {1, kNoReason, nullptr, 0},
      {6, kNoReason, nullptr, 0},
      {7, kNoReason, nullptr, 0},
      {2, kNoReason, &typeid(KQFileNotStoredException), -10014},
      {4, kNoReason, &typeid(KQDuplicateFileException), -10010},
      {11, kNoReason, &typeid(KQBlobBusyException), -10040},
      {12, kNoReason, &typeid(KQServerNotReadyException), -10041},
      {13, kNoReason, &typeid(KQServerErrorException), -10005},
      {14, kNoReason, &typeid(KQServerFullException), -10042},
      {17, kNoReason, &typeid(KQTransactionFailedException), -10156},
      {18, kNoReason, &typeid(KQNotAllowedException), -10204},
      {21, kNoReason, &typeid(KQBloblIDMismatchException), -10036},
      {25, 0, &typeid(KQHoldVetoException), -10168},
      {25, 1, &typeid(KQRetentionVetoException), -10167},
      {25, 2, &typeid(KQNotAllowedException), -10204},
      {25, kNoReason, &typeid(KQNotAllowedException), -10204},
      {26, kNoReason, &typeid(KQOutOfBoundsException), -10026},
      {30, kNoReason, &typeid(KQAdvancedRetentionDisabledException), -10158},
      {31, kNoReason, &typeid(KQNonEBRClipException), -10159},
      {32, kNoReason, &typeid(KQEBROverrideException), -10160},
      {33, kNoReason, &typeid(KQNoEBREventException), -10161},
      {34, kNoReason, &typeid(KQRetentionOutOfBoundsException), -10162},
      {35, kNoReason, &typeid(KQRetentionHoldCountExceededException), -10163},
      {36, kNoReason, &typeid(KQMetadataMismatchException), -10164},
      {38, kNoReason, &typeid(KQMetadataConstraintException), -10165},
      {39, kNoReason, &typeid(KQMetadataConcurrencyException), -10166},
      {3, kNoReason, &typeid(KQServerErrorException), -10005},
      {5, kNoReason, &typeid(KQServerErrorException), -10005},
      {8, kNoReason, &typeid(KQServerErrorException), -10005},
      {37, kNoReason, &typeid(KQServerErrorException), -10005},
      {40, kNoReason, &typeid(KQServerErrorException), -10005},
      {-1, kNoReason, &typeid(KQServerErrorException), -10005},
  };
  // One connection serves every case; each request is answered before the next is sent, so replies
  // cannot cross.
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  for (const Case& c : cases) {
    // Each case runs twice, with and without field 131, to show the exception message is that
    // text, or empty when it is missing.
    for (const std::string serverText : {"", "the server says no"}) {
      SCOPED_TRACE("status " + std::to_string(c.status) + " reason " + std::to_string(c.reason) + " text '" +
                   serverText + "'");
      WirePacket reply{testcluster::intField(113, c.status)};
      if (!serverText.empty()) reply.add(testcluster::textField(131, serverText));
      if (c.reason != kNoReason) reply.add(testcluster::intField(219, c.reason));
      // Clearing first leaves exactly one scripted reply for the exists opcode, the one for this
      // case.
      cluster.node(0).clearScript();
      cluster.on(testcluster::kMsgZad, kExistsOpcode, Reply::packet(reply));

      NetworkPacket request(nullptr);
      makeExistsRequest(request);
      request.send(*socket);
      NetworkPacket answer(nullptr);
      answer.receive(*socket);
      // GetControl reads field 113, the status the cluster sent.
      ASSERT_EQ(answer.GetControl(), c.status);
      try {
        answer.checkControl();
        EXPECT_EQ(c.expected, nullptr) << "no exception for a status that has one";
      } catch (KQException& e) {
        ASSERT_NE(c.expected, nullptr) << "unexpected " << typeid(e).name();
        EXPECT_EQ(typeid(e), *c.expected) << typeid(e).name();
        EXPECT_EQ(e.getErrorCode(), c.errorCode);
        // getSystemError keeps the raw status, while getErrorCode gives the mapped code.
        EXPECT_EQ(e.getSystemError(), c.status);
        EXPECT_EQ(messageOf(e), serverText);
        // The trace records checkControl with the status in parentheses, for example
        // checkControl(25) for the veto cases.
        EXPECT_NE(traceOf(e).find("NetworkPacket.checkControl(" + std::to_string(c.status) + ")"), std::string::npos)
            << traceOf(e);
      }
    }
  }
}

// Without a receive, the packet has no field 113.
TEST_F(NetworkPacketTest, MissingStatusReadsAsSuccess) {
  NetworkPacket reply(nullptr);
  EXPECT_EQ(reply.GetControl(), 0);
  // A missing status counts as 0, which is one of the passing statuses, so checkControl does not
  // throw.
  EXPECT_NO_THROW(reply.checkControl());
}

// ---- Receiving ------------------------------------------------------------------------

TEST_F(NetworkPacketTest, ReceiveReplacesTheWholeContent) {
  // The reply has only fields 113 and 102, with none of the fields the constructor adds.
  cluster.onConnect(Reply::packet({testcluster::intField(113, 0), testcluster::textField(102, "blob")}));
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  KQStringBuffer id("TX-old");
  // Built with an id, so before receive the packet holds the transaction id field that the reply
  // lacks.
  NetworkPacket reply(&id);
  reply.receive(*socket);
  // After receive neither the transaction id nor the system id is present, so receive drops every
  // field the packet held before.
  EXPECT_FALSE(reply.GetExists(NetworkPacket::kNetTransactionIdCode));
  EXPECT_FALSE(reply.GetExists(NetworkPacket::kNetSystemIdCode));
  KQStringBuffer blob;
  reply.GetString(102, blob);
  EXPECT_STREQ(blob.toStringConst(), "blob");
  // fetchFirst and fetchNext walk the fields in wire order and return -1 once they are past the
  // last one.
  EXPECT_EQ(reply.fetchFirst(), 113);
  EXPECT_EQ(reply.fetchNext(), 102);
  EXPECT_EQ(reply.fetchNext(), -1);
}

TEST_F(NetworkPacketTest, ReceivesTheEmptyPacketAndPacketsInSequence) {
  // The cluster sends an empty packet, then a packet with status 6, back to back on the same
  // connection.
  cluster.onConnect(Reply::packet(WirePacket{}).then(Reply::packet({testcluster::intField(113, 6)})));
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  NetworkPacket reply(nullptr);
  reply.receive(*socket);
  EXPECT_TRUE(reply.IsEmpty());
  // An empty packet still carries the magic, so checkMagic passes.
  EXPECT_NO_THROW(reply.checkMagic());
  // The second receive reads the next packet from the stream, so the first one consumed exactly
  // its own bytes.
  reply.receive(*socket);
  EXPECT_EQ(reply.GetControl(), 6);
}

TEST_F(NetworkPacketTest, ReceiveRefusesWhatTheClusterDamages) {
  struct Case {
    const char* name;
    Reply greeting;
    int timeoutMillis;
    const std::type_info* expected;
    // Exact message, unless prefixOnly is set, where only the start is compared because the rest
    // comes from the socket layer.
    std::string message;  // exact, or the start of it when prefixOnly
    bool prefixOnly;
  };
  // The silence case uses the other timeout, so receive gives up on the read instead of waiting
  // for data that never comes.
  const int kAnswer = clusterclient::kAnswerTimeoutMillis;
  const int kSilence = clusterclient::kSilenceTimeoutMillis;
  const WirePacket body{testcluster::intField(113, 0), testcluster::textField(131, "some text")};
  // Each case damages one stage of reading. A cut within the first two bytes fails at the marker
  // and a cut after six fails at the size. A size of exactly kMaxPacketSize passes and fails only
  // when its data is missing, while one byte more is refused as invalid. Magic that does not match
  // raises KQPacketDataException with an empty message.
  const std::vector<Case> cases = {
      {"closed at once", Reply::close(), kAnswer, &typeid(KQSocketException), "Unable to read marker", false},
      {"closed after 2 bytes", Reply::packet(body, Fault::closeAfter(2)), kAnswer, &typeid(KQSocketException),
       "Unable to read marker", false},
      {"end-of-file marker", Reply::fault(Fault::eofMarker()), kAnswer, &typeid(KQSocketException),
       "Premature end of packet", false},
      {"bad marker", Reply::fault(Fault::badMarker(12345)), kAnswer, &typeid(KQSocketException),
       "Invalid marker: 12345", false},
      {"closed after 6 bytes", Reply::packet(body, Fault::closeAfter(6)), kAnswer, &typeid(KQSocketException),
       "Unable to read packet size", false},
      {"negative size", Reply::fault(Fault::negativeSize(-1)), kAnswer, &typeid(KQSocketException),
       "Invalid packet size: -1", false},
      {"largest int32 size", Reply::fault(Fault::hugeSize()), kAnswer, &typeid(KQSocketException),
       "Invalid packet size: 2147483647", false},
      {"one byte above the cap", Reply::fault(Fault::sizeField(NetworkPacket::kMaxPacketSize + 1)), kAnswer,
       &typeid(KQSocketException), "Invalid packet size: " + std::to_string(NetworkPacket::kMaxPacketSize + 1), false},
      // The cap itself is accepted: the packet fails only for its missing data.
      {"size at the cap", Reply::fault(Fault::sizeField(NetworkPacket::kMaxPacketSize)).then(Reply::close()), kAnswer,
       &typeid(KQSocketException), "Unable to read packet data", false},
      {"closed inside the body", Reply::packet(body, Fault::closeAfter(20)), kAnswer, &typeid(KQSocketException),
       "Unable to read packet data", false},
      {"silence", Reply::fault(Fault::silence()), kSilence, &typeid(KQSocketException), "receive:", true},
      {"wrong magic", Reply::packet(body, Fault::wrongMagic("KSQ1")), kAnswer, &typeid(KQPacketDataException), "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets a new greeting and opens a new connection, so no bytes from an earlier case
    // remain.
    cluster.onConnect(c.greeting);
    std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0), c.timeoutMillis);
    NetworkPacket reply(nullptr);
    try {
      reply.receive(*socket);
      ADD_FAILURE() << "receive succeeded";
    } catch (KQException& e) {
      EXPECT_EQ(typeid(e), *c.expected) << typeid(e).name();
      const std::string message = messageOf(e);
      if (c.prefixOnly) {
        EXPECT_EQ(message.compare(0, c.message.size(), c.message), 0) << message;
      } else {
        EXPECT_EQ(message, c.message);
      }
      // Every socket-level failure is retryable and has the same error class as any
      // KQSocketException.
      if (*c.expected == typeid(KQSocketException)) {
        EXPECT_EQ(e.getErrorClass(), KQSocketException(0).getErrorClass());
        EXPECT_TRUE(e.isRetryable());
      }
      // The receive trace is spelled with a lowercase p, unlike the send trace.
      EXPECT_NE(traceOf(e).find("Networkpacket::receive(Connection&)"), std::string::npos) << traceOf(e);
    }
  }
}

TEST_F(NetworkPacketTest, ServerRepliesThatReachedNoServiceFail) {
  struct Case {
    const char* reply;
    bool fails;
  };
  // Only the exact texts fail: the same text with a trailing space, or any other value, is
  // received normally.
  const std::vector<Case> cases = {
      {"IDNotRegistered", true},
      {"noSTREAMERregistered", true},
      {"IDNotRegistered ", false},
      {"OK", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Field 7 comes before a passing status, so the failure comes from the text alone and not from
    // field 113.
    cluster.onConnect(Reply::packet({testcluster::textField(7, c.reply), testcluster::intField(113, 0)}));
    std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
    NetworkPacket reply(nullptr);
    try {
      reply.receive(*socket);
      EXPECT_FALSE(c.fails) << "receive succeeded";
    } catch (KQServerErrorException& e) {
      EXPECT_TRUE(c.fails);
      EXPECT_EQ(messageOf(e), c.reply);
      // The status field holds 0, and the exception's system error keeps that 0.
      EXPECT_EQ(e.getSystemError(), 0);
      EXPECT_NE(traceOf(e).find("Networkpacket::receive(Connection&)"), std::string::npos);
    }
  }
}

// ---- Names, rendering, addresses -----------------------------------------------

TEST(NetworkPacketNamesTest, FieldNamesOfTheBaseAndTheAuthenticationFamilies) {
  struct Case {
    std::function<NetworkPacket*()> make;
    long code;
    const char* name;
  };
  // Code 123 is named differently in each family: ZAD_CLIENT_VERSION in the base, AUTH_NEG_SCHEME
  // and AUTH_CR_ERROR_CODE in the subclasses. Codes a subclass does not name, such as 113 and 3,
  // fall back to the base names. A code no table names renders as fieldcode=N.
  const std::vector<Case> cases = {
      {[] { return new NetworkPacket(nullptr); }, 0, "NET_VERSION"},
      {[] { return new NetworkPacket(nullptr); }, 8, "NET_EXCEPTION"},
      {[] { return new NetworkPacket(nullptr); }, 123, "ZAD_CLIENT_VERSION"},
      {[] { return new NetworkPacket(nullptr); }, 185, "ZAD_APP_VER"},
      {[] { return new NetworkPacket(nullptr); }, 342, "POOLSERVER_REPLICA"},
      {[] { return new NetworkPacket(nullptr); }, 375, "POOLSERVER_ARBITRARY_MMETA_VER"},
      {[] { return new NetworkPacket(nullptr); }, 301, "fieldcode=301"},
      {[] { return new AuthNegationReply(nullptr); }, 123, "AUTH_NEG_SCHEME"},
      {[] { return new AuthNegationReply(nullptr); }, 126, "AUTH_NEG_PROTOCOLS"},
      {[] { return new AuthNegationReply(nullptr); }, 113, "ZAD_CONTROL"},
      {[] { return new AuthChallenge(nullptr); }, 123, "AUTH_CR_ERROR_CODE"},
      {[] { return new AuthChallenge(nullptr); }, 127, "AUTH_CR_RESULT"},
      {[] { return new AuthChallenge(nullptr); }, 3, "NET_MESSAGEID"},
      {[] { return new AuthChallenge(nullptr); }, 999, "fieldcode=999"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<NetworkPacket> packet(c.make());
    // Zero-filled, so the written name is terminated whenever it is shorter than the buffer.
    char buffer[64] = {};
    packet->GetFieldName(c.code, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, c.name) << c.code;
  }
}

TEST(NetworkPacketNamesTest, NamesAreCopiedWithStrncpyRules) {
  NetworkPacket packet(nullptr);
  char buffer[8];
  // Filled with # so the bytes left untouched by the copy can be seen.
  kq_memset(buffer, '#', sizeof(buffer));
  // A size of 4 copies "ZAD_" with no terminator and leaves the rest as #. The return value is
  // still the full name, so it does not point into the buffer.
  const char* name = packet.GetFieldName(113, buffer, 4);
  EXPECT_STREQ(name, "ZAD_CONTROL");
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), "ZAD_####");
}

TEST(NetworkPacketNamesTest, FieldCodesOfNames) {
  struct Case {
    const char* name;
    int code;
  };
  // Lookup ignores case, as net_version and Auth_Cr_Principal show, and also resolves names of the
  // query and authentication families. An empty or unknown name gives -1.
  const std::vector<Case> cases = {
      {"net_version", 0},
      {"NET_MESSAGEID", 3},
      {"ZAD_STORAGE_BLOBTYPE", 147},
      {"zad_feat_id", 174},
      {"POOLSERVER_REPLICA", -1},
      {"POOLSERVER_REPLICA  ", 342},
      {"QUERY_OPCODE", 101},
      {"QUERY_QUERY_STRING", 112},
      {"AUTH_NEG_TARGET", 122},
      {"AUTH_CR_RESULT", 127},
      {"Auth_Cr_Principal", 124},
      {"NO_SUCH_FIELD", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetworkPacket::GetFieldCode(c.name), c.code) << c.name;
  }
  // A null name is accepted and gives -1, like an unknown one.
  EXPECT_EQ(NetworkPacket::GetFieldCode(nullptr), -1);
}

TEST(NetworkPacketRenderTest, ProbeAllListsAddressesWithTheirLoads) {
  NetworkPacket packet(nullptr);
  // Removes the fields the constructor added, so the rendering shows only the two stored below.
  packet.deleteAllFields();
  KQStringBuffer nodes("10.0.0.1,node2:3218");
  // Storing a buffer with a separator splits it into a string array, here two entries.
  packet.store(NetworkPacket::kProbeAllCode, &nodes, ',');
  packet.store(113, 0);
  char* text = packet.toString();
  const std::string rendering = clusterclient::takeText(text);
  // Exact text: a header line, then one indented line per field in store order, giving name, type
  // and value.
  EXPECT_EQ(rendering,
            "SmartPacket\n"
            "  POOLSERVER_PROBE_ALL type=stringarray value=[210.0.0.1(99), NODE2(99)]\n"
            "  ZAD_CONTROL type=integer value=0\n");
}

TEST(NetworkPacketAddressTest, ProbeAddressesFromTheirFields) {
  NetworkPacket packet(nullptr);
  // Index 0 of GetProbeAddress reads kProbeIP1Code and index 1 reads kProbeIP2Code.
  packet.store(NetworkPacket::kProbeIP1Code, "10.1.2.3:3300");
  packet.store(NetworkPacket::kProbeIP2Code, "10.1.2.4");
  KQAddress first = packet.GetProbeAddress(0);
  KQAddress second = packet.GetProbeAddress(1);
  EXPECT_STREQ(first.toStringConst(), "10.1.2.3:3300");
  // The port is taken from the text after the colon; an address without one, like the second,
  // keeps only the host text.
  EXPECT_EQ(first.GetPort(), 3300);
  EXPECT_STREQ(second.toStringConst(), "10.1.2.4");
  EXPECT_EQ(first.getAddressType(), KQAddress::kInternetAddress);

  NetworkPacket missing(nullptr);
  // A probe address that was never stored is reported as a missing required field.
  EXPECT_THROW(missing.GetProbeAddress(0), KQRequiredPacketFieldMissingException);

  NetworkPacket tooLong(nullptr);
  // A text of exactly kMaxProbeAddressLength characters is already refused, so the limit excludes
  // its own value.
  tooLong.store(NetworkPacket::kProbeIP1Code, std::string(NetworkPacket::kMaxProbeAddressLength, 'a').c_str());
  EXPECT_THROW(tooLong.GetProbeAddress(0), KQSDKInternalException);
}

TEST(NetworkPacketHostTest, HostNameIsReadOnceAndStaysTheSame) {
  const char* first = NetworkPacket::GetHostName();
  EXPECT_EQ(std::string(first), localHostName());
  // The second call returns the same pointer, so the name is read once and kept for later calls.
  EXPECT_EQ(NetworkPacket::GetHostName(), first);
}
