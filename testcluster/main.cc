// kq_testcluster: runs emulated clusters on loopback until interrupted, for
// trying a client by hand. Prints each cluster's nodes and connection string.
// Cluster c has its nodes on 127.0.c.1.., all on one port, TCP and UDP.
// The clusters answer as testcluster/Answers.h says: what they have answers
// for, and status 0 in its own family to any other request.
//   kq_testcluster [--clusters K] [--nodes N] [--port P] [--store DIR]
//                  [--profiles FILE] [--read-timeout SECONDS]
//                  [--no-mutable-metadata] [--verbose]
//   kq_testcluster --help
// --port 0 (the default) picks a free port per cluster. --store DIR keeps
// cluster c's store in DIR/cluster-c, found again on the next start (the
// default: in memory); directories missing on the way are made. --profiles FILE names the profiles every cluster
// accepts, one "name secret" per line (# starts a comment); the file must not
// be readable by group or others. --read-timeout SECONDS closes a TCP
// connection on which the client sends nothing, or takes nothing of an
// answer, for that long (default 120).
// Every cluster reports a mutable-metadata version, which a pool opened for
// XAM use requires of one of its clusters; --no-mutable-metadata leaves it
// out, so that a XAM application's connect is refused. --verbose prints every
// packet received and sent, and every close by a client. The clusters keep
// no record of what they receive (only tests read one): a run of weeks holds
// no more than its store and its open connections.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testcluster/Answers.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/Recorder.h"

namespace {

using namespace testcluster;

constexpr int kMaxPort = 65535;
// Longest profiles file read; a profile is a line of it.
constexpr std::streamsize kMaxProfilesFile = 1024 * 1024;
// The mutable-metadata version the clusters report unless told not to.
constexpr const char* kMutableMetadataVersion = "1.0";
// Longest read time-out that may be asked for: a day.
constexpr int kMaxReadTimeoutSeconds = 24 * 60 * 60;

constexpr const char* kUsage =
    "usage: kq_testcluster [--clusters K] [--nodes N] [--port P] [--store DIR] [--profiles FILE] "
    "[--read-timeout SECONDS] [--no-mutable-metadata] [--verbose]\n"
    "       kq_testcluster --help\n";

// A wrong argument: the usage on standard error, status 2.
[[noreturn]] void usage() {
  std::fputs(kUsage, stderr);
  std::exit(2);
}

// The options followed by a value.
constexpr const char* kValueOptions[] = {"--clusters", "--nodes", "--port", "--store", "--profiles", "--read-timeout"};

bool takesValue(const char* option) {
  for (const char* known : kValueOptions) {
    if (std::strcmp(option, known) == 0) return true;
  }
  return false;
}

// An option this program does not know: named, then the usage, as the
// example programs refuse one.
[[noreturn]] void unknownOption(const char* option) {
  std::fprintf(stderr, "kq_testcluster: unknown option %s\n", option);
  usage();
}

// The failure of a system call on path, with the system's reason (errno,
// read before anything else can change it).
std::runtime_error pathFailure(const char* what, const std::string& path) {
  const int error = errno;
  return std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(error));
}

int numberArgument(const char* text, int low, int high) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) usage();
  return static_cast<int>(value);
}

// The profiles of a private file: "name secret" per line.
std::vector<Profile> readProfiles(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw pathFailure("cannot read", path);
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw std::runtime_error(path + " holds secrets: make it readable by its owner only (chmod 600)");
  }
  std::ifstream in(path);
  if (!in) throw pathFailure("cannot read", path);
  std::string text(static_cast<size_t>(kMaxProfilesFile) + 1, '\0');
  in.read(&text[0], kMaxProfilesFile + 1);
  if (in.gcount() > kMaxProfilesFile) throw std::runtime_error(path + " is too long for a profiles file");
  text.resize(static_cast<size_t>(in.gcount()));
  std::vector<Profile> profiles;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::istringstream words(line);
    Profile p;
    if (!(words >> p.name) || p.name[0] == '#') continue;
    std::string extra;
    if (!(words >> p.secret) || (words >> extra)) {
      // The line itself is not shown: it may hold a secret.
      throw std::runtime_error(path + ":" + std::to_string(number) + ": expected a name and a secret");
    }
    profiles.push_back(std::move(p));
  }
  return profiles;
}

const char* transportName(Transport t) { return t == Transport::kTcp ? "tcp" : "udp"; }

