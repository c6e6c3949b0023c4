/*
 * Builds the fields shared by object requests: opcode, digest name, clip-itself flag, the tested
 * id, and the clip id. Subclasses call storeMemberAndClipRoundTrip after their own fields. It
 * appends the federation-member flag and the context's clip round-trip packet when these apply.
 */
#include "ZADObjectRequest.h"

#include "ClusterTransaction.h"
#include "KQBlobGuid.h"
#include "KQClipGuid.h"
#include "KQTransactionContext.h"

ZADObjectRequest::ZADObjectRequest(const KQBasicStringBuffer* transactionId, int opcode, const KQClipGuid& clipId,
                                   const KQBlobGuid& blobId)
    : ZADPacket(transactionId) {
  // An empty blob id tests the clip itself. In that case 124 is 1 and 102 carries the clip id.
  const bool clipItself = blobId.isEmpty();
  store(kZadOpcodeCode, opcode);
  store(kDigestCode, kDigestName);
  store(kClipItselfCode, clipItself ? 1 : 0);
  store(kBlobIdCode, clipItself ? clipId.toString() : blobId.toString());
  store(kClipIdCode, clipId.toString());
}

ZADObjectRequest::~ZADObjectRequest() {}

void ZADObjectRequest::storeMemberAndClipRoundTrip(unsigned char federationMember, KQTransactionContext& context) {
  if (federationMember) {
    store(kFederationMemberCode, 1);
  }
  if (!context.getClipRoundTripPacket().IsEmpty()) {
    store(ClusterTransaction::kClipRoundTripCode, context.getClipRoundTripPacket());
  }
}
