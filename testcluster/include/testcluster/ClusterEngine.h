// One emulated cluster, apart from any socket: identity and data, the store
// its nodes share, the per-connection protocol state, and the answers by
// message family. TestNode carries it over TCP and UDP on loopback;
// connectLocal and exchangeDatagram carry it in process, with no port.
//
// How a request is answered (ClusterEngine::dispatch):
//   1. The packet is recorded (Recorder) and its request type found: the
//      family's op-code field, or kZadExportData for a family-42 packet
//      without op code while the connection has an export in progress.
//   2. Rules (Rule.h), the node's first, then the cluster's: counted or
//      conditional overrides and faults ("fail the next 2 exports with
//      status 2", "close on the 3rd data packet", "stay silent", "delay 200 ms").
//      A rule that only delays or alters the request lets it go on to
//      step 3 (an altered request as the rule left it).
//   3. The node's standing scripts (`on`), most specific first.
//   4. The cluster's own answer for the family: the FamilyHandler registered
//      with `handle`, most specific first; none registered means no answer.
// A handler that throws closes the connection (and says why on stderr).
//
// Adding the answer to a transaction (what later issues do):
//   engine.handle(kMsgZad, kZadExists, [](Request& r) {
//     const std::string address = r.packet().getText(kFieldZadBlobId);
//     const bool found = r.cluster.store().objects().contains(ObjectKind::kBlob, address);
//     return Reply::packet({intField(kFieldControl, 0), intField(109, found ? 1 : 0)});
//   });
// - r.session is the connection's state: `user` (set by the authentication
//   answers from the engine's profiles, checked by the others), `handshake`,
//   `exporting` (set by the export request's answer; the data packets then
//   arrive as kZadExportData and the closing one, 113 = 1, commits the
//   writer) and `importing` (the read-back position).
// - r.cluster gives the store (objects and clip index), the identity,
//   profiles, capabilities, retention classes, replica and federation data,
//   and the clock.
// - A long answer goes out piece by piece with Reply::more, so that gigabyte
//   blobs never sit in memory whole.
// - Digests, HMAC and content addresses: Digest.h. Never a client header.
// - Install a family's answers from one function (installZadAnswers(engine)
//   and so on) so that TestCluster, kq_testcluster and the in-process cluster
//   all answer alike; tests override them with rules and scripts.
//
// Thread-safety: thread-safe. Handlers run on a worker of the engine's pool
// (WorkerPool.h), one request of a connection at a time, requests of
// different connections in parallel; no engine lock is held while they run
// or while a transport waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testcluster/Clock.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/Session.h"
#include "testcluster/Store.h"

namespace testcluster {

class ClusterEngine;
class LocalConnection;
class Recorder;
class Script;
class ServerConnection;
class WorkerPool;

// One request as an answer handler sees it.
struct Request {
  ClusterEngine& cluster;
  Session& session;
  const RecordedPacket& received;  // whole, whatever the recorder keeps of it
  int32_t family;
  int32_t type;  // after routing (kZadExportData)
  const WirePacket& packet() const { return received.packet; }
};

using FamilyHandler = std::function<Reply(Request& request)>;

// The application a client registered with a pool-information request
// (fields 181 to 185; a field the client left out stays empty).
struct Registration {
  std::string host;
  std::string operatingSystem;
  std::string sdkVersion;
  std::string applicationName;
  std::string applicationVersion;
};

// Sees every packet or raw item a node sends, before it goes out;
// connection 0 for a datagram.
using AnswerObserver =
    std::function<void(int node, uint64_t connection, const std::string& peer, const Reply::Item& item)>;

// Node index meaning every node of the cluster.
constexpr int kAllNodes = -1;

class ClusterEngine {
public:
  // Opens the store (in memory, or the config's directory). Throws
  // std::invalid_argument for an index or node count outside the limits or
  // a query page of no clips, StoreError when the store directory cannot be
  // used. A null clock is the steady clock.
  explicit ClusterEngine(ClusterConfig config, std::shared_ptr<Clock> clock = nullptr);
  ~ClusterEngine();
  ClusterEngine(const ClusterEngine&) = delete;
  ClusterEngine& operator=(const ClusterEngine&) = delete;

  // ---- identity ----
  int index() const { return mIndex; }
  int nodeCount() const { return mNodeCount; }
  std::string nodeHost(int node) const { return testcluster::nodeHost(mIndex, node); }
  const std::string& clusterId() const { return mClusterId; }
  const std::string& name() const { return mName; }

  // ---- data later answers report; changeable while traffic runs ----
  std::vector<Profile> profiles() const;
  // The profile of that name, if the cluster has one.
  std::optional<Profile> findProfile(const std::string& name) const;
  void setProfiles(std::vector<Profile> profiles);
  std::string capabilities() const;
  void setCapabilities(std::string document);
  std::vector<RetentionClass> retentionClasses() const;
  void setRetentionClasses(std::vector<RetentionClass> classes);
  std::vector<std::string> replicas() const;
  void setReplicas(std::vector<std::string> replicas);
  Federation federation() const;
  void setFederation(Federation federation);
  ClusterReport report() const;
  void setReport(ClusterReport report);
  // The port the nodes listen on (0 for a cluster without sockets); the
  // node list reports it.
  uint16_t port() const { return mPort.load(); }
  void setPort(uint16_t port) { mPort.store(port); }
  // "host:port" of a node (just the host without a port).
  std::string nodeAddress(int node) const;
  // The application registrations received with pool-information
  // requests, oldest first.
  std::vector<Registration> registrations() const;
  void addRegistration(Registration registration);
  // The profile clip id the cluster keeps for a profile name (the user a
  // connection authenticated as; empty for none); empty while it keeps none.
  std::string profileClip(const std::string& profile) const;
  // An empty id forgets the profile's clip.
  void setProfileClip(const std::string& profile, std::string clipId);

