// The monitoring channel's answers and the events a test pushes
// (MonitorFeed.h).
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AnswerFields.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/MonitorFeed.h"
#include "testcluster/TestCluster.h"

namespace testcluster {

// One event stream: the connection it was registered on.
struct EventStream {
  // Index passed to cluster.node() when a stream is dropped or pushed to.
  int node = 0;
  uint64_t connection = 0;
  // Taken from the register request; unregister removes a stream only when this and the connection
  // both match.
  std::string streamId;
};

// Shared by the feed and every handler it installs; a handler answers on the engine's thread while
// a test reads and sets it from its own.
struct MonitorFeed::State {
  explicit State(TestCluster& cluster) : cluster(cluster) {}

  TestCluster& cluster;
  mutable std::mutex mutex;  // guards every member below
  // Notified on each registration, keep-alive and unregister so that waitFor re-checks its count.
  mutable std::condition_variable changed;
  std::string discovery = "<?xml version=\"1.0\"?><discovery/>";
  std::string statistics = "<?xml version=\"1.0\"?><statistics/>";
  // Bytes per part of a discovery or statistics document; register treats 0 as 1 so the split loop
  // still advances.
  size_t partSize = kDefaultPartSize;
  std::optional<int32_t> idleTimeout;
  bool refuse = false;
  // When set, keep-alives are still counted but get no reply.
  bool keepAliveSilence = false;
  std::vector<EventStream> streams;
  // The three counters only grow; unregisters counts requests even when no stream matched.
  size_t registrations = 0;
  size_t keepAlives = 0;
  size_t unregisters = 0;
};

namespace {

using StatePtr = std::shared_ptr<MonitorFeed::State>;

// The head of every monitoring packet: family, version, the cluster id.
WirePacket monitorPacket(const Request& r, int32_t opcode) {
  // Starts from the shared reply head, then removes its control field, which the monitoring family
  // does not carry.
  WirePacket packet = replyHead(r);
  packet.remove(kFieldControl);
  packet.set(textField(kFieldSystemId, r.cluster.clusterId()));
  packet.set(intField(kFieldMonitorVersion, 2));
  packet.set(intField(kFieldMonitorOpcode, opcode));
  return packet;
}

Reply answerOpen(const StatePtr& state, Request& r) {
  WirePacket accept = monitorPacket(r, kMonitorOpen);
  std::lock_guard<std::mutex> lock(state->mutex);
  // The idle timeout goes into the accept only when a test has set one.
  if (state->idleTimeout) accept.set(intField(kFieldMonitorIdleTimeout, *state->idleTimeout));
  return Reply::packet(accept);
}

// The document in parts of the part size, then the end.
Reply documentParts(const Request& r, const std::string& document, size_t partSize) {
  Reply answer;
  // E.g. a 10-byte document with part size 4 goes out as parts of 4, 4 and 2 bytes and then the
  // end packet; an empty document sends only the end.
  for (size_t at = 0; at < document.size(); at += partSize) {
    WirePacket part = monitorPacket(r, kMonitorPart);
    part.set(bytesField(kFieldMonitorResult, std::string_view(document).substr(at, partSize)));
    answer.then(Reply::packet(part));
  }
  return answer.then(Reply::packet(monitorPacket(r, kMonitorEnd)));
}

Reply answerRegister(const StatePtr& state, Request& r) {
  std::unique_lock<std::mutex> lock(state->mutex);
  // Refusal also covers information requests, which never reach the document split.
  if (state->refuse) return Reply::packet(monitorPacket(r, kMonitorRefused));
  if (r.packet().getInt(kFieldMonitorEventType, 0) == kMonitorInfoRequest) {
    const std::string filter = r.packet().getText(kFieldMonitorFilter);
    const bool statistics = filter.find(kStatisticsCommand) != std::string::npos;
    return documentParts(r, statistics ? state->statistics : state->discovery, std::max<size_t>(state->partSize, 1));
  }
  // Only a non-information registration opens a stream, keyed by the session's node and
  // connection.
  state->streams.push_back(EventStream{r.session.node, r.session.connection, r.packet().getText(kFieldMonitorStreamId)});
  ++state->registrations;
  state->changed.notify_all();
  return Reply::packet(monitorPacket(r, kMonitorRegister));
}

Reply answerKeepAlive(const StatePtr& state, Request& r) {
  std::lock_guard<std::mutex> lock(state->mutex);
  ++state->keepAlives;
  state->changed.notify_all();
  if (state->keepAliveSilence) return Reply::none();
  return Reply::packet(monitorPacket(r, kMonitorKeepAlive));
}

Reply answerUnregister(const StatePtr& state, Request& r) {
  std::lock_guard<std::mutex> lock(state->mutex);
  const std::string id = r.packet().getText(kFieldMonitorStreamId);
  auto& streams = state->streams;
  // Erases every stream with this connection and id; a request matching none still gets the end
  // packet.
  streams.erase(std::remove_if(streams.begin(), streams.end(),
                               [&](const EventStream& s) { return s.connection == r.session.connection && s.streamId == id; }),
                streams.end());
  ++state->unregisters;
  state->changed.notify_all();
  return Reply::packet(monitorPacket(r, kMonitorEnd));
}

template <class Count>
bool waitFor(const MonitorFeed::State& state, size_t count, std::chrono::milliseconds timeout, Count counter) {
  std::unique_lock<std::mutex> lock(state.mutex);
  // The predicate runs under the mutex, so counter may read the state directly; false means the
  // timeout passed first.
  return state.changed.wait_for(lock, timeout, [&] { return counter() >= count; });
}

}  // namespace

// Each handler captures its own share of the state rather than the feed.
MonitorFeed::MonitorFeed(TestCluster& cluster) : mState(std::make_shared<State>(cluster)) {
  ClusterEngine& engine = cluster.engine();
  const StatePtr state = mState;
  engine.handle(kMsgMonitor, kMonitorOpen, [state](Request& r) { return answerOpen(state, r); });
  engine.handle(kMsgMonitor, kMonitorRegister, [state](Request& r) { return answerRegister(state, r); });
  engine.handle(kMsgMonitor, kMonitorKeepAlive, [state](Request& r) { return answerKeepAlive(state, r); });
  engine.handle(kMsgMonitor, kMonitorUnregister, [state](Request& r) { return answerUnregister(state, r); });
}

MonitorFeed::~MonitorFeed() = default;

void MonitorFeed::setDocuments(std::string discovery, std::string statistics) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->discovery = std::move(discovery);
  mState->statistics = std::move(statistics);
}

