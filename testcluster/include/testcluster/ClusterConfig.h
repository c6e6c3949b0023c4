// What makes one emulated cluster what it is: its place among the clusters
// of the process (which fixes its loopback addresses), its identity, the
// profiles it authenticates, the capability document it hands out, its
// retention classes, and the replica and federation data that later answers
// report.
// Cluster c has its nodes on 127.0.c.1, 127.0.c.2, ..., all on one port for
// TCP and UDP: a client learns other nodes' addresses from replies and dials
// them on the port it already knows.
// Thread-safety: value types; external synchronization required.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testcluster {

// Clusters live on 127.0.0.x .. 127.0.255.x, their nodes on 127.0.c.1 .. 127.0.c.254.
constexpr int kMaxClusters = 256;
constexpr int kMaxNodes = 254;

// How long a worker of the cluster waits for the next connection or request
// before it ends: long beside the gaps between a client's connections and
// requests, so that steady traffic starts no thread, short beside a server's
// life, so that a burst of connections leaves no threads behind.
constexpr std::chrono::milliseconds kDefaultWorkerIdleLimit{10000};
// How long a node waits for bytes on a TCP connection, or for the client to
// take some of an answer, before it closes it and frees its worker: twice the client's own default for closing an idle
// connection (60 s), so that a client's idle connections are its to close.
constexpr std::chrono::milliseconds kDefaultReadTimeout{120000};
// How many clips a query answer reads from the index at a time: its memory
// is one page, and a page costs one lookup of the index.
constexpr size_t kDefaultQueryPageSize = 1000;

// An application profile the cluster accepts: the name a client logs in with
// and the secret both sides key the challenge-response HMAC with.
struct Profile {
  std::string name;
  std::string secret;
};

// A name the cluster defines for a retention period.
struct RetentionClass {
  std::string name;
  int64_t periodSeconds = 0;
};

// Another cluster of the same federation as this one names it.
struct FederationMember {
  std::string clusterId;
  std::string addresses;  // connection string "host:port,host:port"
};

struct Federation {
  int32_t version = 0;  // 0: the cluster belongs to no federation
  std::vector<FederationMember> members;
};

// What the probe and pool-information answers report about the cluster
// besides its identity (Answers.h says which field carries what).
struct ClusterReport {
  // Load of each node as the node list reports it; nodes past the end
  // report 0.
  std::vector<int32_t> nodeLoads;
  // Nodes the node list leaves out (a node taken down).
  std::vector<int> unlistedNodes;
  // Entries the node list names besides the cluster's own nodes, as written
  // ("host:port; load =n").
  std::vector<std::string> extraNodes;
  // Not 0: where the engine's clock starts (ClusterEngine::setClusterTime),
  // unless ClusterConfig::startTimeMillis says otherwise; 0: the clock is
  // unset and answers go by the wall clock. Set by setReport after the
  // engine started, it moves only the time the probe reports.
  int64_t clusterTimeMillis = 0;
  int32_t segmentSize = 0;         // 0: not reported
  int64_t idleTimeoutMillis = -1;  // -1: not reported
  int32_t affinityLevel = -1;      // -1: not reported
  bool clipCreate = false;         // reported only when true
  std::string metadataVersion;     // empty: not reported
  std::string poolId;              // empty: not reported
  int64_t capacity = 1LL << 40;    // bytes
  int64_t freeBytes = 1LL << 39;
  std::string poolVersion = "3.1";
  int32_t blockSize = 0;  // 0: not reported
  // Requests on a connection that has not authenticated are refused
  // (pool information, blobs and clips; probes and the handshake itself
  // are always answered).
  bool requireAuthentication = false;
  // The challenge-response protocols the cluster accepts, most preferred
  // first.
  std::vector<std::string> acceptedProtocols{"ChallengeResponseSHA256", "ChallengeResponse"};
};

struct ClusterConfig {
  int index = 0;  // c of 127.0.c.n
  int nodeCount = 1;
  uint16_t port = 0;      // one port for every node, TCP and UDP; 0 picks a free one
  std::string clusterId;  // empty: "testcluster-<index>"
  std::string name;       // empty: "Test cluster <index>"
  std::vector<Profile> profiles;
  std::string capabilities;           // the capability document of the pool-information answer
  std::vector<RetentionClass> retentionClasses;  // in the order the answer lists them
  std::vector<std::string> replicas;  // connection strings of the clusters this one replicates to
  Federation federation;
  ClusterReport report;
  std::string storeDirectory;  // empty: the store lives in memory
  // Where the engine's clock starts (any value, 0 and negative included),
  // set before the store is recovered; unset: as report.clusterTimeMillis.
  std::optional<int64_t> startTimeMillis;
  // The address the cluster gives for its one node in node lists, for a
  // cluster reached without a socket (in process); empty: host and port.
  std::string nodeAddress;
  // What the defaults above say; tests set them short.
  std::chrono::milliseconds workerIdleLimit = kDefaultWorkerIdleLimit;
  std::chrono::milliseconds readTimeout = kDefaultReadTimeout;
  size_t queryPageSize = kDefaultQueryPageSize;  // at least 1
};

// "127.0.<cluster>.<node + 1>"; throws std::out_of_range outside the limits above.
std::string nodeHost(int cluster, int node);

}  // namespace testcluster
