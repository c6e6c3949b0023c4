/*
 * Reads integer header fields out of a recorded packet, giving -1 when a field is absent or
 * malformed, and makes size-limited copies of recordings. cappedCopy truncates oversized
 * byte-array fields and stores their full lengths in cutFields. valueLength consults cutFields
 * first, so callers still see the length a field had on the wire.
 */
#include "testcluster/RecordedPacket.h"

#include <algorithm>

namespace testcluster {

namespace {

// A field counts only if it is present, typed as integer and exactly four bytes long; anything
// else gives -1, so getInt never reads a wrong-sized value.
int32_t intOrMinusOne(const WirePacket& packet, int16_t code) {
  const WireField* f = packet.find(code);
  if (f == nullptr || f->type != kTypeInteger || f->value.size() != 4) return -1;
  return packet.getInt(code);
}

}  // namespace

int32_t RecordedPacket::messageId() const { return intOrMinusOne(packet, kFieldMessageId); }

int32_t RecordedPacket::requestType() const {
  // A negative code from requestTypeField gives -1 without reading the packet.
  const int16_t code = requestTypeField(messageId());
  return code < 0 ? -1 : intOrMinusOne(packet, code);
}

size_t RecordedPacket::valueLength(int16_t code) const {
  const auto cut = cutFields.find(code);
  if (cut != cutFields.end()) return cut->second;
  const WireField* f = packet.find(code);
  return f == nullptr ? 0 : f->value.size();
}

RecordedPacket cappedCopy(const RecordedPacket& packet, size_t cap) {
  RecordedPacket copy;
  copy.sequence = packet.sequence;
  copy.node = packet.node;
  copy.connection = packet.connection;
  copy.transport = packet.transport;
  copy.peer = packet.peer;
  copy.valid = packet.valid;
  copy.error = packet.error;
  // The larger of the stored size and the bytes held, so a packet that was already capped keeps
  // its first size.
  copy.rawSize = std::max(packet.rawSize, packet.raw.size());
  copy.cutFields = packet.cutFields;
  for (const WireField& f : packet.packet.fields()) {
    // Fields of other types, and byte arrays within the cap, are copied whole; with cap 16, a
    // 100-byte array keeps 16 bytes and cutFields gets {code, 100}.
    if (f.type != kTypeByteArray || f.value.size() <= cap) {
      copy.packet.add(f);
      continue;
    }
    copy.packet.add(WireField{f.code, f.type, f.value.substr(0, cap)});
    copy.cutFields.emplace(f.code, f.value.size());
  }
  // Raw bytes are cut to the cap once any field was cut, including cuts inherited from the source;
  // otherwise they are cut to kMaxRecordedRaw.
  copy.raw = packet.raw.substr(0, copy.cutFields.empty() ? kMaxRecordedRaw : cap);
  return copy;
}

}  // namespace testcluster
