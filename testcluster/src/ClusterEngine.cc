/*
 * Runs one simulated cluster: it checks its configuration, owns the store, the clock, a recorder,
 * a worker pool and one script per node plus a cluster-wide script, and answers requests from
 * connections and datagrams. Cluster settings sit behind mDataMutex and are copied out on each
 * read; handlers and the answer observer sit behind mHandlerMutex. A request moves through
 * dispatch, where a scripted rule may claim it, alter what the answers see, answer it or delay the
 * reply. Without a rule answer, a node script handler is tried, then the engine's own family
 * handlers. The own handlers run only once authentication is settled.
 */
#include "testcluster/ClusterEngine.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "AnswerFields.h"
#include "Delivery.h"
#include "testcluster/Answers.h"
#include "testcluster/Recorder.h"
#include "Script.h"
#include "testcluster/ServerConnection.h"
#include "testcluster/StoreRecovery.h"
#include "testcluster/TrafficCounts.h"
#include "testcluster/WorkerPool.h"

namespace testcluster {

namespace {

// Called in the first member initializer, so a bad configuration throws before the store or any
// worker is built.
const ClusterConfig& checked(const ClusterConfig& config) {
  if (config.index < 0 || config.index >= kMaxClusters) {
    throw std::invalid_argument("cluster index " + std::to_string(config.index) + " out of range");
  }
  if (config.nodeCount < 1 || config.nodeCount > kMaxNodes) {
    throw std::invalid_argument("node count " + std::to_string(config.nodeCount) + " out of range");
  }
  if (config.queryPageSize == 0) throw std::invalid_argument("a query page of no clips");
  return config;
}

// Peer text of in-process connections.
constexpr char kInProcessPeer[] = "in-process";

}  // namespace

std::string nodeHost(int cluster, int node) {
  if (cluster < 0 || cluster >= kMaxClusters || node < 0 || node >= kMaxNodes) {
    throw std::out_of_range("no loopback address for node " + std::to_string(node) + " of cluster " +
                            std::to_string(cluster));
  }
  return "127.0." + std::to_string(cluster) + "." + std::to_string(node + 1);
}

ClusterEngine::ClusterEngine(ClusterConfig config, std::shared_ptr<Clock> clock)
    : mIndex(checked(config).index),
      mNodeCount(config.nodeCount),
      mClusterId(config.clusterId.empty() ? "testcluster-" + std::to_string(config.index) : config.clusterId),
      mName(config.name.empty() ? "Test cluster " + std::to_string(config.index) : config.name),
      mNodeAddress(config.nodeAddress),
      mReadTimeout(config.readTimeout),
      mQueryPageSize(config.queryPageSize),
      mProfiles(std::move(config.profiles)),
      mCapabilities(std::move(config.capabilities)),
      mRetentionClasses(std::move(config.retentionClasses)),
      mReplicas(std::move(config.replicas)),
      mFederation(std::move(config.federation)),
      mReport(std::move(config.report)),
      mClusterTime(config.startTimeMillis             ? config.startTimeMillis
                   : mReport.clusterTimeMillis != 0 ? std::optional<int64_t>(mReport.clusterTimeMillis)
                                                    : std::nullopt),
      mStore(config.storeDirectory.empty() ? Store::inMemory() : Store::inDirectory(config.storeDirectory)),
      mClock(clock ? std::move(clock) : steadyClock()),
      mRecorder(std::make_unique<Recorder>()),
      mClusterScript(std::make_unique<Script>()),
      mWorkers(std::make_unique<WorkerPool>(config.workerIdleLimit)) {
  // One script for each node, indexed by node number; script(node) relies on this size.
  for (int i = 0; i < mNodeCount; ++i) mNodeScripts.push_back(std::make_unique<Script>());
  // What an earlier process left half done; it needs the retention classes.
  // Other processes open the store once it is whole again.
  if (mStore->mustCheck()) recoverClipIndex(*this);
  // Runs after the recovery check, then the store is marked checked.
  recordEmbeddedData(*this);
  mStore->checked();
}

ClusterEngine::~ClusterEngine() = default;

size_t ClusterEngine::workerThreadsStarted() const { return mWorkers->threadsStarted(); }


// ---- the cluster's clock ----

void ClusterEngine::setClusterTime(int64_t millis) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mClusterTime = millis;
}

void ClusterEngine::advanceClusterTime(int64_t millis) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  int64_t moved = 0;
  // Unset time starts from the wall clock; on overflow it throws and leaves the time unchanged.
  if (__builtin_add_overflow(mClusterTime.value_or(wallClockMillis()), millis, &moved)) {
    throw std::out_of_range("cluster time out of range");
  }
  mClusterTime = moved;
}

std::optional<int64_t> ClusterEngine::clusterTimeMillis() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mClusterTime;
}

// ---- data ----

std::vector<Profile> ClusterEngine::profiles() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mProfiles;
}

