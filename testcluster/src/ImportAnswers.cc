// The import answer: an object of the store sent back in data packets.
#include "testcluster/ImportAnswers.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AnswerFields.h"
#include "testcluster/Answers.h"
#include "testcluster/ClipChangeableItems.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"
#include "testcluster/Store.h"
#include "testcluster/WireFormat.h"

namespace testcluster {

namespace {

// Where an answer stands between its packets; one per answer, shared by the
// producers of its rest.
struct ImportState {
  ImportState(ClusterEngine& c, ImportPlan p) : cluster(c), plan(std::move(p)) {}

  ClusterEngine& cluster;
  const ImportPlan plan;
  WirePacket head;  // message id and transaction id, for every packet
  ObjectKind kind = ObjectKind::kBlob;
  std::string address;
  int64_t offset = 0;  // of the next data byte
  int64_t end = 0;     // one past the last byte to send
  int64_t blockSize = 0;
  size_t packet = 0;  // index of the next packet
  size_t emptyLeft = 0;
  bool firstData = true;
  // Set when the answer reports the digest: over the object from its start
  // to the data sent so far.
  std::unique_ptr<Md5> digest;
  std::string partialState;  // the text of 189; empty: not sent
  WirePacket sharedFields;   // on the first and the last packet
  WirePacket mutableFields;  // a clip's changeable items, on the first packet
};

// The name an id is stored under: the whole id when the store holds it so
// (an object written with a naming discriminator), else its first
// kContentAddressLength characters (ids whose discriminator only names the
// reference to the object).
std::string storeAddress(ClusterEngine& cluster, ObjectKind kind, const std::string& id) {
  if (isPlainAddress(id) && cluster.store().objects().contains(kind, id)) return id;
  return id.substr(0, kContentAddressLength);
}

// One past the last byte of [offset, offset + length) within size; a
// negative length reaches the end.
int64_t rangeEnd(int64_t offset, int64_t length, int64_t size) {
  if (offset >= size) return offset;
  if (length < 0 || length > size - offset) return size;
  return offset + length;
}

// Bytes of the data packet that starts at state.offset.
int64_t packetLength(const ImportState& state) {
  const int64_t left = state.end - state.offset;
  int64_t want = state.plan.packetBytes;
  if (state.firstData && state.plan.firstPacketBytes > 0) {
    want = state.plan.firstPacketBytes;
  } else if (want <= 0) {
    // Whole blocks, ending on a boundary of the chunk.
    const int64_t chunk = state.blockSize > 0
                              ? std::max<int64_t>(1, kImportPacketBytes / state.blockSize) * state.blockSize
                              : kImportPacketBytes;
    want = chunk - state.offset % chunk;
  }
  return std::min(want, left);
}

// Feeds the digest with the object's bytes in [from, to), in store-sized pieces.
void digestRange(ImportState& state, int64_t from, int64_t to) {
  for (int64_t at = from; at < to;) {
    const int64_t piece = std::min(kMaxReadLength, to - at);
    state.digest->update(state.cluster.store().objects().read(state.kind, state.address, at, piece));
    at += piece;
  }
}

WirePacket withHead(const ImportState& state, int32_t control) {
  WirePacket out = state.head;
  out.add(intField(kFieldControl, control));
  return out;
}

// The next packet of the answer, under the plan's fault for its index, and
// then the rest.
Reply nextPacket(const std::shared_ptr<ImportState>& state) {
  const ImportPlan& plan = state->plan;
  const size_t index = state->packet++;
  if (index == plan.closeAt) return Reply::close();
  if (index == plan.silentAt) return Reply::fault(Fault::silence());
  if (index == plan.statusAt) return Reply::packet(withHead(*state, plan.status));

  const bool first = index == 0;
  bool last = false;
  WirePacket packet;
  if (state->emptyLeft > 0) {
    --state->emptyLeft;
    packet = withHead(*state, 0);
  } else if (state->offset < state->end) {
    const int64_t length = packetLength(*state);
    std::string data = state->cluster.store().objects().read(state->kind, state->address, state->offset, length);
    if (state->digest) state->digest->update(data);
    if (index == plan.flipAt && !data.empty()) data[0] = static_cast<char>(~data[0]);
    const int64_t echo = index == plan.wrongOffsetAt ? state->offset + 1 : state->offset;
    packet = withHead(*state, 0);
    packet.add(longField(kFieldImportOffset, echo));
    packet.add(WireField{kFieldImportData, kTypeByteArray, std::move(data)});
    state->offset += length;
    state->firstData = false;
  } else {
    last = true;
    packet = withHead(*state, kImportLastControl);
    if (state->digest) {
      const char kind = state->kind == ObjectKind::kBlob ? kBlobKind : kClipKind;
      packet.add(textField(kFieldImportDigest, digestText(state->digest->finish(), kind)));
    }
  }
  if (first && !state->partialState.empty()) packet.add(textField(kFieldImportPartialState, state->partialState));
  if (first) {
    for (const WireField& field : state->mutableFields.fields()) packet.add(field);
  }
  if (first || last) {
    for (const WireField& field : state->sharedFields.fields()) packet.add(field);
  }
  Reply reply = Reply::packet(std::move(packet));
  if (!last) reply.then(Reply::more([state] { return nextPacket(state); }));
  return reply;
}

// The changeable items the index keeps for the clip (its attributes named
// "vclipdescription..."), as the names and values a descriptor read returns.
void addMutableItems(ClusterEngine& cluster, const std::string& address, WirePacket& fields) {
  const std::optional<ClipRecord> record = cluster.store().clips().find(address);
  if (!record) return;
  std::vector<std::string> names;
  std::vector<std::string> values;
  for (const auto& [name, value] : record->attributes) {
    if (name.rfind(kMutableItemPrefix, 0) == 0) {
      names.push_back(name);
      values.push_back(value);
    }
  }
  for (const auto& [name, value] : changeableItems(cluster, address)) {
    names.push_back(name);
    values.push_back(value);
  }
  if (names.empty()) return;
  fields.add(textArrayField(kFieldImportMutableNames, names));
  fields.add(textArrayField(kFieldImportMutableValues, values));
}

}  // namespace

Reply answerImport(ClusterEngine& cluster, const WirePacket& request, const ImportPlan& plan) {
  auto state = std::make_shared<ImportState>(cluster, plan);
  state->head.add(intField(kFieldMessageId, kMsgZad));
  if (const WireField* id = request.find(kFieldTransactionId)) state->head.add(*id);

  const bool descriptor = request.getInt(kFieldImportClipDescriptor, 0) == 1;
  state->kind = descriptor ? ObjectKind::kDescriptor : ObjectKind::kBlob;
  state->address = storeAddress(cluster, state->kind, request.getText(kFieldZadBlobId));
  const int64_t offset = request.has(kFieldImportOffset) ? request.getLong(kFieldImportOffset) : 0;
  const int64_t length = request.has(kFieldImportLength) ? request.getLong(kFieldImportLength) : -1;
  if (offset < 0) {
    WirePacket refused = withHead(*state, kImportRefused);
    refused.add(textField(kFieldException, "negative offset"));
    return Reply::packet(refused);
  }
  const int64_t size =
      isPlainAddress(state->address) ? cluster.store().objects().size(state->kind, state->address) : -1;
  if (size < 0) {
    WirePacket refused = withHead(*state, kImportNotStored);
    refused.add(textField(kFieldException, "not stored"));
    return Reply::packet(refused);
  }

  const ClusterReport report = cluster.report();
  state->offset = offset;
  state->end = rangeEnd(offset, length, size);
  state->blockSize = report.blockSize;
  state->emptyLeft = plan.emptyPackets;
  addSharedFields(cluster, report, state->sharedFields);
  if (descriptor) addMutableItems(cluster, state->address, state->mutableFields);
  const int64_t block = report.blockSize;
  if (block > 0 && offset > 0 && offset % block == 0 && offset % static_cast<int64_t>(kMd5BlockSize) == 0 &&
      offset <= size) {
    state->digest = std::make_unique<Md5>();
    digestRange(*state, 0, offset);
    state->partialState = digestText(state->digest->chainingState(), 0);
  }
  return nextPacket(state);
}

Handler importAnswer(ClusterEngine& cluster, ImportPlan plan) {
  return [&cluster, plan](const RecordedPacket& request) { return answerImport(cluster, request.packet, plan); };
}

void installImportAnswers(ClusterEngine& engine) {
  engine.handle(kMsgZad, kZadImport, [](Request& r) { return answerImport(r.cluster, r.packet()); });
}

}  // namespace testcluster
