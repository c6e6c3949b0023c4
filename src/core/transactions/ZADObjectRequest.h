/*
 * ZADObjectRequest: the head that the exists and purge requests share: the
 * operation, the digest name and the clip or blob they concern. An empty
 * blob id means the clip itself: 124 = 1 and 102 names the clip.
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef ZADOBJECTREQUEST_H
#define ZADOBJECTREQUEST_H

#include "KQCoreExport.h"
#include "ZADPacket.h"

class KQBasicStringBuffer;
class KQBlobGuid;
class KQClipGuid;
class KQTransactionContext;

class KQCORE_API ZADObjectRequest : public ZADPacket {
public:
  static constexpr short kDigestCode = 111;
  static constexpr short kClipItselfCode = 124;
  static constexpr short kClipIdCode = 105;
  static constexpr short kFederationMemberCode = 155;
  static constexpr const char* kDigestName = "MD5";

  ~ZADObjectRequest() override;

protected:
  // After the common fields: 101 = opcode, 111 = "MD5", 124, 102 (the blob
  // id, or the clip id for the clip itself), 105 (the clip id).
  ZADObjectRequest(const KQBasicStringBuffer* transactionId, int opcode, const KQClipGuid& clipId,
                   const KQBlobGuid& blobId);
  // 155 = 1 for a federation member, then 165 with the context's clip
  // round-trip packet when it is not empty.
  void storeMemberAndClipRoundTrip(unsigned char federationMember, KQTransactionContext& context);
};

#endif