  // ---- the cluster's clock ----
  // Unset, the cluster stamps and judges clips by the wall clock and only
  // its probe answers report a time. Set (by a test, or from a config's
  // start time or report time), it stands still between the calls that move it
  // (it does not tick), may be negative, and is what the clip index stamps
  // creation and changes with and judges deletes by, and the time the
  // engine's own answers carry (field 339): probe, pool information, blob,
  // export (its acknowledgement too), import, query, retention-class and
  // monitor answers; not the authentication, profile-clip and fallback
  // answers, the monitor's pushed packets, nor scripted ones. Delays never
  // wait on it (clock() below).
  void setClusterTime(int64_t millis);
  // Moves a set clock by millis (either way); an unset one starts from the
  // wall clock. Throws std::out_of_range when the time would overflow.
  void advanceClusterTime(int64_t millis);
  std::optional<int64_t> clusterTimeMillis() const;

  // Blobs, clip descriptors and the clip index, shared by every node.
  Store& store() { return *mStore; }
  // What delays wait on.
  Clock& clock() { return *mClock; }

  // ---- the cluster's own answers ----
  // Registers the answer to requests of a family and type (kAny: any),
  // replacing an earlier one for the same pair.
  void handle(int32_t family, int32_t type, FamilyHandler handler);

  // ---- scripts, by node or for kAllNodes ----
  void on(int node, int32_t family, int32_t type, Handler handler);
  void onConnect(int node, Reply greeting);
  // kAllNodes: one rule whose counts span the whole cluster.
  void addRule(Rule rule, int node = kAllNodes);
  // Forgets the node's scripts, greeting and rules (kAllNodes: the
  // cluster's rules too).
  void clearScript(int node);

  // ---- connections ----
  // A new stream connection to a node; the transport feeds it bytes.
  std::unique_ptr<ServerConnection> accept(int node, Transport transport, std::string peer);
  // Records one datagram and returns its answer (Reply::none() for bytes
  // that make no packet).
  Reply answerDatagram(int node, const std::string& peer, std::string_view datagram);
  // A connection in process, with no socket, served by the engine's
  // workers; its greeting is the first thing to read. The engine must
  // outlive it.
  std::unique_ptr<LocalConnection> connectLocal(int node);
  // One datagram in process: the answer's datagrams, delays waited on this
  // thread.
  std::vector<std::string> exchangeDatagram(int node, std::string_view datagram);

  // The answer to a decoded request (steps 2 to 4 above); used by the
  // connections.
  Reply dispatch(Session& session, const RecordedPacket& request);
  // The request type dispatch uses (step 1).
  static int32_t routedType(const Session& session, const RecordedPacket& request);

  // Shows what the cluster sends (kq_testcluster --verbose); called on the
  // sending thread. noteAnswer is the transports' call.
  void onAnswer(AnswerObserver observer);
  void noteAnswer(int node, uint64_t connection, const std::string& peer, const Reply::Item& item);

  // The log of what the cluster received.
  Recorder& recorder() { return *mRecorder; }
  // The node's script. Internal to the test cluster.
  Script& script(int node);
  // The threads that serve the connections, in process and over TCP.
  // Internal to the test cluster.
  WorkerPool& workers() { return *mWorkers; }
  // Threads the engine's workers started so far: a connection or request
  // served while a worker is free starts none.
  size_t workerThreadsStarted() const;
  // How long a node waits for bytes on a TCP connection, or for the client
  // to take some of an answer (the config's).
  std::chrono::milliseconds readTimeout() const { return mReadTimeout; }
  // How many clips a query answer reads from the index at a time (the
  // config's).
  size_t queryPageSize() const { return mQueryPageSize; }

private:
  Reply guarded(const Session& session, const RecordedPacket& request, const std::function<Reply()>& answer);
  void checkNode(int node) const;

  const int mIndex;
  const int mNodeCount;
  const std::string mClusterId;
  const std::string mName;
  const std::string mNodeAddress;  // empty: host and port
  const std::chrono::milliseconds mReadTimeout;
  const size_t mQueryPageSize;

  mutable std::mutex mDataMutex;  // guards the nine members below
  std::vector<Profile> mProfiles;
  std::string mCapabilities;
  std::vector<RetentionClass> mRetentionClasses;
  std::vector<std::string> mReplicas;
  Federation mFederation;
  ClusterReport mReport;
  std::vector<Registration> mRegistrations;
  std::map<std::string, std::string> mProfileClips;
  std::optional<int64_t> mClusterTime;
  std::atomic<uint16_t> mPort{0};

  std::unique_ptr<Store> mStore;
  std::shared_ptr<Clock> mClock;
  std::unique_ptr<Recorder> mRecorder;
  std::vector<std::unique_ptr<Script>> mNodeScripts;
  std::unique_ptr<Script> mClusterScript;  // rules only

  mutable std::mutex mHandlerMutex;  // guards mHandlers and mAnswerObserver
  std::map<std::pair<int32_t, int32_t>, FamilyHandler> mHandlers;
  AnswerObserver mAnswerObserver;

  // Last, so that it goes first: the work it still runs uses all the above.
  std::unique_ptr<WorkerPool> mWorkers;
};

}  // namespace testcluster
