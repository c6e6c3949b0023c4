#include "EmbeddedClusters.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KQLogging.h"
#include "QdnLibInterface.h"
#include "StCriticalSection.h"
#include "StoreLocation.h"
#include "kqos.h"
#include "testcluster/Answers.h"
#include "testcluster/Capabilities.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Recorder.h"
#include "testcluster/Store.h"
#include "testcluster/TextValues.h"

namespace {

// Each cluster has a loopback identity in the engine, which limits their
// number; no socket is ever bound to it.
const int kMaxEmbeddedClusters = testcluster::kMaxClusters;
// What an embedded cluster offers: every access a XAM application needs
// (reading, writing, copying, existence checks, deletion, clip
// enumeration), event-based retention and retention holds, so that an
// application can try every call without a server.
// The default document of testcluster::Capabilities is that document;
// QDN_CLUSTER_COMPLIANCE switches parts of it.
std::string capabilitiesFromEnvironment() {
  const char* text = kq_getenv(EmbeddedClusters::kComplianceVariable);
  if (text == nullptr) {
    return testcluster::Capabilities().document();
  }
  std::vector<std::string> rejected;
  const testcluster::Capabilities capabilities = testcluster::Capabilities::fromText(text, &rejected);
  for (const std::string& entry : rejected) {
    KQLogging::Log(KQLogging::LEVEL_WARN, KQLogging::QDN, "%s: entry '%s' ignored",
                   EmbeddedClusters::kComplianceVariable, entry.c_str());
  }
  return capabilities.document();
}

// The time QDN_CLUSTER_TIME sets a starting cluster's clock to; none (the
// wall clock) when unset or not a whole number of milliseconds, which may
// be negative.
std::optional<int64_t> clusterTimeFromEnvironment() {
  const char* text = kq_getenv(EmbeddedClusters::kClusterTimeVariable);
  if (text == nullptr) {
    return std::nullopt;
  }
  const std::optional<int64_t> value = testcluster::decimalNumber(text);
  if (!value) {
    KQLogging::Log(KQLogging::LEVEL_WARN, KQLogging::QDN, "%s: '%s' ignored", EmbeddedClusters::kClusterTimeVariable,
                   text);
  }
  return value;
}

// The positive number the variable holds, up to `most`; 0 when unset or not
// such a number.
long long positiveFromEnvironment(const char* variable, long long most) {
  const char* text = kq_getenv(variable);
  if (text == nullptr) {
    return 0;
  }
  char* end = nullptr;
  const long long value = strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > most) {
    return 0;
  }
  return value;
}

// QDN_CLUSTER_PROFILES and QDN_CLUSTER_RETENTION_CLASSES: entries apart,
// and the name apart from its value.
const char kEntrySeparator = ';';
const char kEntryNameEnd = ':';

// The (name, value) entries of a list variable, in order; entries between
// ';' that lack a name or a value are skipped. The value is everything
// after the first ':'.
std::vector<std::pair<std::string, std::string>> entriesFromEnvironment(const char* variable) {
  std::vector<std::pair<std::string, std::string>> entries;
  const char* text = kq_getenv(variable);
  if (text == nullptr) {
    return entries;
  }
  const std::string list(text);
  size_t begin = 0;
  while (begin <= list.size()) {
    size_t end = list.find(kEntrySeparator, begin);
    if (end == std::string::npos) {
      end = list.size();
    }
    const std::string entry = list.substr(begin, end - begin);
    const size_t colon = entry.find(kEntryNameEnd);
    if (colon != std::string::npos && colon > 0 && colon + 1 < entry.size()) {
      entries.emplace_back(entry.substr(0, colon), entry.substr(colon + 1));
    }
    begin = end + 1;
  }
  return entries;
}

std::vector<testcluster::Profile> profilesFromEnvironment() {
  std::vector<testcluster::Profile> profiles;
  for (const auto& entry : entriesFromEnvironment(EmbeddedClusters::kProfilesVariable)) {
    profiles.push_back(testcluster::Profile{entry.first, entry.second});
  }
  return profiles;
}

