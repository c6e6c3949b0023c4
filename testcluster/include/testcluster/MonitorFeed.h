// The cluster's monitoring channel (family 40) for a test: it answers the
// open request (with the idle time-out it reports), discovery and
// statistics requests (the documents in parts, then the end), event
// registrations, keep-alives and unregisters, and lets the test push events
// to the registered event streams whenever it chooses: a cluster sends
// events unasked, on the connection the registration came on.
//   TestCluster cluster;
//   MonitorFeed feed(cluster);
//   ... the client registers for events ...
//   feed.waitForRegistrations(1);
//   feed.pushEvent("<event>...</event>");
// Every packet on an event stream carries the cluster id in field 4.
// An unregister is answered with the end opcode, which ends the stream.
// Refusing (setRefusal) answers registrations and information requests with
// opcode 5; dropStreams closes the connections the streams came on; other
// faults are the node's rules.
// Thread-safety: thread-safe. The feed must not outlive the cluster; its
// answers stay installed (and harmless) after it is gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testcluster/WirePacket.h"

namespace testcluster {

class TestCluster;

// Monitoring fields and opcodes (field 105).
constexpr int16_t kFieldMonitorStreamId = 102;
constexpr int16_t kFieldMonitorFilter = 106;
constexpr int16_t kFieldMonitorEventType = 107;
constexpr int16_t kFieldMonitorUser = 111;
constexpr int16_t kFieldMonitorIdleTimeout = 115;
constexpr int16_t kFieldMonitorVersion = 116;
constexpr int16_t kFieldMonitorResult = 203;
constexpr int32_t kMonitorOpen = 0;
constexpr int32_t kMonitorRefused = 5;
constexpr int32_t kMonitorRegister = 6;
constexpr int32_t kMonitorUnregister = 7;
constexpr int32_t kMonitorPart = 8;
constexpr int32_t kMonitorEnd = 20;
constexpr int32_t kMonitorKeepAlive = 21;
constexpr int32_t kMonitorEvent = 38;
// Field 107 of a registration: an information request or the events.
constexpr int32_t kMonitorInfoRequest = 2;
constexpr int32_t kMonitorEventRequest = 8;
// The command texts of the information requests name these.
constexpr char kDiscoveryCommand[] = "getmonitoringdiscovery";
constexpr char kStatisticsCommand[] = "getmonitoringstatistics";

class MonitorFeed {
public:
  static constexpr std::chrono::milliseconds kDefaultWait{10000};
  // Bytes of a document one part carries unless the test says otherwise.
  static constexpr size_t kDefaultPartSize = 64;

  // Installs the monitoring answers on every node of the cluster.
  explicit MonitorFeed(TestCluster& cluster);
  ~MonitorFeed();
  MonitorFeed(const MonitorFeed&) = delete;
  MonitorFeed& operator=(const MonitorFeed&) = delete;

  void setDocuments(std::string discovery, std::string statistics);
  void setPartSize(size_t bytes);
  // The idle time-out the open accept reports; nullopt leaves the field out.
  void setIdleTimeout(std::optional<int32_t> millis);
  // Set: registrations and information requests are answered with opcode 5.
  void setRefusal(bool refuse);
  // Set: keep-alives get no answer.
  void setKeepAliveSilence(bool silent);

  // Event streams registered and not unregistered (nor found closed by a
  // push), and registrations received in all.
  size_t openStreams() const;
  size_t registrationsReceived() const;
  // True once `count` registrations were received in all.
  bool waitForRegistrations(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
  // Keep-alives received in all; true once `count` have arrived.
  size_t keepAlivesReceived() const;
  bool waitForKeepAlives(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
  // Unregisters received; true once `count` have arrived.
  bool waitForUnregisters(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;

  // The nodes that carry the open event streams, in registration order.
  std::vector<int> streamNodes() const;
  // Closes every connection of the nodes that carry open event streams, and
  // forgets those streams.
  void dropStreams();

  // Sends an event (opcode 38, the text in field 203) on every open event
  // stream; the number of streams it went to.
  size_t pushEvent(const std::string& xml);
  // Sends any packet on every open event stream, as it is (add field 4 for
  // a packet the client is to take); the number of streams it went to.
  size_t pushPacket(const WirePacket& packet);
  // Sends the end opcode, which ends the streams.
  size_t pushEnd();

  struct State;

private:
  std::shared_ptr<State> mState;
};

}  // namespace testcluster
