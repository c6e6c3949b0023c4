#include "testcluster/Reply.h"

namespace testcluster {

Reply Reply::packet(WirePacket packet, Fault fault) {
  Reply reply;
  reply.mItems.push_back(Item{std::move(packet), fault, false, {}});
  return reply;
}

Reply Reply::status(int32_t status, std::string_view message) {
  WirePacket p{intField(kFieldControl, status)};
  if (!message.empty()) p.add(textField(kFieldException, message));
  return packet(std::move(p));
}

Reply Reply::error(int32_t error, std::string_view message) {
  WirePacket p{intField(kFieldControl, 0), intField(kFieldZadError, error)};
  if (!message.empty()) p.add(textField(kFieldException, message));
  return packet(std::move(p));
}

Reply Reply::fault(Fault fault) { return packet(WirePacket(), fault); }

Reply Reply::raw(std::string bytes, Fault fault) {
  Reply reply;
  reply.mItems.push_back(Item{WirePacket(), fault, true, std::move(bytes)});
  return reply;
}

Reply& Reply::then(Reply next) {
  for (Item& item : next.mItems) mItems.push_back(std::move(item));
  return *this;
}

}  // namespace testcluster
