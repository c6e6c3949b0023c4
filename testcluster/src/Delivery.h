// Turning a Reply into what a transport sends. Internal to the test cluster.
// Thread-safety: functions only.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "testcluster/Reply.h"

namespace testcluster {

// Most items one datagram answer may expand to through Reply::more.
constexpr size_t kMaxDatagramReplyItems = 1024;

// The bytes a packet or raw item stands for on the transport, fault applied:
// framed over TCP, the body alone over UDP.
std::string encodeItem(const Reply::Item& item, Transport transport);

// One datagram to send, or a pause before the next.
struct DatagramStep {
  bool isPause = false;
  std::chrono::milliseconds pause{0};
  std::string bytes;
  Reply::Item item;  // what the bytes stand for
};

// The datagrams of an answer and the pauses between them. A silence or close
// fault ends it (a datagram has no connection to close); a failing producer
// ends it too.
std::vector<DatagramStep> datagramSteps(const Reply& reply);

// The packet, raw and delay items of a reply in order, the producers of
// Reply::more asked as they are reached.
class ReplyItems {
public:
  explicit ReplyItems(Reply reply) {
    std::vector<Reply::Item> items = std::move(reply).takeItems();
    mPending.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  // False at the end, or when a producer failed (reported on stderr): the
  // rest of the answer is then lost.
  bool next(Reply::Item& item);
  bool failed() const { return mFailed; }

private:
  std::deque<Reply::Item> mPending;
  bool mFailed = false;
};

}  // namespace testcluster
