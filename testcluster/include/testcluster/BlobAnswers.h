// The cluster's answers to the small blob and clip requests (family 42:
// exists, purge and delete, clip create, federation discovery) and to the
// profile-clip requests (family 62), and the redirecting answer tests put in
// rules. installBlobAnswers (Answers.h) registers the answers.
//
// Exists (42, op 2): 109 = 1 when the store holds the object, else 0. The
// object is the clip's descriptor when 124 = 1, else the blob; 102 names it.
// An object is found under the id as sent and, for an id longer than a
// content address, under its first kContentAddressLength characters.
// Purge (42, op 3): 138 = 1 purges, 0 deletes; 109 = the number of objects
// removed (0 or 1). A delete or purge of a clip also marks it deleted in
// the clip index; a delete keeps the reason (149) there, and is refused while
// the clip is held or retained (ClipRetention.h; a privileged delete has
// option bit 1 in 150), a purge as a privileged delete is: status 25 with
// 219 = 0 for a hold, 1 for a retention, and no text of the cluster's own.
// A purge of a blob that a held or retained clip links is refused alike.
// Both answers carry the pool id, metadata version and federation data the
// engine reports, as every answer of the cluster does.
// Clip create (42, op 12): 165 = the clip's round-trip packet (a nested
// packet holding the reference id in field 1), 144 = the creation time
// (milliseconds since 1970, decimal text), 110 = a reference id unique in
// the process.
// Federation discovery (42, op 11): 159 = the members' access-node lists,
// this cluster's own nodes first and then every member of the engine's
// federation data but itself; 160 = the federation version when it is not 0.
// A cluster outside any federation answers with itself as the one member.
// Profile clips (62, op 1 get, op 0 set), kept per cluster and profile (the
// user the connection authenticated as) in the engine: the status in 105.
// A get answers 103 = the kept id, or status kProfileClipNotFound. A set
// needs 103 (else kProfileBadParameter) and 104 equal to the kept id, empty
// when none is kept (else kProfileClipNotWritten); then 103 is kept.
//
// Thread-safety: the handlers are thread-safe (they use the engine's store
// and data, which have their own locks).
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/Rule.h"

namespace testcluster {

// Fields of the blob and clip family's small requests and answers.
constexpr int16_t kFieldCount = 109;  // exists and purge answers
constexpr int16_t kFieldClipItself = 124;
constexpr int16_t kFieldClipId = 105;
constexpr int16_t kFieldReferenceId = 110;
constexpr int16_t kFieldPurge = 138;
constexpr int16_t kFieldOptions = 150;
constexpr int16_t kFieldReason = 149;
constexpr int16_t kFieldCreateTime = 144;
constexpr int16_t kFieldClipRoundTrip = 165;
constexpr int16_t kFieldFederationMember = 155;  // requests of a federation member
constexpr int16_t kFieldRedirectClusterId = 192;
constexpr int16_t kFieldRedirectAddresses = 193;
// Fields and statuses of the profile-clip family.
constexpr int16_t kFieldProfileClipId = 103;
constexpr int16_t kFieldProfilePreviousClipId = 104;
constexpr int16_t kFieldProfileStatus = 105;
constexpr int32_t kProfileNotAllowed = 1;
constexpr int32_t kProfileClipNotFound = 2;
constexpr int32_t kProfileClipNotWritten = 3;
constexpr int32_t kProfileBadParameter = 4;

// Where a redirecting answer sends the client: the cluster of that id, or,
// when the id is empty, the nodes of a comma-separated address list. The
// answer's status (113) is 0 unless said: an export acknowledgement may
// redirect with another status.
struct RedirectTarget {
  std::string clusterId;
  std::string addresses;
  int32_t status = 0;
};

// An answer for a rule: the target's status, the request's family and
// transaction id, and 192 = the target's cluster id or else 193 = its
// addresses. Redirects an export, an import, a clip create or the closing
// packet of an export (its acknowledgement) alike:
//   cluster.addRule(Rule::on(kMsgZad, kZadClipCreate).answer(redirectAnswer({"cluster-9", ""})));
Handler redirectAnswer(RedirectTarget target);

}  // namespace testcluster
