// The answers to the small requests of the blob and clip family and to the
// profile-clip requests (BlobAnswers.h).
#include "testcluster/BlobAnswers.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AnswerFields.h"
#include "testcluster/Answers.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"

namespace testcluster {

namespace {

// Numbers the reference ids of created clips, process-wide.
std::atomic<uint64_t> sCreatedClips{0};

// A request whose kFieldClipItself field is 1 addresses a clip descriptor; any other value, or no
// such field (read as 0), addresses a blob.
ObjectKind kindOf(const WirePacket& request) {
  return request.getInt(kFieldClipItself, 0) == 1 ? ObjectKind::kDescriptor : ObjectKind::kBlob;
}

// The id a request names; "" (which names nothing stored) when it names none.
std::string namedId(const WirePacket& request) {
  return request.has(kFieldZadBlobId) ? request.getText(kFieldZadBlobId) : std::string();
}

// The address the store holds the object of `id` under, if it holds it.
std::optional<std::string> storedAddress(Store& store, ObjectKind kind, const std::string& id) {
  if (store.objects().contains(kind, id)) return id;
  // Tried only after the exact id misses: the store is asked again under the id's first
  // kContentAddressLength characters, so an id that extends a stored address still finds that
  // address.
  if (id.size() > kContentAddressLength) {
    std::string address = id.substr(0, kContentAddressLength);
    if (store.objects().contains(kind, address)) return address;
  }
  return std::nullopt;
}

// The shared reply head, the count, then the fields the cluster's report supplies; the exists and
// purge answers both end with this.
WirePacket countReply(Request& r, int32_t count) {
  WirePacket reply = replyHead(r);
  reply.add(intField(kFieldCount, count));
  addSharedFields(r.cluster, r.cluster.report(), reply);
  return reply;
}

// Answers a count of 1 when the named object is stored under its id or under its address prefix
// (storedAddress), and 0 otherwise.
Reply answerExists(Request& r) {
  const WirePacket& request = r.packet();
  const bool found = storedAddress(r.cluster.store(), kindOf(request), namedId(request)).has_value();
  return Reply::packet(countReply(r, found ? 1 : 0));
}

// The refusal's status goes into the control field; a veto reason is added only when the refusal
// carries one.
WirePacket refusalReply(Request& r, const DeleteRefusal& refusal) {
  WirePacket reply = replyHead(r);
  reply.set(intField(kFieldControl, refusal.status));
  if (refusal.vetoReason) reply.add(intField(kFieldErrorReason, *refusal.vetoReason));
  return reply;
}

// The outcome depends on the kind of object, the purge flag and whether the object is stored. A
// descriptor with kFieldPurge explicitly 0 and a non-empty id is a delete. Any other descriptor
// request is a purge. A blob request goes to the blob purge check. Any refusal answers at once,
// before anything is removed.
Reply answerPurge(Request& r) {
  const WirePacket& request = r.packet();
  const ObjectKind kind = kindOf(request);
  const std::string id = namedId(request);
  const std::optional<std::string> address = storedAddress(r.cluster.store(), kind, id);
  const bool deleting = kind == ObjectKind::kDescriptor && request.getInt(kFieldPurge, 1) == 0 && !id.empty();
  // A purge of a clip removes it as a privileged delete does, and a hold
  // keeps it from that as from any delete.
  const bool purgingClip = kind == ObjectKind::kDescriptor && !deleting;
  // The delete checks run only for a stored clip; a clip the store lacks goes on to a count of 0.
  if ((deleting || purgingClip) && address) {
    const std::string reason = request.has(kFieldReason) ? request.getText(kFieldReason) : std::string();
    // A purge is always privileged. A delete is privileged only when the options carry the
    // kPrivilegedDelete bit and a reason is given: the bit without a reason field makes a plain
    // delete.
    const bool privileged =
        purgingClip ||
        (request.has(kFieldOptions) && (request.getLong(kFieldOptions) & kPrivilegedDelete) != 0 && !reason.empty());
    if (const std::optional<DeleteRefusal> refusal =
            refuseDelete(r.cluster, *address, privileged, clusterNowMillis(r.cluster))) {
      return Reply::packet(refusalReply(r, *refusal));
    }
    // The reason is written while the clip is still stored, before the removal below.
    if (deleting) {
      if (!reason.empty()) r.cluster.store().clips().setAttribute(*address, kDeleteReasonAttribute, reason);
      r.cluster.store().passed(StoreStep::kDeleteReasonRecorded);
    }
  }
  // A stored blob is removed only if refuseBlobPurge finds nothing against it.
  if (kind == ObjectKind::kBlob && address) {
    if (const std::optional<DeleteRefusal> refusal =
            refuseBlobPurge(r.cluster, *address, clusterNowMillis(r.cluster))) {
      return Reply::packet(refusalReply(r, *refusal));
    }
  }
  // True only when the address was found and the store's remove reports success.
  const bool removed = address.has_value() && r.cluster.store().objects().remove(kind, *address);
  const bool descriptorRemoved = removed && kind == ObjectKind::kDescriptor;
  if (descriptorRemoved) r.cluster.store().passed(StoreStep::kDescriptorRemoved);
  // Marked once the descriptor is gone: a crash between leaves a live clip
  // without its descriptor, which the next open marks deleted
  // (StoreRecovery.h). A purged clip is gone as a deleted one is.
  if (deleting || descriptorRemoved) {
    // A delete of a clip the store does not hold still marks the named id, because value_or falls
    // back to it.
    r.cluster.store().clips().markDeleted(address.value_or(id), clusterNowMillis(r.cluster));
  }
  return Reply::packet(countReply(r, removed ? 1 : 0));
}

Reply answerClipCreate(Request& r) {
  // The counter is incremented before use, so the first clip a process creates is numbered 1. For
  // example, cluster "c1" gives "c1-clip-1". The same id goes in the round-trip packet and in the
  // reference field.
  const std::string referenceId = r.cluster.clusterId() + "-clip-" + std::to_string(++sCreatedClips);
  WirePacket reply = replyHead(r);
  reply.add(packetField(kFieldClipRoundTrip, WirePacket{textField(1, referenceId)}));
  reply.add(textField(kFieldCreateTime, std::to_string(clusterNowMillis(r.cluster))));
  reply.add(textField(kFieldReferenceId, referenceId));
  return Reply::packet(reply);
}

// The first member is this cluster's own node addresses, joined by commas. A federation member is
// added only when both its cluster id and its address list differ from this cluster's. The version
// is sent only when it is nonzero.
Reply answerFederationDiscovery(Request& r) {
  std::string own;
  for (int node = 0; node < r.cluster.nodeCount(); ++node) {
    own += (node == 0 ? "" : ",") + r.cluster.nodeAddress(node);
  }
  std::vector<std::string> members{own};
  const Federation federation = r.cluster.federation();
  for (const FederationMember& member : federation.members) {
    if (member.clusterId != r.cluster.clusterId() && member.addresses != own) members.push_back(member.addresses);
  }
  WirePacket reply = replyHead(r);
  if (federation.version != 0) {
    reply.add(textField(kFieldFederationVersion, std::to_string(federation.version)));
  }
  reply.add(textArrayField(kFieldFederationMembers, members));
  return Reply::packet(reply);
}

// The message id field carries the request's family, and the transaction id is echoed when the
// request has one.
WirePacket profileReply(const Request& r, int32_t status) {
  WirePacket reply{intField(kFieldMessageId, r.family)};
  if (const WireField* id = r.packet().find(kFieldTransactionId)) reply.add(*id);
  reply.add(intField(kFieldProfileStatus, status));
  return reply;
}

Reply answerGetProfileClip(Request& r) {
  const std::string kept = r.cluster.profileClip(r.session.user);
  // An empty profile clip is answered as not found.
  if (kept.empty()) return Reply::packet(profileReply(r, kProfileClipNotFound));
  WirePacket reply = profileReply(r, 0);
  reply.add(textField(kFieldProfileClipId, kept));
  return Reply::packet(reply);
}

// A compare-and-set. The new id is written only when the previous id the client sends equals the
// one kept for the user. An absent previous id reads as empty, so it matches only a user with no
// profile clip kept.
Reply answerSetProfileClip(Request& r) {
  const WirePacket& request = r.packet();
  const std::string newId = request.has(kFieldProfileClipId) ? request.getText(kFieldProfileClipId) : "";
  if (newId.empty()) return Reply::packet(profileReply(r, kProfileBadParameter));
  const std::string previous =
      request.has(kFieldProfilePreviousClipId) ? request.getText(kFieldProfilePreviousClipId) : "";
  if (previous != r.cluster.profileClip(r.session.user)) {
    return Reply::packet(profileReply(r, kProfileClipNotWritten));
  }
  r.cluster.setProfileClip(r.session.user, newId);
  return Reply::packet(profileReply(r, 0));
}

}  // namespace

// The handler answers every recorded request with the target's status. It adds the target's
// cluster id when one is set; otherwise it adds the target's address list, never both.
Handler redirectAnswer(RedirectTarget target) {
  return [target = std::move(target)](const RecordedPacket& request) {
    WirePacket reply{intField(kFieldMessageId, request.messageId())};
    if (const WireField* id = request.packet.find(kFieldTransactionId)) reply.add(*id);
    reply.add(intField(kFieldControl, target.status));
    if (!target.clusterId.empty()) {
      reply.add(textField(kFieldRedirectClusterId, target.clusterId));
    } else {
      reply.add(textField(kFieldRedirectAddresses, target.addresses));
    }
    return Reply::packet(reply);
  };
}

// Registers each answer under its message and its request code.
void installBlobAnswers(ClusterEngine& engine) {
  engine.handle(kMsgZad, kZadExists, answerExists);
  engine.handle(kMsgZad, kZadPurge, answerPurge);
  engine.handle(kMsgZad, kZadClipCreate, answerClipCreate);
  engine.handle(kMsgZad, kZadFederationDiscovery, answerFederationDiscovery);
  engine.handle(kMsgAppProfile, kProfileGetClip, answerGetProfileClip);
  engine.handle(kMsgAppProfile, kProfileSetClip, answerSetProfileClip);
}

}  // namespace testcluster
