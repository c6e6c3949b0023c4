/*
 * Builds replies as ordered lists of items: packets with an optional fault, raw bytes, pauses, and
 * producers of further replies. Each factory makes a one-item reply, and then() appends another
 * reply's items, so an answer is composed in send order.
 */
#include "testcluster/Reply.h"

namespace testcluster {

Reply Reply::packet(WirePacket packet, Fault fault) {
  Reply reply;
  Item item;
  item.packet = std::move(packet);
  item.fault = fault;
  reply.mItems.push_back(std::move(item));
  return reply;
}

Reply Reply::status(int32_t status, std::string_view message) {
  // The exception text field is added only for a non-empty message.
  WirePacket p{intField(kFieldControl, status)};
  if (!message.empty()) p.add(textField(kFieldException, message));
  return packet(std::move(p));
}

Reply Reply::error(int32_t error, std::string_view message) {
  // Control is 0 here, and the error code travels in its own field.
  WirePacket p{intField(kFieldControl, 0), intField(kFieldZadError, error)};
  if (!message.empty()) p.add(textField(kFieldException, message));
  return packet(std::move(p));
}

// A fault alone travels on an empty packet.
Reply Reply::fault(Fault fault) { return packet(WirePacket(), fault); }

Reply Reply::raw(std::string bytes, Fault fault) {
  Reply reply;
  Item item;
  item.kind = Item::Kind::kRaw;
  item.fault = fault;
  item.raw = std::move(bytes);
  reply.mItems.push_back(std::move(item));
  return reply;
}

Reply Reply::delay(std::chrono::milliseconds pause) {
  Reply reply;
  Item item;
  item.kind = Item::Kind::kDelay;
  item.delay = pause;
  reply.mItems.push_back(std::move(item));
  return reply;
}

Reply Reply::more(std::function<Reply()> producer) {
  Reply reply;
  Item item;
  item.kind = Item::Kind::kMore;
  // The producer is stored here, not called.
  item.more = std::move(producer);
  reply.mItems.push_back(std::move(item));
  return reply;
}

Reply& Reply::then(Reply next) {
  // Items are moved out of next and keep their order after this reply's own; returning *this
  // allows chaining.
  for (Item& item : next.mItems) mItems.push_back(std::move(item));
  return *this;
}

}  // namespace testcluster