std::optional<Profile> ClusterEngine::findProfile(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  for (const Profile& p : mProfiles) {
    if (p.name == name) return p;
  }
  return std::nullopt;
}

void ClusterEngine::setProfiles(std::vector<Profile> profiles) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mProfiles = std::move(profiles);
}

std::string ClusterEngine::capabilities() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mCapabilities;
}

void ClusterEngine::setCapabilities(std::string document) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mCapabilities = std::move(document);
}

std::vector<RetentionClass> ClusterEngine::retentionClasses() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mRetentionClasses;
}

void ClusterEngine::setRetentionClasses(std::vector<RetentionClass> classes) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mRetentionClasses = std::move(classes);
}

std::vector<std::string> ClusterEngine::replicas() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mReplicas;
}

void ClusterEngine::setReplicas(std::vector<std::string> replicas) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mReplicas = std::move(replicas);
}

Federation ClusterEngine::federation() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mFederation;
}

void ClusterEngine::setFederation(Federation federation) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mFederation = std::move(federation);
}

ClusterReport ClusterEngine::report() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mReport;
}

void ClusterEngine::setReport(ClusterReport report) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mReport = std::move(report);
}

std::string ClusterEngine::nodeAddress(int node) const {
  // A configured address is returned for every node alike.
  if (!mNodeAddress.empty()) {
    return mNodeAddress;
  }
  const uint16_t p = port();
  return p == 0 ? nodeHost(node) : nodeHost(node) + ":" + std::to_string(p);
}

std::vector<Registration> ClusterEngine::registrations() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mRegistrations;
}

void ClusterEngine::addRegistration(Registration registration) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mRegistrations.push_back(std::move(registration));
}

std::string ClusterEngine::profileClip(const std::string& profile) const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  const auto found = mProfileClips.find(profile);
  return found == mProfileClips.end() ? std::string() : found->second;
}

void ClusterEngine::setProfileClip(const std::string& profile, std::string clipId) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  // An empty clip id removes the profile's entry, matching what profileClip returns for an unknown
  // profile.
  if (clipId.empty()) {
    mProfileClips.erase(profile);
  } else {
    mProfileClips[profile] = std::move(clipId);
  }
}

// ---- answers and scripts ----

void ClusterEngine::checkNode(int node) const {
  // kAllNodes passes here; callers that need one node must reject it themselves.
  if (node != kAllNodes && (node < 0 || node >= mNodeCount)) {
    throw std::out_of_range("no node " + std::to_string(node) + " in cluster " + std::to_string(mIndex));
  }
}

Script& ClusterEngine::script(int node) {
  // kAllNodes selects the cluster-wide script, so addRule with kAllNodes puts one rule there
  // rather than one per node.
  if (node == kAllNodes) return *mClusterScript;
  checkNode(node);
  return *mNodeScripts[static_cast<size_t>(node)];
}

void ClusterEngine::handle(int32_t family, int32_t type, FamilyHandler handler) {
  std::lock_guard<std::mutex> lock(mHandlerMutex);
  mHandlers[{family, type}] = std::move(handler);
}

void ClusterEngine::on(int node, int32_t family, int32_t type, Handler handler) {
  checkNode(node);
  // Unlike addRule, kAllNodes here installs the handler in every node's script, not in the
  // cluster-wide one.
  for (int i = 0; i < mNodeCount; ++i) {
    if (node == kAllNodes || node == i) script(i).on(family, type, handler);
  }
}

void ClusterEngine::onConnect(int node, Reply greeting) {
  checkNode(node);
  for (int i = 0; i < mNodeCount; ++i) {
    if (node == kAllNodes || node == i) script(i).onConnect(greeting);
  }
}

void ClusterEngine::addRule(Rule rule, int node) { script(node).addRule(std::move(rule)); }

void ClusterEngine::clearScript(int node) {
  checkNode(node);
  // Clearing all nodes clears the cluster-wide script too; clearing one node leaves it.
  if (node == kAllNodes) mClusterScript->clear();
  for (int i = 0; i < mNodeCount; ++i) {
    if (node == kAllNodes || node == i) script(i).clear();
  }
}

int32_t ClusterEngine::routedType(const Session& session, const RecordedPacket& request) {
  // A message of this family with no opcode, sent while the session is exporting, is routed as
  // export data.
  if (request.messageId() == kMsgZad && !request.packet.has(kFieldZadOpcode) && session.exporting) {
    return kZadExportData;
  }
  return request.requestType();
}

Reply ClusterEngine::guarded(const Session& session, const RecordedPacket& request,
                             const std::function<Reply()>& answer) {
  try {
    return answer();
  } catch (const std::exception& e) {
    // A failing answer must fail the client's test, not hang it.
    std::fprintf(stderr, "testcluster: cluster %d node %d: answer failed on {%s}: %s\n", mIndex, session.node,
                 request.packet.describe().c_str(), e.what());
    // Closing the connection makes the client fail at once instead of waiting for an answer that
    // never comes.
    return Reply::close();
  }
}

