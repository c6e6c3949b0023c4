/*
 * EmbeddedClusters: the emulated clusters of the process, each a cluster of
 * the test cluster's engine with one node and the engine's own answers
 * (testcluster/Answers.h). A cluster is started by the first initialisation
 * of the name that names it and lives as long as the process, or as long as
 * a connection to it; a later initialisation of the same name gets the same
 * cluster. Each cluster gets the address "QDNC<n>", n counting the clusters
 * of the process from 1.
 *
 * Names: the client initialises the address text of a pool that names the
 * embedded cluster (KQAddress::isQdnClusterAddress): exactly the value of
 * QDN_CLUSTER_NAME when that variable is set, and then nothing else; "qdn"
 * in any case when it is not. QDN_CLUSTER_NAME takes the place of "qdn",
 * which is then an ordinary host name.
 *
 * Store: where StoreLocation.h says (by default a directory below the
 * user's data directory, in memory with QDN_CLUSTER_STORE=":memory:"); a
 * cluster finds there what an earlier run stored.
 *
 * Each cluster allows reading, writing, copying, existence checks, deletion
 * and clip enumeration, and offers event-based retention and retention
 * holds. QDN_CLUSTER_COMPLIANCE as a cluster starts switches what it offers
 * for retention: the text form of testcluster/Capabilities.h ("ebr:unsupported;
 * retention-hold:notallowed;min-max:supported;fixedmaximum:10;..."); an
 * entry that is not one known switch with a valid value is ignored with a
 * logged line. Unset, the cluster offers what is said above.
 *
 * Clock: QDN_CLUSTER_TIME as a cluster starts, a whole number of
 * milliseconds since 1970 (an optional '-' and digits, nothing else), is
 * where the cluster's clock starts (ClusterConfig::startTimeMillis): it
 * stands at that time, which its answers report and clips are stamped and
 * judged by, a recovered store included. Unset (or not a number, logged),
 * the cluster goes by the wall clock.
 *
 * Segment size: QDN_CLUSTER_SEGMENT_SIZE, when it holds a positive number
 * of bytes as a cluster starts, is the segment size that cluster reports
 * (tests use it to see segmented writes without writing 100 MiB); unset, a
 * cluster reports none and clients use their default.
 *
 * Query pages: QDN_CLUSTER_QUERY_PAGE_SIZE, when it holds a positive number
 * as a cluster starts, is how many clips its query answers read from its
 * index at a time (tests use it to see queries over many pages with few
 * clips); unset, the engine's default.
 *
 * Mutable metadata: every cluster reports kEmbeddedMetadataVersion, so a
 * pool opened for XAM use is served.
 *
 * Profiles: QDN_CLUSTER_PROFILES="name:secret[;name:secret]" as a cluster
 * starts gives the profiles it authenticates (the secret is everything
 * after the first ':'). An entry without a name or a secret is ignored;
 * unset, the cluster knows no profile and serves the anonymous one only.
 * Secrets are never written anywhere, a failure text included.
 *
 * Retention classes: QDN_CLUSTER_RETENTION_CLASSES="name:seconds[;...]" as a
 * cluster starts gives its retention classes, in that order; an entry
 * without a name or a whole number of seconds is ignored. Unset, it has none.
 *
 * Ownership: clusters are shared: connections hold theirs, so a cluster
 * outlives the registry while connections to it exist.
 *
 * Thread-safety: thread-safe.
 */
#ifndef EMBEDDEDCLUSTERS_H
#define EMBEDDEDCLUSTERS_H

#include <map>
#include <memory>
#include <string>

#include "KQMutex.h"

namespace testcluster {
class ClusterEngine;
}

class EmbeddedClusters {
public:
  // Results of init besides 0.
  static constexpr int kBadArgument = 1;
  static constexpr int kTooManyClusters = 2;
  static constexpr int kStoreUnusable = 3;
  static constexpr int kFailed = 4;
  // The environment variable that sets the reported segment size.
  static constexpr const char* kSegmentSizeVariable = "QDN_CLUSTER_SEGMENT_SIZE";
  // The environment variable that sets how many clips a query reads at a time.
  static constexpr const char* kQueryPageSizeVariable = "QDN_CLUSTER_QUERY_PAGE_SIZE";
  // The environment variable that lists the profiles a cluster accepts.
  static constexpr const char* kProfilesVariable = "QDN_CLUSTER_PROFILES";
  // The environment variable that lists a cluster's retention classes.
  static constexpr const char* kRetentionClassesVariable = "QDN_CLUSTER_RETENTION_CLASSES";
  // The environment variable that switches a cluster's retention offer.
  static constexpr const char* kComplianceVariable = "QDN_CLUSTER_COMPLIANCE";
  // The environment variable that sets a cluster's clock.
  static constexpr const char* kClusterTimeVariable = "QDN_CLUSTER_TIME";
  // The mutable-metadata version every embedded cluster reports.
  static constexpr const char* kEmbeddedMetadataVersion = "1.0";

  static EmbeddedClusters& instance();

  // Starts the cluster of name unless it runs already, and writes its
  // address and a NUL into out, which holds outSize bytes. 0, or one of the
  // results above (out untouched), whose reason lastErrorText then gives.
  // Never throws.
  int init(const char* name, char* out, int outSize);
  // The reason of the calling thread's last failed init (empty after a
  // successful one) into buffer, which holds size bytes: cut to size - 1
  // characters and a NUL. Returns the characters written.
  static int lastErrorText(char* buffer, int size);
  // The cluster an address names ("QDNC<n>" in any case); null when none.
  std::shared_ptr<testcluster::ClusterEngine> find(const char* address);

  ~EmbeddedClusters();

private:
  struct Entry {
    std::string address;
    std::shared_ptr<testcluster::ClusterEngine> engine;
  };

  EmbeddedClusters();
  // The engine for a new cluster; throws what the engine's store throws.
  std::shared_ptr<testcluster::ClusterEngine> start(const std::string& name, int index, const std::string& address);
  // Keeps reason for lastErrorText; returns result.
  static int fail(int result, const std::string& reason);

  // Per thread: the caller asks on the thread whose init failed.
  static thread_local std::string sLastError;

  KQMutex mMutex;                        // guards the two maps
  std::map<std::string, Entry> mByName;  // by the name that started it
  std::map<std::string, std::shared_ptr<testcluster::ClusterEngine>> mByAddress;
};

#endif
