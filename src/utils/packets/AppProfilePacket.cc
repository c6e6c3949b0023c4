// The application-profile clip family: its status table, requests and
// replies.
#include "AppProfilePacket.h"

#include "KQBasicStringBuffer.h"
#include "KQException.h"
#include "KQLogging.h"
#include "ServicePacketLog.h"

namespace {

// Status of a reply without field 105.
const int kProfileStatusOK = 0;

// Builds an exception of type E that carries the status as its code and throws it logged. It never
// returns, so checkControl's cases need no break.
template <class E>
[[noreturn]] void throwProfileStatus(int status) {
  E failure(status);
  KQ_THROW_LOGGED(failure);
}

}  // namespace

// Every profile packet carries the message id and the profile version before any subclass stores
// its own fields.
AppProfilePacket::AppProfilePacket(const KQBasicStringBuffer* transactionId) : NetworkPacket(transactionId) {
  store(kNetMessageIdCode, kAppProfileMessageId);
  store(kProfileVersionCode, kProfileVersion);
}

AppProfilePacket::~AppProfilePacket() {}

// A reply without a status field reads as kProfileStatusOK, so checkControl lets it pass.
int AppProfilePacket::GetControl() { return GetInt(kStatusCode, kProfileStatusOK); }

void AppProfilePacket::checkControl() { checkControl(GetControl()); }

// Maps four statuses to their own exception types. Any other status, OK included, returns
// normally.
void AppProfilePacket::checkControl(int status) {
  switch (status) {
    case kStatusNotAllowed:
      throwProfileStatus<KQNotAllowedException>(status);
    case kStatusClipNotFound:
      throwProfileStatus<KQProfileClipIDNotFoundException>(status);
    case kStatusClipNotWritten:
      throwProfileStatus<KQProfileClipIDWriteException>(status);
    case kStatusBadParameter:
      throwProfileStatus<KQParameterException>(status);
    default:
      return;
  }
}

// The trailing flag is unused. Both clip ids are stored as text, and the debug line names the
// transaction only when one is given.
AppProfileSetClipRequest::AppProfileSetClipRequest(const KQClipGuid& newClip, const KQClipGuid& previousClip,
                                                   const KQBasicStringBuffer* transactionId, unsigned char /*flag*/)
    : AppProfilePacket(transactionId) {
  store(kOpcodeCode, kSetClipOpcode);
  store(kNewClipIdCode, newClip.toString());
  store(kPreviousClipIdCode, previousClip.toString());
  if (transactionId != nullptr) {
    KQLogging::Debug(KQLogging::TRANSACTION, "AppProfileSetClipRequest(%s,%s,%s)", newClip.toString(),
                     previousClip.toString(), transactionId->toStringConst());
  } else {
    KQLogging::Debug(KQLogging::TRANSACTION, "AppProfileSetClipRequest(%s,%s)", newClip.toString(),
                     previousClip.toString());
  }
}

AppProfileSetClipRequest::~AppProfileSetClipRequest() {}

// The reply gets no transaction id of its own. The id passed in only reaches the creation log
// line, and the get reply below does the same.
AppProfileSetClipReply::AppProfileSetClipReply(const KQBasicStringBuffer* transactionId) : AppProfilePacket(nullptr) {
  servicepacket::logCreatedCall("AppProfileSetClipReply", transactionId);
}

AppProfileSetClipReply::~AppProfileSetClipReply() {}

AppProfileGetClipRequest::AppProfileGetClipRequest(const KQBasicStringBuffer* transactionId)
    : AppProfilePacket(transactionId) {
  // A get request carries only the opcode on top of the common header fields.
  store(kOpcodeCode, kGetClipOpcode);
  servicepacket::logCreatedCall("AppProfileGetClipRequest", transactionId);
}

AppProfileGetClipRequest::~AppProfileGetClipRequest() {}

AppProfileGetClipReply::AppProfileGetClipReply(const KQBasicStringBuffer* transactionId) : AppProfilePacket(nullptr) {
  servicepacket::logCreatedCall("AppProfileGetClipReply", transactionId);
}

AppProfileGetClipReply::~AppProfileGetClipReply() {}

// size starts at the buffer's full capacity, which is the limit GetString is given for the text
// and its terminator. The text is then parsed into the clip id.
KQClipGuid AppProfileGetClipReply::GetClipID() {
  char text[kClipIdBufferSize];
  int size = kClipIdBufferSize;
  GetString(kClipIdCode, text, &size);
  return KQClipGuid(text);
}