void MonitorFeed::setPartSize(size_t bytes) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->partSize = bytes;
}

void MonitorFeed::setIdleTimeout(std::optional<int32_t> millis) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->idleTimeout = millis;
}

void MonitorFeed::setRefusal(bool refuse) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->refuse = refuse;
}

void MonitorFeed::setKeepAliveSilence(bool silent) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->keepAliveSilence = silent;
}

size_t MonitorFeed::openStreams() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->streams.size();
}

size_t MonitorFeed::registrationsReceived() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->registrations;
}

bool MonitorFeed::waitForRegistrations(size_t count, std::chrono::milliseconds timeout) const {
  return waitFor(*mState, count, timeout, [this] { return mState->registrations; });
}

size_t MonitorFeed::keepAlivesReceived() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->keepAlives;
}

bool MonitorFeed::waitForKeepAlives(size_t count, std::chrono::milliseconds timeout) const {
  return waitFor(*mState, count, timeout, [this] { return mState->keepAlives; });
}

bool MonitorFeed::waitForUnregisters(size_t count, std::chrono::milliseconds timeout) const {
  return waitFor(*mState, count, timeout, [this] { return mState->unregisters; });
}

std::vector<int> MonitorFeed::streamNodes() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  std::vector<int> nodes;
  for (const EventStream& s : mState->streams) nodes.push_back(s.node);
  return nodes;
}

void MonitorFeed::dropStreams() {
  std::vector<EventStream> streams;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // The list is emptied under the lock but nodes are called after releasing it; a node holding
    // two streams is told to drop its connections twice.
    streams.swap(mState->streams);
  }
  for (const EventStream& s : streams) mState->cluster.node(static_cast<size_t>(s.node)).dropConnections();
}

size_t MonitorFeed::pushPacket(const WirePacket& packet) {
  std::vector<EventStream> streams;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // Pushing works on a copy so node calls happen without the lock held.
    streams = mState->streams;
  }
  size_t reached = 0;
  std::vector<uint64_t> closed;
  for (const EventStream& s : streams) {
    if (mState->cluster.node(static_cast<size_t>(s.node)).push(s.connection, Reply::packet(packet))) {
      ++reached;
    } else {
      closed.push_back(s.connection);
    }
  }
  std::lock_guard<std::mutex> lock(mState->mutex);
  auto& open = mState->streams;
  // A failed push removes every stream with that connection id, whatever its node.
  open.erase(std::remove_if(open.begin(), open.end(),
                            [&](const EventStream& s) {
                              return std::find(closed.begin(), closed.end(), s.connection) != closed.end();
                            }),
             open.end());
  // Counts streams whose node accepted the packet.
  return reached;
}

namespace {

// Unlike a reply, a pushed packet has no transaction id or control field.
WirePacket pushedPacket(const TestCluster& cluster, int32_t opcode) {
  return WirePacket{intField(kFieldMessageId, kMsgMonitor), textField(kFieldSystemId, cluster.clusterId()),
                    intField(kFieldMonitorVersion, 2), intField(kFieldMonitorOpcode, opcode)};
}

}  // namespace

size_t MonitorFeed::pushEvent(const std::string& xml) {
  WirePacket event = pushedPacket(mState->cluster, kMonitorEvent);
  event.set(bytesField(kFieldMonitorResult, xml));
  return pushPacket(event);
}

size_t MonitorFeed::pushEnd() { return pushPacket(pushedPacket(mState->cluster, kMonitorEnd)); }

}  // namespace testcluster
