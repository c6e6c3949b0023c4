#include "EmbeddedClusters.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <new>

#include "QdnLibInterface.h"
#include "StCriticalSection.h"
#include "kqos.h"
#include "testcluster/Answers.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Recorder.h"
#include "testcluster/Store.h"

namespace {

// Each cluster has a loopback identity in the engine, which limits their
// number; no socket is ever bound to it.
const int kMaxEmbeddedClusters = testcluster::kMaxClusters;
// Longest name of a store subdirectory (the file-name limit of the system).
const size_t kMaxStoreNameLength = 255;
const mode_t kStoreDirectoryMode = 0700;
const char kHexDigits[] = "0123456789ABCDEF";

bool keptInStoreName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The name as a file name: no '/', no "." or "..", nothing the shell or
// another system reads differently.
std::string storeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (keptInStoreName(c)) {
      out += c;
    } else {
      const unsigned char byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xF];
    }
  }
  return out;
}

// The store directory of name's cluster; empty for a store in memory.
// Throws testcluster::StoreError when it cannot be used.
std::string storeDirectory(const std::string& name) {
  const char* root = kq_getenv(EmbeddedClusters::kStoreVariable);
  if (root == nullptr || *root == '\0') {
    return std::string();
  }
  if (kq_mkdir(root, kStoreDirectoryMode) != 0 && errno != EEXIST) {
    throw testcluster::StoreError(std::string("cannot make ") + root);
  }
  const std::string leaf = storeName(name);
  if (leaf.size() > kMaxStoreNameLength) {
    throw testcluster::StoreError("cluster name too long for a store directory");
  }
  return std::string(root) + "/" + leaf;
}

// What an embedded cluster offers besides storing: event-based retention
// and retention holds, so that an application can try every retention call
// without a server.
const char kEmbeddedCapabilities[] =
    "<capabilities><compliance ebr=\"supported\" retention-hold=\"supported\"/>"
    "<retention-hold allowed=\"true\"/></capabilities>";

// The segment size the environment asks a starting cluster to report; 0
// (none reported) when unset or not a positive number that fits.
int32_t segmentSizeFromEnvironment() {
  const char* text = kq_getenv(EmbeddedClusters::kSegmentSizeVariable);
  if (text == nullptr) {
    return 0;
  }
  char* end = nullptr;
  const long long value = strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

EmbeddedClusters& EmbeddedClusters::instance() {
  // Destroyed when the library is unloaded or the process ends; clusters
  // still connected live on in their connections.
  static EmbeddedClusters sClusters;
  return sClusters;
}

EmbeddedClusters::EmbeddedClusters() {}

EmbeddedClusters::~EmbeddedClusters() {}

std::shared_ptr<testcluster::ClusterEngine> EmbeddedClusters::start(const std::string& name, int index,
                                                                    const std::string& address) {
  testcluster::ClusterConfig config;
  config.index = index;
  config.nodeCount = 1;
  config.clusterId = "qdn-" + storeName(name);
  config.name = "Embedded cluster " + name;
  config.storeDirectory = storeDirectory(name);
  config.report.segmentSize = segmentSizeFromEnvironment();
  config.capabilities = kEmbeddedCapabilities;
  // Node lists name the node by the address the router knows it under.
  config.nodeAddress = address;
  std::shared_ptr<testcluster::ClusterEngine> engine = std::make_shared<testcluster::ClusterEngine>(config);
  // Nobody reads an embedded cluster's packet log: counted, not kept.
  engine->recorder().keepNone();
  testcluster::installAnswers(*engine);
  testcluster::installFallbackAnswer(*engine);
  return engine;
}

int EmbeddedClusters::init(const char* name, char* out, int outSize) {
  if (name == nullptr || *name == '\0' || out == nullptr || outSize <= 0) {
    return kBadArgument;
  }
  try {
    StCriticalSection guard(&mMutex);
    auto known = mByName.find(name);
    if (known == mByName.end()) {
      const int index = static_cast<int>(mByName.size());
      if (index >= kMaxEmbeddedClusters) {
        return kTooManyClusters;
      }
      Entry entry;
      entry.address = std::string(kQdnAddressPrefix) + std::to_string(index + 1);
      entry.engine = start(name, index, entry.address);
      mByAddress[entry.address] = entry.engine;
      known = mByName.emplace(name, entry).first;
    }
    const std::string& address = known->second.address;
    if (address.size() >= static_cast<size_t>(outSize)) {
      return kBadArgument;
    }
    kq_memcpy(out, address.c_str(), address.size() + 1);
    return 0;
  } catch (const testcluster::StoreError&) {
    return kStoreUnusable;
  } catch (...) {
    return kFailed;
  }
}

std::shared_ptr<testcluster::ClusterEngine> EmbeddedClusters::find(const char* address) {
  StCriticalSection guard(&mMutex);
  auto found = mByAddress.find(address);
  return found == mByAddress.end() ? nullptr : found->second;
}
