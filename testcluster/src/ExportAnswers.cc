// The export answers: a client stores a blob or a clip descriptor with an
// export request, data packets and a closing packet. The cluster puts the
// data together by offset, computes the content address itself, compares it
// with the one the client names and commits the object under its address.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AnswerFields.h"
#include "testcluster/Answers.h"
#include "testcluster/ClipChangeableItems.h"
#include "testcluster/ClipDiscriminator.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"

namespace testcluster {

namespace {

bool isClip(const WirePacket& request) { return request.getInt(kFieldExportIsClip, 0) == 1; }

std::string clipRole(const WirePacket& request) {
  return request.has(kFieldExportClipRole) ? request.getText(kFieldExportClipRole) : std::string();
}

// A stored descriptor is read whole to index its clip (ClipRetention.h);
// one the store cannot hand out whole is refused before it is stored.
constexpr int64_t kMaxDescriptorSize = kMaxReadLength;

ObjectKind exportedKindOf(const WirePacket& request) {
  return isClip(request) ? ObjectKind::kDescriptor : ObjectKind::kBlob;
}

// Whether the store holds the object under the id or under its content
// address alone (the id without its discriminator), durably: what is found
// is acknowledged as stored, or a clip is stored that names it.
bool holds(ClusterEngine& cluster, ObjectKind kind, const std::string& id) {
  ObjectStore& objects = cluster.store().objects();
  if (isPlainAddress(id) && objects.containsDurably(kind, id)) return true;
  const std::string address = id.substr(0, kContentAddressLength);
  return isPlainAddress(address) && objects.containsDurably(kind, address);
}

// An answer in the export's transaction: the id its request carried.
WirePacket answerHead(const WirePacket& exportRequest, int32_t status) {
  WirePacket answer{intField(kFieldMessageId, kMsgZad)};
  if (const WireField* id = exportRequest.find(kFieldTransactionId)) answer.add(*id);
  answer.add(intField(kFieldControl, status));
  return answer;
}

WirePacket refusal(const WirePacket& exportRequest, int32_t status, const std::string& why) {
  return answerHead(exportRequest, status).add(textField(kFieldException, why));
}

WirePacket stored(const WirePacket& exportRequest, int32_t status, const std::string& address) {
  return answerHead(exportRequest, status).add(textField(kFieldZadBlobId, address));
}

// The blob ids a clip names as written before it that the store lacks: a
// client names embedded data among them too, which lives in a stored
// descriptor, not in a blob, and the index knows which.
std::vector<std::string> unknownPreAssociated(Request& r) {
  std::vector<std::string> unknown;
  if (!isClip(r.packet()) || !r.packet().has(kFieldExportPreAssociated)) return unknown;
  for (const std::string& id : r.packet().getTextArray(kFieldExportPreAssociated)) {
    if (!holds(r.cluster, ObjectKind::kBlob, id) && !r.cluster.store().clips().embeds(id)) unknown.push_back(id);
  }
  return unknown;
}

// The id an unchanged descriptor is held under: the one named (102), with
// the request's discriminator (139) when it names the content address alone.
std::string unchangedId(const WirePacket& request) {
  std::string id = request.has(kFieldZadBlobId) ? request.getText(kFieldZadBlobId) : std::string();
  if (id.size() == kContentAddressLength && request.has(kFieldExportDiscriminator)) {
    id += request.getText(kFieldExportDiscriminator);
  }
  return id;
}

Reply answerExport(Request& r) {
  const WirePacket& request = r.packet();
  const std::vector<std::string> unknown = unknownPreAssociated(r);
  if (!unknown.empty()) {
    WirePacket reply = refusal(request, kExportNotStoredStatus, "pre-associated blobs not stored");
    reply.add(textArrayField(kFieldExportPreAssociated, unknown));
    addClusterTime(r.cluster, reply);
    return Reply::packet(reply);
  }
  WirePacket reply = answerHead(request, 0);
  addSharedFields(r.cluster, r.cluster.report(), reply);
  if (isClip(request) && request.getInt(kFieldExportUnchanged, 0) == 1) {
    // The client sends no data for a descriptor the cluster already holds:
    // the acknowledgement follows the reply at once.
    const std::string id = unchangedId(request);
    const bool held = holds(r.cluster, ObjectKind::kDescriptor, id);
    WirePacket ack = held ? stored(request, kExportStoredStatus, id)
                          : refusal(request, kExportNotStoredStatus, "descriptor not held: " + id);
    if (held) {
      const std::optional<ClipRecord> record = applyChangeableItems(r.cluster, id, request, clusterNowMillis(r.cluster));
      if (record) addChangeableItems(*record, ack, kFieldAckItemNames, kFieldAckItemValues);
    }
    addClusterTime(r.cluster, ack);
    return Reply::packet(reply).then(Reply::packet(ack));
  }
  auto exporting = std::make_unique<ExportInProgress>();
  exporting->request = request;
  exporting->writer = r.cluster.store().objects().create(exportedKindOf(request));
  r.session.exporting = std::move(exporting);
  return Reply::packet(reply);
}

// Indexes a descriptor just placed under its address, with the export's
// changeable items, in one change of the index, once `durable` made the
// descriptor durable: a clip the index holds already (the same clip again)
// keeps its record and takes the items, and nothing is written when neither
// changes. The record as it stands then, for the acknowledgement. The new
// record is made before, from the descriptor, so that the change holds the
// index no longer than its statements.
ClipRecord indexExportedClip(ClusterEngine& cluster, const std::string& address, const WirePacket& request,
                             const std::function<void()>& durable, ClipIndex::ExpectedChange& expected) {
  const int64_t now = clusterNowMillis(cluster);
  const ClipRecord fresh = newClipRecord(cluster, address, cluster.store().get(ObjectKind::kDescriptor, address), now);
  const auto edit = [&](std::optional<ClipRecord>& record) {
    const bool known = record && !record->deleted;
    if (!known) record = fresh;
    const bool changed = changeItems(*record, request, now);
    return changed || !known;
  };
  return *cluster.store().clips().update(address, edit, durable, &expected);
}

// The acknowledgement of a finished export, which the session no longer
// holds.
WirePacket acknowledge(Request& r, ExportInProgress& done) {
  const WirePacket& request = done.request;
  if (!done.refusal.empty()) return refusal(request, done.refusalStatus, done.refusal);
  std::string address = digestText(done.digest.finish(), isClip(request) ? kClipKind : kBlobKind);
  if (request.has(kFieldExportDiscriminator)) {
    address += request.getText(kFieldExportDiscriminator);
  } else if (isClip(request) && isXSetClipRole(clipRole(request))) {
    address += assignDiscriminator(clipRole(request));
  }
  const std::string named = r.packet().has(kFieldZadBlobId) ? r.packet().getText(kFieldZadBlobId) : std::string();
  // Bytes changed on the way must never be stored, least of all over the
  // good object a raw rewrite names.
  if (!named.empty() && named.substr(0, kContentAddressLength) != address.substr(0, kContentAddressLength)) {
    return refusal(request, kExportMismatchStatus, "content address " + address + ", client named " + named);
  }
  // An imported object keeps the id it came with, discriminator and all; a
  // raw write naming its content address alone keeps the request's
  // discriminator.
  if (request.has(kFieldExportWriteKind) && request.getText(kFieldExportWriteKind) == kRawWriteKind &&
      named.size() > kContentAddressLength) {
    address = named;
  }
  const ObjectKind kind = exportedKindOf(request);
  if (request.getInt(kFieldExportDuplicateDetection, 0) == 1 && holds(r.cluster, kind, address)) {
    return stored(request, kExportDuplicateStatus, address);
  }
  std::optional<ClipRecord> indexed;
  try {
    if (kind == ObjectKind::kDescriptor) {
      // Its clip's index change, and with it the sync of its directory,
      // joins the next group commit, which waits for it while it is synced.
      ClipIndex::ExpectedChange expected = r.cluster.store().clips().expectChange();
      const std::function<void()> durable = done.writer->place(address);
      r.cluster.store().passed(StoreStep::kObjectCommitted);
      indexed = indexExportedClip(r.cluster, address, request, durable, expected);
      r.cluster.store().passed(StoreStep::kClipIndexed);
    } else {
      done.writer->commit(address);
      r.cluster.store().passed(StoreStep::kObjectCommitted);
    }
  } catch (const StoreError& e) {
    return refusal(request, refusalStatus(e, kExportNotStoredStatus), e.what());
  }
  WirePacket ack = stored(request, kExportStoredStatus, address);
  if (indexed) addChangeableItems(*indexed, ack, kFieldAckItemNames, kFieldAckItemValues);
  return ack;
}

Reply answerExportData(Request& r) {
  ExportInProgress& x = *r.session.exporting;
  const WirePacket& packet = r.packet();
  const int32_t control = packet.getInt(kFieldControl, kExportDataControl);
  if (control == kExportAbortControl) {
    r.session.exporting.reset();
    return Reply::none();
  }
  const int64_t offset = packet.getLong(kFieldExportOffset);
  if (x.refusal.empty() && offset != x.nextOffset) {
    // Bytes out of place would be stored at the wrong place: the export
    // fails, and what follows is not kept.
    x.refusal = "data at offset " + std::to_string(offset) + " where " + std::to_string(x.nextOffset) + " was expected";
    x.refusalStatus = kExportNotStoredStatus;
  }
  if (control != kExportLastControl) {
    const WireField* data = packet.find(kFieldExportData);
    const std::string_view bytes = data != nullptr ? std::string_view(data->value) : std::string_view();
    if (x.refusal.empty() && isClip(x.request) &&
        x.nextOffset + static_cast<int64_t>(bytes.size()) > kMaxDescriptorSize) {
      x.refusal = "a descriptor over " + std::to_string(kMaxDescriptorSize) + " bytes";
      x.refusalStatus = kBadRequestStatus;
    }
    if (x.refusal.empty()) {
      try {
        x.digest.update(bytes);
        x.writer->append(bytes);
        r.cluster.store().passed(StoreStep::kExportDataWritten);
        x.nextOffset += static_cast<int64_t>(bytes.size());
      } catch (const StoreError& e) {
        // A store that cannot keep every byte keeps none: the export fails
        // at its end, as the client expects, and the temporary object goes.
        x.refusal = e.what();
        x.refusalStatus = refusalStatus(e, kExportNotStoredStatus);
        x.writer.reset();
      }
    }
    ++x.dataPackets;
    return Reply::none();
  }
  std::unique_ptr<ExportInProgress> done = std::move(r.session.exporting);
  WirePacket ack = acknowledge(r, *done);
  addClusterTime(r.cluster, ack);
  return Reply::packet(ack);
}

}  // namespace

void installExportAnswers(ClusterEngine& engine) {
  engine.handle(kMsgZad, kZadExport, answerExport);
  engine.handle(kMsgZad, kZadExportData, answerExportData);
}

}  // namespace testcluster
