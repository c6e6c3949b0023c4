/*
 * Turns a Reply into bytes for a transport. ReplyItems queues a reply's items and expands each
 * kMore item by calling its producer when it is reached. datagramSteps walks that queue to build
 * the UDP datagrams and pauses, up to a cap.
 */
#include "Delivery.h"

#include <cstdio>
#include <exception>
#include <iterator>

namespace testcluster {

std::string encodeItem(const Reply::Item& item, Transport transport) {
  const bool tcp = transport == Transport::kTcp;
  std::string encoded =
      item.kind == Reply::Item::Kind::kRaw ? item.raw : (tcp ? item.packet.framed() : item.packet.body());
  return item.fault.apply(std::move(encoded), transport);
}

bool ReplyItems::next(Reply::Item& item) {
  while (!mPending.empty()) {
    item = std::move(mPending.front());
    mPending.pop_front();
    if (item.kind != Reply::Item::Kind::kMore) return true;
    try {
      std::vector<Reply::Item> rest = item.more().takeItems();
      // The produced items go at the front of the queue, so they come before the items that
      // followed the kMore item.
      mPending.insert(mPending.begin(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "testcluster: the rest of an answer failed: %s\n", e.what());
      // Clearing the queue ends the loop, so next returns false. failed() tells this apart from a
      // normal end.
      mPending.clear();
      mFailed = true;
    }
  }
  return false;
}

std::vector<DatagramStep> datagramSteps(const Reply& reply) {
  std::vector<DatagramStep> steps;
  ReplyItems items(reply);
  Reply::Item item;
  // Delay items count toward the cap too, so the result never holds more than
  // kMaxDatagramReplyItems steps.
  for (size_t taken = 0; taken < kMaxDatagramReplyItems && items.next(item); ++taken) {
    if (item.kind == Reply::Item::Kind::kDelay) {
      steps.push_back(DatagramStep{true, item.delay, {}, {}});
      continue;
    }
    // The item is not sent, and neither is any item after it.
    if (item.fault.kind() == Fault::Kind::kSilence || item.fault.closesConnection()) break;
    steps.push_back(DatagramStep{false, {}, encodeItem(item, Transport::kUdp), item});
  }
  return steps;
}

}  // namespace testcluster
