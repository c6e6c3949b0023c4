/*
 * AppProfilePacket: the application-profile clip family (message id 62). An
 * application's profile clip is set (AppProfileSetClipRequest, replacing the
 * previous one) and read back (AppProfileGetClipRequest); the replies carry
 * their status in field 105 instead of the usual 113, with a table of their
 * own (checkControl).
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef APPPROFILEPACKET_H
#define APPPROFILEPACKET_H

#include "KQClipGuid.h"
#include "KQUtilsExport.h"
#include "NetworkPacket.h"

class KQBasicStringBuffer;

class KQUTILS_API AppProfilePacket : public NetworkPacket {
public:
  static constexpr short kOpcodeCode = 101;
  static constexpr short kProfileVersionCode = 102;
  static constexpr short kNewClipIdCode = 103;
  static constexpr short kPreviousClipIdCode = 104;
  static constexpr short kStatusCode = 105;
  // The get-clip reply names the profile clip under the same code as the
  // set-clip request's new clip.
  static constexpr short kClipIdCode = kNewClipIdCode;

  static constexpr int kProfileVersion = 1;
  static constexpr int kSetClipOpcode = 0;
  static constexpr int kGetClipOpcode = 1;
  // Statuses of a reply (field 105) that fail.
  static constexpr int kStatusNotAllowed = 1;
  static constexpr int kStatusClipNotFound = 2;
  static constexpr int kStatusClipNotWritten = 3;
  static constexpr int kStatusBadParameter = 4;

  // The common fields, then 3 = 62 and 102 = 1.
  explicit AppProfilePacket(const KQBasicStringBuffer* transactionId);
  ~AppProfilePacket() override;

  // The reply status: field 105, 0 when absent.
  int GetControl() override;
  // checkControl(GetControl()).
  void checkControl();
  // Throws for statuses 1 to 4 (KQNotAllowedException,
  // KQProfileClipIDNotFoundException, KQProfileClipIDWriteException,
  // KQParameterException, each with the status as system error); returns
  // for any other status.
  void checkControl(int status);
};

class KQUTILS_API AppProfileSetClipRequest : public AppProfilePacket {
public:
  // 101 = 0, 103 = newClip, 104 = previousClip; flag is not used.
  AppProfileSetClipRequest(const KQClipGuid& newClip, const KQClipGuid& previousClip,
                           const KQBasicStringBuffer* transactionId, unsigned char flag);
  ~AppProfileSetClipRequest() override;
};

// A packet to receive the reply into (the id is only logged).
class KQUTILS_API AppProfileSetClipReply : public AppProfilePacket {
public:
  explicit AppProfileSetClipReply(const KQBasicStringBuffer* transactionId);
  ~AppProfileSetClipReply() override;
};

class KQUTILS_API AppProfileGetClipRequest : public AppProfilePacket {
public:
  // 101 = 1.
  explicit AppProfileGetClipRequest(const KQBasicStringBuffer* transactionId);
  ~AppProfileGetClipRequest() override;
};

// A packet to receive the reply into (the id is only logged).
class KQUTILS_API AppProfileGetClipReply : public AppProfilePacket {
public:
  // Bytes of field 103 that GetClipID reads, terminator included.
  static constexpr int kClipIdBufferSize = 256;

  explicit AppProfileGetClipReply(const KQBasicStringBuffer* transactionId);
  ~AppProfileGetClipReply() override;

  // The profile clip id of field 103 (its first kClipIdBufferSize - 1
  // characters). The field must exist and be text; the id's own checks
  // apply (KQParameterException).
  KQClipGuid GetClipID();
};

#endif
