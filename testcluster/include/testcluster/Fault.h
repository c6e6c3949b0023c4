// A fault the test cluster injects into what it sends: a damaged head, a cut
// or oversized datagram, a connection closed part way, no answer at all, or
// a node that ends its side and reads no more.
// Status and error fields are not faults of this kind: a reply packet carries
// them as ordinary fields (see Reply::status, Reply::error).
// Thread-safety: a value type; external synchronization required.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testcluster {

enum class Transport { kTcp, kUdp };

class Fault {
public:
  enum class Kind {
    kNone,
    kEofMarker,          // the end-of-file marker where the packet marker belongs
    kBadMarker,          // another int32 in place of the packet marker
    kSizeField,          // another int32 in the size field (negative, huge, short)
    kCloseAfter,         // send the first k bytes, then close the connection (UDP: send nothing)
    kSilence,            // send nothing; the connection stays open
    kWrongMagic,         // other 4 bytes in place of "KSQ2"
    kTruncatedDatagram,  // send only the first k bytes of the datagram
    kOversizedDatagram,  // pad the datagram to k bytes with a trailing field
    kStopReading,        // send nothing, end the sending side and read no more (see stopReading)
  };

  Fault() = default;
  static Fault none() { return Fault(); }
  static Fault eofMarker() { return Fault(Kind::kEofMarker); }
  static Fault badMarker(int32_t marker) { return Fault(Kind::kBadMarker, marker); }
  static Fault sizeField(int32_t size) { return Fault(Kind::kSizeField, size); }
  static Fault negativeSize(int32_t size = -1) { return sizeField(size); }
  static Fault hugeSize(int32_t size = 0x7FFFFFFF) { return sizeField(size); }
  static Fault closeAfter(size_t bytes) { return Fault(Kind::kCloseAfter, static_cast<int64_t>(bytes)); }
  static Fault silence() { return Fault(Kind::kSilence); }
  static Fault wrongMagic(std::string_view magic = "KSQ1");
  static Fault truncatedDatagram(size_t bytes) { return Fault(Kind::kTruncatedDatagram, static_cast<int64_t>(bytes)); }
  static Fault oversizedDatagram(size_t bytes) { return Fault(Kind::kOversizedDatagram, static_cast<int64_t>(bytes)); }
  // A node stopped part way through a transfer: over TCP it ends its sending
  // side (the client reads the end) but keeps the connection open, unread,
  // until the client closes it or the node drops it, so that what the client
  // still sends fills the buffers and no reset tells it of the end. In
  // process and over UDP it is a close.
  static Fault stopReading() { return Fault(Kind::kStopReading); }

  Kind kind() const { return mKind; }
  int64_t amount() const { return mAmount; }
  const std::string& magic() const { return mMagic; }
  // Whether the connection is closed after the bytes are sent (for
  // stopReading, once the client or the node ends it).
  bool closesConnection() const { return mKind == Kind::kCloseAfter || mKind == Kind::kStopReading; }
  bool stopsReading() const { return mKind == Kind::kStopReading; }

  // The bytes to send in place of `encoded` (a framed packet over TCP, a body
  // over UDP). Faults of the other transport leave the bytes as they are.
  std::string apply(std::string encoded, Transport transport) const;

private:
  explicit Fault(Kind kind, int64_t amount = 0) : mKind(kind), mAmount(amount) {}

  Kind mKind = Kind::kNone;
  int64_t mAmount = 0;
  std::string mMagic;
};

// Code of the padding field that Fault::oversizedDatagram appends.
constexpr int16_t kPaddingFieldCode = 32767;

}  // namespace testcluster
