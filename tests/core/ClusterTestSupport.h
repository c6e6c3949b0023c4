// Clusters of the client built over the nodes of the project's test cluster,
// and small readers the cluster-layer tests share.
#ifndef CORE_TESTS_CLUSTERTESTSUPPORT_H
#define CORE_TESTS_CLUSTERTESTSUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AccessNode.h"
#include "Cluster.h"
#include "EmulatedNodeCluster.h"
#include "KQAddress.h"
#include "KQAddressArray.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQLoggingState.h"
#include "KQSecretFingerprint.h"
#include "KQStringBuffer.h"
#include "KQTransactionContext.h"
#include "QdnLibInterface.h"
#include "QdnRouter.h"
#include "TestFiles.h"
#include "kqos.h"
#include "testcluster/TestCluster.h"

namespace clustertest {

// Options of a blob write: the client computes the content address.
const long kClientComputes = 2;
// The size that writes a blob as one segment.
const int kOneSegment = -1;

// A text the library handed out (owned by the caller), freed; "" for none.
inline std::string takeText(char* text) {
  std::string copy = text == nullptr ? std::string() : std::string(text);
  kq_free(text);
  return copy;
}

// The fingerprint of the secret's bytes (the empty one for "").
inline KQSecretFingerprint fingerprintOf(const std::string& secret) {
  return KQSecretFingerprint(secret.data(), static_cast<int>(secret.size()));
}

// The exception's message, "" for none.
inline std::string messageOf(const KQException& e) {
  char* text = e.GetMessageString();
  std::string out = text != nullptr ? text : "";
  kq_free(text);
  return out;
}

inline std::string traceOf(const KQException& e) {
  char* text = e.GetTraceString("|");
  std::string out = text != nullptr ? text : "";
  kq_free(text);
  return out;
}

// The trace line added last (the outermost layer's), "" for none.
inline std::string lastTraceOf(const KQException& e) {
  const std::string trace = traceOf(e);
  return trace.substr(trace.rfind('|') + 1);
}

// A cluster of the client whose nodes are the given addresses, in order.
inline std::unique_ptr<Cluster> clusterWithNodes(const std::vector<std::string>& addresses, unsigned char xamMode = 0) {
  std::unique_ptr<Cluster> cluster(new Cluster(xamMode));
  cluster->lock();
  for (const std::string& text : addresses) {
    KQAddress address(text.c_str());
    cluster->addAccessNode(address, 0);
  }
  cluster->unlock();
  return cluster;
}

// A client cluster initialised over a test cluster's nodes and probed.
inline std::unique_ptr<Cluster> probedCluster(testcluster::TestCluster& testCluster) {
  std::unique_ptr<Cluster> cluster(new Cluster(0));
  KQAddressArray addresses;
  addresses.storeAllAddresses(KQStringBuffer(testCluster.connectionString().c_str()), 0, false);
  KQTransactionContext context("DummyID");
  unsigned char probed = 0;
  cluster->Init(addresses, 0, probed, context, 1, 1, nullptr, -1);
  return cluster;
}

// A client cluster whose one node is the embedded cluster of that name
// (started on its first use), or null when it cannot be started. Its node
// data is fresh, so the first selection makes no probe (whose node list
// would name the embedded cluster's loopback host instead).
inline std::unique_ptr<Cluster> embeddedCluster(const char* name) {
  char text[kQdnAddressBufferSize] = {};
  if (QdnRouter::Qdn_Init(name, text, 0) != 0) {
    return nullptr;
  }
  return clusterOnEmulatedNode(text);
}

inline std::vector<std::string> nodeAddresses(testcluster::TestCluster& testCluster) {
  std::vector<std::string> out;
  for (size_t i = 0; i < testCluster.nodeCount(); ++i) {
    out.push_back(testCluster.node(i).address());
  }
  return out;
}

// The node addresses of the cluster, in list order.
inline std::vector<std::string> nodesOf(const Cluster& cluster) {
  std::vector<std::string> out;
  for (int i = 0; i < cluster.getNumberOfNodes(); ++i) {
    out.push_back(cluster.getNodeAtIndex(i)->toStringConst());
  }
  return out;
}

inline AccessNode* nodeNamed(const Cluster& cluster, const std::string& address) {
  for (int i = 0; i < cluster.getNumberOfNodes(); ++i) {
    if (address == cluster.getNodeAtIndex(i)->toStringConst()) {
      return cluster.getNodeAtIndex(i);
    }
  }
  return nullptr;
}

// An address on which nothing listens: a port a test cluster held and gave
// back.
inline std::string closedAddress() {
  uint16_t port;
  {
    testcluster::TestCluster gone;
    port = gone.port();
  }
  return "127.0.0.1:" + std::to_string(port);
}

// Every log message, at every level, into a file for one scope.
class StDebugLog {
public:
  explicit StDebugLog(const std::string& path) : mPath(path) {
    KQLoggingState state;
    state.setPath(path.c_str());
    state.setFormat(KQLogging::FORMAT_TAB);
    state.setLevel(KQLogging::LEVEL_DBG_PLUS);
    state.setComponents(KQLogging::ALL);
    state.setMaxSizeInKb(KQLoggingState::kNoSizeLimit);
    state.setPollIntervalInMins(-1);
    KQLogging::Start(&state);
  }
  ~StDebugLog() { KQLogging::Stop(); }
  // Stops logging and returns what was written.
  std::string text() {
    KQLogging::Stop();
    return testsupport::readFile(mPath);
  }

  StDebugLog(const StDebugLog&) = delete;
  StDebugLog& operator=(const StDebugLog&) = delete;

private:
  std::string mPath;
};

}  // namespace clustertest

#endif
