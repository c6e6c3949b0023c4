/*
 * Runs the challenge-response exchange on the connection given at construction. init keeps the
 * user, the secret's address and length, and picks the hash from the protocol's prefix. run sends
 * the init packet and checks the challenge's kind and error code. It then keys the HMAC of the
 * challenge with the secret, sends it, and checks the acknowledgement. Every refusal is a logged
 * KQAuthFailedException.
 */
#include "ZADAuthCRTransaction.h"

#include "AuthChallengeResponse.h"
#include "AuthenticationChallengePacket.h"
#include "KQConnection.h"
#include "KQException.h"
#include "KQMD5_Router.h"
#include "KQProfileSecret.h"
#include "KQSHA256_Router.h"
#include "kqos.h"

namespace {

const int kMD5Size = 16;
const int kSHA256Size = 32;
// Packet kind of a reply that carries none.
const int kNoOpcode = -1;

// With a null message the exception keeps its own text; [[noreturn]] lets run() fall through no
// return path after a call.
[[noreturn]] void refuse(int systemError, const char* message) {
  KQAuthFailedException failure(systemError);
  if (message != nullptr) {
    failure.SetMessage("%s", message);
  }
  KQThrowLogged(failure, __FILE__, __LINE__);
}

// The response, wiped when it goes.
struct StResponse {
  unsigned char bytes[kSHA256Size] = {};
  // Also runs when run() throws after the HMAC, so the response never outlives the exchange. All
  // 32 bytes are wiped, even when MD5 filled only 16.
  ~StResponse() { KQProfileSecret::wipe(bytes, sizeof bytes); }
};

}  // namespace

ZADAuthCRTransaction::ZADAuthCRTransaction(KQConnection* connection, Cluster* cluster, KQTransactionContext& context,
                                           KQBasicStringBuffer* transactionId)
    : ClusterTransaction(kOpAuthentication, cluster, connection, transactionId),
      mSecret(nullptr),
      mSecretLength(0),
      mSHA256(0),
      mContext(&context) {}

ZADAuthCRTransaction::~ZADAuthCRTransaction() {}

void ZADAuthCRTransaction::init(const KQBasicStringBuffer& user, const void* secret, int secretLength,
                                const KQBasicStringBuffer& protocol) {
  mUser.strcpy(user);
  mSecret = secret;
  mSecretLength = secretLength;
  // A prefix match: "ChallengeResponseSHA256x" selects SHA-256, while "ChallengeResponse" or a
  // shorter name selects MD5.
  const size_t prefix = kq_strlen(kSHA256Protocol);
  mSHA256 = static_cast<size_t>(protocol.strlen()) >= prefix &&
            kq_strncmp(protocol.toStringConst(), kSHA256Protocol, prefix) == 0;
}

void ZADAuthCRTransaction::run() {
  try {
    AuthCallengeInit start(&mTransactionID, mUser.toStringConst());
    start.send(*mConnection);
    AuthChallenge challenge(&mTransactionID);
    challenge.receive(*mConnection);
    // A challenge without an opcode reads as kNoOpcode and is refused.
    if (challenge.GetInt(AuthenticationChallengePacket::kOpcodeCode, kNoOpcode) !=
        AuthenticationChallengePacket::kChallengeOpcode) {
      refuse(0, "challenge packet expected");
    }
    // The cluster's error code becomes the exception's system error, with no message.
    const int error = challenge.GetInt(AuthenticationChallengePacket::kErrorCodeCode, 0);
    if (error != 0) {
      refuse(error, nullptr);
    }
    const unsigned char* bytes = challenge.GetData(AuthenticationChallengePacket::kChallengeCode);
    const int length = challenge.GetDataLen(AuthenticationChallengePacket::kChallengeCode);
    StResponse response;
    const unsigned char* key = static_cast<const unsigned char*>(mSecret);
    int size;
    if (mSHA256) {
      KQSHA256_Router::KQSHA256_HMAC(bytes, length, key, mSecretLength, response.bytes);
      size = kSHA256Size;
    } else {
      KQMD5_Router::KQMD5_HMAC(bytes, length, key, mSecretLength, response.bytes);
      size = kMD5Size;
    }
    // Sends 32 bytes for SHA-256 and 16 for MD5.
    AuthChallengeResponse answer(&mTransactionID, response.bytes, size, *mContext);
    answer.send(*mConnection);
    AuthChallengeAck ack(&mTransactionID);
    ack.receive(*mConnection);
    if (ack.GetInt(AuthenticationChallengePacket::kOpcodeCode, kNoOpcode) !=
        AuthenticationChallengePacket::kAckOpcode) {
      refuse(0, "challenge ack packet expected");
    }
    // A missing result counts as a refusal, just as a false one does.
    if (!ack.GetExists(AuthenticationChallengePacket::kResultCode) ||
        !ack.GetBool(AuthenticationChallengePacket::kResultCode)) {
      refuse(0, nullptr);
    }
  } catch (KQException& e) {
    traceRun(e, "ZADAuthCRTransaction");
    throw;
  }
}