Reply ClusterEngine::dispatch(Session& session, const RecordedPacket& request) {
  ++session.requests;
  const int32_t family = request.messageId();
  const int32_t type = routedType(session, request);
  // Export data is left out of the request count.
  if (type != kZadExportData) countRequest();
  std::optional<Rule::Action> action = script(session.node).claim(family, type, request);
  // A node's own rules claim first; the cluster-wide script is asked only when none matched.
  if (!action) action = mClusterScript->claim(family, type, request);
  // What the answers see; the recorder keeps what came.
  std::optional<RecordedPacket> altered;
  if (action && action->alter) {
    // The alteration works on a copy, so the recorder keeps the bytes as they came.
    altered = request;
    action->alter(altered->packet);
  }
  const RecordedPacket& seen = altered ? *altered : request;

  Reply reply;
  // A rule's answer wins, then a handler in the node's script, then the engine's own handler. If
  // none applies, the default Reply goes back.
  if (action && action->answer) {
    reply = guarded(session, seen, [&] { return action->answer(seen); });
  } else if (Handler scripted = script(session.node).find(family, type)) {
    reply = guarded(session, seen, [&] { return scripted(seen); });
  } else {
    FamilyHandler own;
    {
      std::lock_guard<std::mutex> lock(mHandlerMutex);
      // The handler is copied under the lock and run after it is released, so it may call handle()
      // without deadlocking.
      if (const FamilyHandler* found = mostSpecific(mHandlers, family, type)) own = *found;
    }
    // Unauthenticated requests of such a family are refused even where no own handler exists.
    if (needsAuthentication(*this, session, family)) {
      reply = refuseUnauthenticated(seen);
    } else if (own) {
      Request r{*this, session, seen, family, type};
      reply = guarded(session, seen, [&] { return own(r); });
    }
  }
  // A rule's delay comes before whatever reply was chosen.
  if (action && action->delay.count() > 0) return Reply::delay(action->delay).then(std::move(reply));
  return reply;
}

// ---- connections ----

std::unique_ptr<ServerConnection> ClusterEngine::accept(int node, Transport transport, std::string peer) {
  checkNode(node);
  // A connection is bound to one node; kAllNodes passes checkNode but is refused here.
  if (node == kAllNodes) throw std::out_of_range("a connection goes to one node");
  Session session;
  session.connection = mRecorder->newConnection();
  countConnection();
  session.node = node;
  session.transport = transport;
  session.peer = std::move(peer);
  return std::unique_ptr<ServerConnection>(new ServerConnection(*this, std::move(session)));
}

Reply ClusterEngine::answerDatagram(int node, const std::string& peer, std::string_view datagram) {
  checkNode(node);
  Session session;
  session.node = node;
  session.transport = Transport::kUdp;
  session.peer = peer;
  RecordedPacket record;
  record.node = node;
  record.transport = Transport::kUdp;
  record.peer = peer;
  record.raw = std::string(datagram);
  DecodeResult decoded = WirePacket::decodeBody(datagram);
  // The packet is recorded even when it fails to decode; an undecodable datagram then gets no
  // reply.
  record.valid = decoded.ok;
  record.error = std::move(decoded.error);
  record.packet = std::move(decoded.packet);
  mRecorder->record(record);
  if (!record.valid) return Reply::none();
  return dispatch(session, record);
}

std::unique_ptr<LocalConnection> ClusterEngine::connectLocal(int node) {
  return std::unique_ptr<LocalConnection>(
      new LocalConnection(*mClock, *mWorkers, accept(node, Transport::kTcp, kInProcessPeer)));
}

std::vector<std::string> ClusterEngine::exchangeDatagram(int node, std::string_view datagram) {
  std::vector<std::string> out;
  for (const DatagramStep& step : datagramSteps(answerDatagram(node, kInProcessPeer, datagram))) {
    if (step.isPause) {
      // Pauses wait on the engine's clock with no way to cancel; on a manual clock the call blocks
      // until the test advances time.
      mClock->waitUntil(mClock->now() + step.pause, [] { return false; });
    } else {
      // Datagrams have no connection, so observers see connection 0.
      noteAnswer(node, 0, kInProcessPeer, step.item);
      out.push_back(step.bytes);
    }
  }
  return out;
}

void ClusterEngine::onAnswer(AnswerObserver observer) {
  std::lock_guard<std::mutex> lock(mHandlerMutex);
  mAnswerObserver = std::move(observer);
}

void ClusterEngine::noteAnswer(int node, uint64_t connection, const std::string& peer, const Reply::Item& item) {
  // The observer is copied and called outside the lock, so it may call onAnswer itself.
  AnswerObserver observer;
  {
    std::lock_guard<std::mutex> lock(mHandlerMutex);
    observer = mAnswerObserver;
  }
  if (observer) observer(node, connection, peer, item);
}

}  // namespace testcluster
