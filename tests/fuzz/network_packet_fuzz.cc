// libFuzzer entry for packets received from a cluster: the input arrives
// through a socket pair, once as the TCP form (marker, size, body) that
// NetworkPacket::receive and ZADPacket::receive read, and once as a probe
// datagram that ZADProbeReply::receive reads. What is accepted is read as
// the client reads replies: status, server text, node addresses, blob id,
// and the rendering that goes to the debug log. Refusals are KQExceptions
// and are expected. Findings besides crashes, sanitizer reports and leaks: a
// received packet whose rendering for the log fails.
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <type_traits>

#include "FuzzInput.h"
#include "KQAddress.h"
#include "KQBasicStringBuffer.h"
#include "KQDatagramSocket.h"
#include "KQObjectGuid.h"
#include "KQStreamSocket.h"
#include "NetworkPacket.h"
#include "PoolServerPacket.h"
#include "Refusals.h"
#include "ZADPacket.h"
#include "kqos.h"

namespace {

using fuzz::tolerant;

// Every byte is in the socket before the packet reads, so no wait is
// needed; a harness that waits anyway gives up after this long.
const int kReceiveTimeoutMillis = 1000;

void readReply(NetworkPacket& packet) {
  tolerant([&] { packet.GetControl(); });
  tolerant([&] { packet.checkControl(); });
  // The rendering that goes to the debug log must never fail the receiver.
  if (!tolerant([&] { kq_free(packet.toString()); })) {
    fuzz::finding("a received packet cannot be rendered for the log");
  }
  for (short index = 0; index < 2; ++index) {
    tolerant([&] { packet.GetProbeAddress(index); });
  }
  tolerant([&] {
    int count = 0;
    std::unique_ptr<KQBasicStringBuffer[]> nodes(packet.GetStrArray(NetworkPacket::kProbeAllCode, count));
  });
}

// The input written to one end of a socket pair of the given type, which is
// then closed; the other end is handed to the connection, which owns it.
bool feed(const std::string& bytes, int type, KQSocket& connection) {
  int ends[2];
  if (socketpair(AF_UNIX, type, 0, ends) != 0) {
    return false;
  }
  const bool written = kq_write(ends[0], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  kq_close(ends[0]);
  if (!written) {
    kq_close(ends[1]);
    return false;
  }
  if (type == SOCK_DGRAM) {
    static_cast<KQDatagramSocket&>(connection).accept(ends[1]);
  } else {
    connection.accept(ends[1], type);
  }
  connection.setTimeout(kReceiveTimeoutMillis);
  return true;
}

template <class Packet>
void receiveStream(const std::string& bytes) {
  KQStreamSocket connection;
  if (!feed(bytes, SOCK_STREAM, connection)) {
    return;
  }
  Packet packet(nullptr);
  if (!tolerant([&] { packet.receive(connection); })) {
    return;
  }
  readReply(packet);
  if constexpr (std::is_base_of<ZADPacket, Packet>::value) {
    tolerant([&] { packet.GetBlobID(); });
  }
}

void receiveDatagram(const std::string& bytes) {
  KQDatagramSocket connection;
  if (!feed(bytes, SOCK_DGRAM, connection)) {
    return;
  }
  ZADProbeReply reply(nullptr);
  if (tolerant([&] { reply.receive(connection); })) {
    readReply(reply);
    tolerant([&] { reply.GetSegmentSize(); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  const std::string bytes = fuzz::bytesOf(data, size);
  receiveStream<NetworkPacket>(bytes);
  receiveStream<ZADPacket>(bytes);
  receiveDatagram(bytes);
  return 0;
}
