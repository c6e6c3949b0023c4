// The two authentication exchanges, checked against the engine's profiles
// with the test cluster's own HMAC.
//
// Negotiation (family 52, op code 1): the scheme (123) must be BasicScheme,
// else 125 = 2. The cluster picks the first protocol of its
// ClusterReport::acceptedProtocols that the client offered (126, a string
// array), else 125 = 3; the answer is 125 = 0 and 126 = [picked]. The pick
// is kept in the connection's session.
// Challenge (family 53): the init (122 = 1, 124 the profile name) is
// answered with 122 = 2 and random challenge bytes in 125, or 123 =
// kUnknownPrincipal (no profile of that name) or kNoNegotiation (no
// negotiation before). The response (122 = 3, 126 the HMAC of the challenge
// keyed with the profile's secret, SHA-256 for ChallengeResponseSHA256, MD5
// otherwise) is answered with 122 = 4 and 127 telling whether it matched; a
// match makes the profile the connection's user. The handshake ends either
// way.
#include <random>
#include <string>
#include <vector>

#include "AnswerFields.h"
#include "testcluster/Answers.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"

namespace testcluster {

namespace {

constexpr int16_t kFieldScheme = 123;
constexpr int16_t kFieldNegotiationStatus = 125;
constexpr int16_t kFieldProtocols = 126;
constexpr int16_t kFieldChallengeError = 123;
constexpr int16_t kFieldPrincipal = 124;
constexpr int16_t kFieldChallenge = 125;
constexpr int16_t kFieldResponse = 126;
constexpr int16_t kFieldResult = 127;
constexpr size_t kChallengeSize = 32;

WirePacket head(Request& r) {
  WirePacket reply{intField(kFieldMessageId, r.family)};
  if (const WireField* id = r.packet().find(kFieldTransactionId)) reply.add(*id);
  return reply;
}

Reply answerNegotiation(Request& r) {
  WirePacket reply = head(r);
  r.session.handshake.reset();
  if (!r.packet().has(kFieldScheme) || r.packet().getText(kFieldScheme) != kAuthScheme) {
    return Reply::packet(reply.add(intField(kFieldNegotiationStatus, kUnknownScheme)));
  }
  const std::vector<std::string> offered =
      r.packet().has(kFieldProtocols) ? r.packet().getTextArray(kFieldProtocols) : std::vector<std::string>();
  for (const std::string& accepted : r.cluster.report().acceptedProtocols) {
    for (const std::string& protocol : offered) {
      if (protocol == accepted) {
        r.session.handshake = std::make_unique<AuthHandshake>();
        r.session.handshake->protocol = protocol;
        reply.add(intField(kFieldNegotiationStatus, 0));
        return Reply::packet(reply.add(textArrayField(kFieldProtocols, {protocol})));
      }
    }
  }
  return Reply::packet(reply.add(intField(kFieldNegotiationStatus, kUnknownProtocol)));
}

std::string randomChallenge() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  std::string bytes(kChallengeSize, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

Reply answerChallengeInit(Request& r) {
  WirePacket reply = head(r);
  reply.add(intField(kFieldAuthCrOpcode, kAuthCrChallenge));
  if (!r.session.handshake) {
    return Reply::packet(reply.add(intField(kFieldChallengeError, kNoNegotiation)));
  }
  const std::string principal = r.packet().has(kFieldPrincipal) ? r.packet().getText(kFieldPrincipal) : "";
  if (!r.cluster.findProfile(principal)) {
    r.session.handshake.reset();
    return Reply::packet(reply.add(intField(kFieldChallengeError, kUnknownPrincipal)));
  }
  r.session.handshake->principal = principal;
  r.session.handshake->challenge = randomChallenge();
  reply.add(intField(kFieldChallengeError, 0));
  return Reply::packet(reply.add(bytesField(kFieldChallenge, r.session.handshake->challenge)));
}

Reply answerChallengeResponse(Request& r) {
  WirePacket reply = head(r);
  reply.add(intField(kFieldAuthCrOpcode, kAuthCrAck));
  std::unique_ptr<AuthHandshake> handshake = std::move(r.session.handshake);
  bool matched = false;
  if (handshake && !handshake->challenge.empty() && r.packet().has(kFieldResponse)) {
    if (std::optional<Profile> profile = r.cluster.findProfile(handshake->principal)) {
      const std::string expected = handshake->protocol == kSha256Protocol
                                       ? hmacSha256(profile->secret, handshake->challenge)
                                       : hmacMd5(profile->secret, handshake->challenge);
      matched = r.packet().getBytes(kFieldResponse) == expected;
    }
  }
  if (matched) r.session.user = handshake->principal;
  return Reply::packet(reply.add(boolField(kFieldResult, matched)));
}

}  // namespace

void installAuthenticationAnswers(ClusterEngine& engine) {
  engine.handle(kMsgAuthNegotiation, kAuthNegRequest, answerNegotiation);
  engine.handle(kMsgAuthChallenge, kAuthCrInit, answerChallengeInit);
  engine.handle(kMsgAuthChallenge, kAuthCrResponse, answerChallengeResponse);
}

bool needsAuthentication(const ClusterEngine& engine, const Session& session, int32_t family) {
  if (session.transport == Transport::kUdp || family == kMsgAuthNegotiation || family == kMsgAuthChallenge) {
    return false;
  }
  return session.user.empty() && engine.report().requireAuthentication;
}

}  // namespace testcluster
