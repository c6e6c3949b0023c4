#include "testcluster/RecordedPacket.h"

namespace testcluster {

namespace {

int32_t intOrMinusOne(const WirePacket& packet, int16_t code) {
  const WireField* f = packet.find(code);
  if (f == nullptr || f->type != kTypeInteger || f->value.size() != 4) return -1;
  return packet.getInt(code);
}

}  // namespace

int32_t RecordedPacket::messageId() const { return intOrMinusOne(packet, kFieldMessageId); }

int32_t RecordedPacket::requestType() const {
  const int16_t code = requestTypeField(messageId());
  return code < 0 ? -1 : intOrMinusOne(packet, code);
}

}  // namespace testcluster