// Entries whose period is not a whole number of seconds, 0 or more, are
// skipped.
std::vector<testcluster::RetentionClass> retentionClassesFromEnvironment() {
  std::vector<testcluster::RetentionClass> classes;
  for (const auto& entry : entriesFromEnvironment(EmbeddedClusters::kRetentionClassesVariable)) {
    char* end = nullptr;
    const long long seconds = strtoll(entry.second.c_str(), &end, 10);
    if (end != entry.second.c_str() && *end == '\0' && seconds >= 0) {
      classes.push_back(testcluster::RetentionClass{entry.first, seconds});
    }
  }
  return classes;
}

}  // namespace

thread_local std::string EmbeddedClusters::sLastError;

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
  config.clusterId = "qdn-" + storelocation::storeName(name);
  config.name = "Embedded cluster " + name;
  config.storeDirectory = storelocation::storeDirectory(name);
  // The segment size the environment asks a starting cluster to report; 0:
  // none reported.
  config.report.segmentSize = static_cast<int32_t>(
      positiveFromEnvironment(EmbeddedClusters::kSegmentSizeVariable, std::numeric_limits<int32_t>::max()));
  const long long queryPage =
      positiveFromEnvironment(EmbeddedClusters::kQueryPageSizeVariable, std::numeric_limits<int32_t>::max());
  if (queryPage > 0) {
    config.queryPageSize = static_cast<size_t>(queryPage);
  }
  config.report.metadataVersion = EmbeddedClusters::kEmbeddedMetadataVersion;
  config.profiles = profilesFromEnvironment();
  config.retentionClasses = retentionClassesFromEnvironment();
  config.capabilities = capabilitiesFromEnvironment();
  // Set before the store is recovered, which stamps by it.
  config.startTimeMillis = clusterTimeFromEnvironment();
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
  sLastError.clear();
  if (name == nullptr || *name == '\0' || out == nullptr || outSize <= 0) {
    return fail(kBadArgument, "no cluster name or no room for its address");
  }
  try {
    StCriticalSection guard(&mMutex);
    auto known = mByName.find(name);
    if (known == mByName.end()) {
      const int index = static_cast<int>(mByName.size());
      if (index >= kMaxEmbeddedClusters) {
        return fail(kTooManyClusters, "more than " + std::to_string(kMaxEmbeddedClusters) + " embedded clusters");
      }
      Entry entry;
      entry.address = std::string(kQdnAddressPrefix) + std::to_string(index + 1);
      entry.engine = start(name, index, entry.address);
      mByAddress[entry.address] = entry.engine;
      known = mByName.emplace(name, entry).first;
    }
    const std::string& address = known->second.address;
    if (address.size() >= static_cast<size_t>(outSize)) {
      return fail(kBadArgument, "no room for the address " + address);
    }
    kq_memcpy(out, address.c_str(), address.size() + 1);
    return 0;
  } catch (const testcluster::StoreError& e) {
    return fail(kStoreUnusable, e.what());
  } catch (const std::exception& e) {
    return fail(kFailed, e.what());
  } catch (...) {
    return fail(kFailed, "the cluster did not start");
  }
}

int EmbeddedClusters::fail(int result, const std::string& reason) {
  try {
    sLastError = reason;
  } catch (...) {
    sLastError.clear();
  }
  return result;
}

int EmbeddedClusters::lastErrorText(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    return 0;
  }
  const size_t length = std::min(sLastError.size(), static_cast<size_t>(size - 1));
  kq_memcpy(buffer, sLastError.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

std::shared_ptr<testcluster::ClusterEngine> EmbeddedClusters::find(const char* address) {
  StCriticalSection guard(&mMutex);
  auto found = mByAddress.find(address);
  return found == mByAddress.end() ? nullptr : found->second;
}