void printVerbosely(TestCluster& cluster) {
  const int c = cluster.engine().index();
  cluster.onRecord([c](const RecordedPacket& p) {
    const std::string cut = p.cutFields.empty() ? "" : " (long values cut)";
    std::printf("cluster %d node %d %s conn %llu from %s: %s%s%s\n", c, p.node, transportName(p.transport),
                static_cast<unsigned long long>(p.connection), p.peer.c_str(),
                p.valid ? "" : ("INVALID (" + p.error + ") ").c_str(), p.packet.describe().c_str(), cut.c_str());
    std::fflush(stdout);
  });
  cluster.onClose([c](const RecordedClose& close) {
    std::printf("cluster %d node %d conn %llu from %s: closed by the client%s\n", c, close.node,
                static_cast<unsigned long long>(close.connection), close.peer.c_str(),
                close.midPacket ? " inside a packet" : "");
    std::fflush(stdout);
  });
  cluster.engine().onAnswer([c](int node, uint64_t connection, const std::string& peer, const Reply::Item& item) {
    const std::string what = item.kind == Reply::Item::Kind::kRaw ? "raw " + std::to_string(item.raw.size()) + " bytes"
                                                                  : item.packet.describe();
    std::printf("cluster %d node %d conn %llu to %s: %s\n", c, node, static_cast<unsigned long long>(connection),
                peer.c_str(), what.c_str());
    std::fflush(stdout);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int clusters = 1;
  int nodes = 1;
  int port = 0;
  std::string store;
  std::string profilesFile;
  std::chrono::milliseconds readTimeout = kDefaultReadTimeout;
  bool mutableMetadata = true;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--clusters") == 0 && hasValue) {
      clusters = numberArgument(argv[++i], 1, kMaxClusters);
    } else if (std::strcmp(argv[i], "--nodes") == 0 && hasValue) {
      nodes = numberArgument(argv[++i], 1, kMaxNodes);
    } else if (std::strcmp(argv[i], "--port") == 0 && hasValue) {
      port = numberArgument(argv[++i], 0, kMaxPort);
    } else if (std::strcmp(argv[i], "--store") == 0 && hasValue) {
      store = argv[++i];
    } else if (std::strcmp(argv[i], "--profiles") == 0 && hasValue) {
      profilesFile = argv[++i];
    } else if (std::strcmp(argv[i], "--read-timeout") == 0 && hasValue) {
      readTimeout = std::chrono::seconds(numberArgument(argv[++i], 1, kMaxReadTimeoutSeconds));
    } else if (std::strcmp(argv[i], "--no-mutable-metadata") == 0) {
      mutableMetadata = false;
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (takesValue(argv[i])) {
      usage();  // its value is missing
    } else {
      unknownOption(argv[i]);
    }
  }

  // Blocked before the nodes' threads start, so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    const std::vector<Profile> profiles = profilesFile.empty() ? std::vector<Profile>() : readProfiles(profilesFile);
    // Each cluster's store makes DIR, and every directory missing above it,
    // durable before it serves.
    std::vector<ClusterConfig> configs(static_cast<size_t>(clusters));
    for (size_t c = 0; c < configs.size(); ++c) {
      configs[c].nodeCount = nodes;
      configs[c].port = static_cast<uint16_t>(port);
      configs[c].profiles = profiles;
      configs[c].readTimeout = readTimeout;
      if (mutableMetadata) configs[c].report.metadataVersion = kMutableMetadataVersion;
      if (!store.empty()) configs[c].storeDirectory = store + "/cluster-" + std::to_string(c);
    }
    ClusterSet set(std::move(configs));
    for (size_t c = 0; c < set.size(); ++c) {
      TestCluster& cluster = set.cluster(c);
      installFallbackAnswer(cluster.engine());
      cluster.engine().recorder().keepNone();
      if (verbose) printVerbosely(cluster);
      const std::string where = store.empty() ? "in memory" : store + "/cluster-" + std::to_string(c);
      std::printf("cluster %zu id %s, %zu profile(s), store %s\n", c, cluster.clusterId().c_str(),
                  cluster.engine().profiles().size(), where.c_str());
      for (size_t n = 0; n < cluster.nodeCount(); ++n) {
        std::printf("  node %zu %s (tcp and udp)\n", n, cluster.node(n).address().c_str());
      }
      std::printf("  connection string: %s\n", cluster.connectionString().c_str());
    }
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kq_testcluster: %s\n", e.what());
    return 1;
  }
  return 0;
}
