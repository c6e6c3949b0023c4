// libFuzzer entry for the monitoring channel: the emulated cluster answers
// a monitoring connection's opening request with the packets of the input
// (FuzzCluster.h) followed by end packets, and sends nothing else unasked.
// A cluster of the client on the emulated node first copies the discovery
// document into a stream (the packets being the open accept, the
// document's parts and their end), then registers for events (the open
// accept, the registration's answer, then the events its dispatcher thread
// hands to the stream). The thread ends by itself at an end packet or a
// failure; when it reconnects instead, the reconnect is refused and the
// registration stopped. Refusals are KQExceptions and are expected;
// findings besides crashes, sanitizer reports and leaks: a dispatcher
// thread that neither ends nor reconnects after its packets.
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "ClusterInterface.h"
#include "EmulatedNodeCluster.h"
#include "FuzzCluster.h"
#include "FuzzInput.h"
#include "KQAddress.h"
#include "KQEventRegistration.h"
#include "KQStreamAPI.h"
#include "MonitorEventTransaction.h"
#include "Refusals.h"
#include "testcluster/MonitorFeed.h"
#include "testcluster/Rule.h"
#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

namespace {

using fuzz::tolerant;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::WirePacket;

// End packets after the input's: as many as the opening exchange can take
// (accept and first answer) and one more, so that whatever the input holds,
// a dispatcher thread still meets one.
const int kEndPackets = 3;
// How long a dispatcher thread may take to end or reconnect after its
// packets; only a thread that spins on reaches it.
const std::chrono::seconds kThreadLimit(20);

// The monitoring packet of the opcode, as the cluster sends it unasked.
WirePacket monitorPacket(int32_t opcode) {
  return WirePacket{testcluster::intField(testcluster::kFieldMessageId, testcluster::kMsgMonitor),
                    testcluster::textField(testcluster::kFieldSystemId, fuzz::embeddedCluster().clusterId()),
                    testcluster::intField(testcluster::kFieldMonitorVersion, 2),
                    testcluster::intField(testcluster::kFieldMonitorOpcode, opcode)};
}

// The answer to an opening request: the input's packets, then the ends.
Reply openingAnswer(const std::vector<std::string>& bodies, const testcluster::RecordedPacket& request) {
  Reply answer = fuzz::replyOf(bodies, request);
  for (int i = 0; i < kEndPackets; ++i) {
    answer.then(Reply::packet(monitorPacket(testcluster::kMonitorEnd)));
  }
  return answer;
}

// Monitoring requests other than the opening one get no answer.
void answerOthersWithNothing() {
  fuzz::embeddedCluster().addRule(Rule::on(testcluster::kMsgMonitor, testcluster::kAny).always().reply(Reply::none()));
}

void discovery(Cluster& cluster, const std::vector<std::string>& bodies, KQBasicGenericStream* sink) {
  fuzz::StInput input;
  fuzz::embeddedCluster().addRule(
      Rule::on(testcluster::kMsgMonitor, testcluster::kMonitorOpen)
          .always()
          .answer([bodies](const testcluster::RecordedPacket& request) { return openingAnswer(bodies, request); }));
  answerOthersWithNothing();
  tolerant([&] { cluster.getClusterInfo(*sink, kClusterInfoDiscovery); });
}

void events(Cluster& cluster, const std::vector<std::string>& bodies, KQBasicGenericStream* sink) {
  fuzz::StInput input;
  // The first opening gets the packets; a later one, a reconnect or a
  // retry, is refused and counted.
  auto opened = std::make_shared<std::atomic<int>>(0);
  auto refused = std::make_shared<std::atomic<int>>(0);
  fuzz::embeddedCluster().addRule(Rule::on(testcluster::kMsgMonitor, testcluster::kMonitorOpen)
                                      .always()
                                      .answer([bodies, opened, refused](const testcluster::RecordedPacket& request) {
                                        if (opened->fetch_add(1) == 0) {
                                          return openingAnswer(bodies, request);
                                        }
                                        refused->fetch_add(1);
                                        return Reply::packet(monitorPacket(testcluster::kMonitorRefused));
                                      }));
  answerOthersWithNothing();
  std::unique_ptr<KQEventRegistration> registration(new KQEventRegistration(nullptr, sink));
  if (!tolerant([&] { cluster.registerForEvents(registration.get()); })) {
    return;
  }
  const MonitorEventTransaction* transaction = registration->getTransaction();
  const auto limit = std::chrono::steady_clock::now() + kThreadLimit;
  while (!transaction->isStopped() && refused->load() == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      fuzz::finding("the event thread neither ended nor reconnected after its packets");
    }
    std::this_thread::yield();
  }
  // Stops a thread still running and joins it.
  registration.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::embeddedCluster();
  const std::vector<std::string> bodies = fuzz::replyBodies(fuzz::bytesOf(data, size));
  KQBasicGenericStream* sink = nullptr;
  if (!tolerant([&] { sink = _KQStream_CreateToNull(); })) {
    return 0;
  }
  std::unique_ptr<Cluster> cluster = clusterOnEmulatedNode(fuzz::embeddedAddress().c_str());
  discovery(*cluster, bodies, sink);
  events(*cluster, bodies, sink);
  cluster.reset();
  tolerant([&] { _KQStream_Close(sink); });
  return 0;
}
