/*
 * Damages an already encoded packet before it goes out. Fault::apply chooses the change by fault
 * kind and transport. A TCP frame holds a marker at byte 0, a size at byte 4 and the magic at byte
 * 8, while a datagram starts with its magic. A kind aimed at the other transport returns the bytes
 * unchanged, and kStopReading sends nothing.
 */
#include "testcluster/Fault.h"

#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

namespace {

constexpr size_t kMarkerOffset = 0;
constexpr size_t kSizeOffset = 4;
constexpr size_t kFramedMagicOffset = 8;

// Overwrites bytes at `offset` when the encoding is long enough to have them.
std::string overwrite(std::string bytes, size_t offset, const std::string& with) {
  // An encoding shorter than offset plus replacement is returned as it was, never grown.
  if (bytes.size() >= offset + with.size()) bytes.replace(offset, with.size(), with);
  return bytes;
}

}  // namespace

Fault Fault::wrongMagic(std::string_view magic) {
  Fault fault(Kind::kWrongMagic);
  // Cut to kMagicSize characters, then space-padded, so a short magic still covers exactly the
  // magic's bytes.
  fault.mMagic = std::string(magic.substr(0, kMagicSize));
  fault.mMagic.resize(kMagicSize, ' ');
  return fault;
}

std::string Fault::apply(std::string encoded, Transport transport) const {
  const bool tcp = transport == Transport::kTcp;
  const size_t amount = static_cast<size_t>(mAmount);
  switch (mKind) {
    case Kind::kEofMarker:
      return tcp ? overwrite(std::move(encoded), kMarkerOffset, beInt32(kEofMarker)) : std::move(encoded);
    case Kind::kBadMarker:
      return tcp ? overwrite(std::move(encoded), kMarkerOffset, beInt32(static_cast<int32_t>(mAmount)))
                 : std::move(encoded);
    case Kind::kSizeField:
      return tcp ? overwrite(std::move(encoded), kSizeOffset, beInt32(static_cast<int32_t>(mAmount)))
                 : std::move(encoded);
    case Kind::kCloseAfter:
      return tcp ? encoded.substr(0, amount) : std::move(encoded);
    case Kind::kStopReading:
      return std::string();
    case Kind::kWrongMagic:
      return overwrite(std::move(encoded), tcp ? kFramedMagicOffset : 0, mMagic);
    case Kind::kTruncatedDatagram:
      return tcp ? std::move(encoded) : encoded.substr(0, amount);
    case Kind::kOversizedDatagram: {
      if (tcp || amount <= encoded.size()) return encoded;
      const size_t room = amount - encoded.size();
      // The padding field's head takes part of the room, so room no larger than that head yields
      // an empty padding field.
      const size_t padding = room > kFieldHeadSize ? room - kFieldHeadSize : 0;
      return encoded + WirePacket{bytesField(kPaddingFieldCode, std::string(padding, 'p'))}.body().substr(kMagicSize);
    }
    case Kind::kNone:
    case Kind::kSilence:
      break;
  }
  return encoded;
}

}  // namespace testcluster
