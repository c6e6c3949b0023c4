// kq_testcluster: runs emulated clusters on loopback until interrupted, for
// trying a client by hand. Prints each cluster's nodes and connection string.
// Cluster c has its nodes on 127.0.c.1.., all on one port, TCP and UDP.
// The clusters answer as testcluster/Answers.h says: what they have answers
// for, and status 0 in its own family to any other request.
//   kq_testcluster [--clusters K] [--nodes N] [--port P] [--store DIR]
//                  [--profiles FILE] [--read-timeout SECONDS]
//                  [--no-mutable-metadata] [--verbose] [--]
//   kq_testcluster --help
// It reads its arguments as the example programs do: the options, in order,
// --help or -h (each option, what it does, its default and its bounds, on
// standard output, status 0), "--" ending them; an option it does not know,
// a value out of its bounds or missing, and an operand (it takes none) are
// refused with one line naming what is wrong, then the usage, status 2.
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

#include <cctype>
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

// The status of a run given arguments it does not take, as the example
// programs end then.
constexpr int kWrongArguments = 2;

constexpr const char* kUsage =
    "usage: kq_testcluster [--clusters K] [--nodes N] [--port P] [--store DIR] [--profiles FILE] "
    "[--read-timeout SECONDS] [--no-mutable-metadata] [--verbose] [--]\n"
    "       kq_testcluster --help\n";

// The usage, then what each option does, its default and its bounds.
void printHelp() {
  std::fputs(kUsage, stdout);
  std::printf(
      "Runs emulated clusters on loopback until interrupted (Ctrl-C or SIGTERM) and prints each cluster's\n"
      "nodes and connection string. Cluster c has its nodes on 127.0.c.1 onwards, all on one port, TCP and UDP.\n"
      "  --clusters K            runs K clusters (default 1; 1 to %d)\n"
      "  --nodes N               gives each cluster N nodes (default 1; 1 to %d)\n"
      "  --port P                the port of every node (default 0: a free port per cluster; 0 to %d)\n"
      "  --store DIR             keeps cluster c's store in DIR/cluster-c, found again on the next start\n"
      "                          (default: in memory)\n"
      "  --profiles FILE         the profiles every cluster accepts, one \"name secret\" per line, # starts a\n"
      "                          comment; FILE must be readable by its owner only (default: none, only\n"
      "                          anonymous connections)\n"
      "  --read-timeout SECONDS  closes a TCP connection on which the client sends nothing, or takes nothing\n"
      "                          of an answer, for that long (default %lld; 1 to %d)\n"
      "  --no-mutable-metadata   reports no mutable-metadata version, so that every XAM connect is refused\n"
      "                          (default: reported)\n"
      "  --verbose               prints every packet received and sent, and every close by a client\n"
      "                          (default: off)\n"
      "  --help, -h              prints this help\n"
      "  --                      ends the options\n",
      kMaxClusters, kMaxNodes, kMaxPort,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kDefaultReadTimeout).count()),
      kMaxReadTimeoutSeconds);
}

// A wrong argument: one line saying what is wrong, then the usage, on
// standard error; status 2.
[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "kq_testcluster: %s\n", why.c_str());
  std::fputs(kUsage, stderr);
  std::exit(kWrongArguments);
}

// The options followed by a value.
constexpr const char* kValueOptions[] = {"--clusters", "--nodes", "--port", "--store", "--profiles", "--read-timeout"};

bool takesValue(const char* option) {
  for (const char* known : kValueOptions) {
    if (std::strcmp(option, known) == 0) return true;
  }
  return false;
}

// The failure of a system call on path, with the system's reason (errno,
// read before anything else can change it).
std::runtime_error pathFailure(const char* what, const std::string& path) {
  const int error = errno;
  return std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(error));
}

// The value of option, a whole number from low to high, in digits alone:
// what strtol would skip or take before them (blanks, a sign) is refused
// as any other character is.
int numberValue(const char* option, const char* text, int low, int high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  const bool digitsAlone = std::isdigit(static_cast<unsigned char>(text[0])) != 0 && *end == '\0';
  if (!digitsAlone || errno != 0 || value < low || value > high) {
    refuse(std::string(option) + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) +
           ", not '" + text + "'");
  }
  return static_cast<int>(value);
}

// The value of option, a path: an empty one names no file.
const char* pathValue(const char* option, const char* text) {
  if (*text == '\0') refuse(std::string(option) + " takes a path, not ''");
  return text;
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
  // Options first, read in order as the example programs read theirs; it
  // takes no operand.
  int next = 1;
  for (; next < argc && argv[next][0] == '-' && std::strcmp(argv[next], "-") != 0; ++next) {
    const char* option = argv[next];
    if (std::strcmp(option, "--") == 0) {
      ++next;
      break;
    }
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
      printHelp();
      return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(option, "--no-mutable-metadata") == 0) {
      mutableMetadata = false;
      continue;
    }
    if (std::strcmp(option, "--verbose") == 0) {
      verbose = true;
      continue;
    }
    if (!takesValue(option)) refuse(std::string("unknown option ") + option);
    if (next + 1 == argc) refuse(std::string("missing value of ") + option);
    const char* value = argv[++next];
    if (std::strcmp(option, "--clusters") == 0) {
      clusters = numberValue(option, value, 1, kMaxClusters);
    } else if (std::strcmp(option, "--nodes") == 0) {
      nodes = numberValue(option, value, 1, kMaxNodes);
    } else if (std::strcmp(option, "--port") == 0) {
      port = numberValue(option, value, 0, kMaxPort);
    } else if (std::strcmp(option, "--store") == 0) {
      store = pathValue(option, value);
    } else if (std::strcmp(option, "--profiles") == 0) {
      profilesFile = pathValue(option, value);
    } else {
      readTimeout = std::chrono::seconds(numberValue(option, value, 1, kMaxReadTimeoutSeconds));
    }
  }
  if (next < argc) refuse("too many operands");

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
