// What a node sends: nothing, one packet, or a sequence of packets and raw
// byte strings, each possibly under a Fault, with pauses between them. A
// handler returns one; a fixed one can be scripted directly:
//   node.on(kMsgZad, 2, Reply::status(2, "not stored"));
//   node.on(kMsgProbe, 1, Reply::packet({intField(334, 1), textField(336, "id")}));
//   node.onConnect(Reply::fault(Fault::eofMarker()));
//   Reply::delay(std::chrono::milliseconds(200)).then(Reply::status(0));
// Over TCP each packet goes out framed; over UDP as one datagram (body only).
// A long answer (a blob read back in many packets) is made piece by piece:
// Reply::more(producer) calls the producer when the items before it are
// sent, and sends what it returns, which may end in another `more`.
// Thread-safety: a value type; external synchronization required.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testcluster/Fault.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

class Reply {
public:
  struct Item {
    enum class Kind { kPacket, kRaw, kDelay, kMore };
    Kind kind = Kind::kPacket;
    WirePacket packet;
    Fault fault;
    std::string raw;                     // kRaw: sent exactly
    std::chrono::milliseconds delay{0};  // kDelay: on the cluster's clock
    std::function<Reply()> more;         // kMore: the rest of the answer
  };

  // Sends nothing.
  Reply() = default;
  static Reply none() { return Reply(); }
  static Reply packet(WirePacket packet, Fault fault = Fault::none());
  // A reply packet 113 = status, with 131 = message when the message is not empty.
  static Reply status(int32_t status, std::string_view message = {});
  // A reply packet 113 = 0, 116 = error, with 131 = message when not empty.
  static Reply error(int32_t error, std::string_view message = {});
  // An empty packet (magic only) under the fault; silence and close send nothing.
  static Reply fault(Fault fault);
  // Closes the connection without sending anything (over UDP: sends nothing).
  static Reply close() { return fault(Fault::closeAfter(0)); }
  // These bytes exactly (over UDP: as one datagram).
  static Reply raw(std::string bytes, Fault fault = Fault::none());
  // A pause before what follows; other connections are answered meanwhile.
  static Reply delay(std::chrono::milliseconds pause);
  // What `producer` returns, asked for once the items before it are sent.
  static Reply more(std::function<Reply()> producer);

  // Appends what `next` sends after what this one sends.
  Reply& then(Reply next);

  const std::vector<Item>& items() const { return mItems; }
  // The items themselves, for a sender that goes on with them (a data packet
  // is not copied).
  std::vector<Item> takeItems() && { return std::move(mItems); }
  bool sendsNothing() const { return mItems.empty(); }

private:
  std::vector<Item> mItems;
};

}  // namespace testcluster
