// kq_testcluster: runs one test cluster on loopback until interrupted, for
// trying a client by hand. Prints the nodes' addresses, then one line per
// packet received. Every request is answered with status 0 in its own family
// (the transaction id echoed); probes also get op code 1 and a cluster id.
//   kq_testcluster [--nodes N] [--port P]     (port 0, the default: ephemeral)

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "testcluster/TestCluster.h"

namespace {

constexpr int kMaxPort = 65535;
constexpr char kClusterId[] = "kq_testcluster";
constexpr int16_t kFieldProbeClusterId = 336;  // "POOLSERVER_CLUSTER_ID"

void usage() {
  std::fprintf(stderr, "usage: kq_testcluster [--nodes N] [--port P]\n");
  std::exit(2);
}

int numberArgument(const char* text, int low, int high) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) usage();
  return static_cast<int>(value);
}

testcluster::Reply answerWithStatusZero(const testcluster::RecordedPacket& request) {
  using namespace testcluster;
  WirePacket reply{intField(kFieldMessageId, request.messageId())};
  if (const WireField* id = request.packet.find(kFieldTransactionId)) reply.add(*id);
  reply.add(intField(kFieldControl, 0));
  if (request.messageId() == kMsgProbe) {
    reply.add(intField(kFieldProbeOpcode, request.requestType()));
    reply.add(textField(kFieldProbeClusterId, kClusterId));
  }
  return Reply::packet(reply);
}

}  // namespace

int main(int argc, char** argv) {
  int nodes = 1;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--nodes") == 0 && i + 1 < argc) {
      nodes = numberArgument(argv[++i], 1, testcluster::kMaxNodes);
    } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = numberArgument(argv[++i], 0, kMaxPort);
    } else {
      usage();
    }
  }

  // Blocked before the nodes' threads start, so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    testcluster::TestCluster cluster(nodes, static_cast<uint16_t>(port));
    cluster.on(testcluster::kAny, testcluster::kAny, answerWithStatusZero);
    cluster.onRecord([](const testcluster::RecordedPacket& p) {
      std::printf("#%zu node %d %s conn %llu from %s: %s%s\n", p.sequence, p.node,
                  p.transport == testcluster::Transport::kTcp ? "tcp" : "udp",
                  static_cast<unsigned long long>(p.connection), p.peer.c_str(),
                  p.valid ? "" : ("INVALID (" + p.error + ") ").c_str(), p.packet.describe().c_str());
      std::fflush(stdout);
    });
    for (size_t i = 0; i < cluster.nodeCount(); ++i) {
      std::printf("node %zu %s (tcp and udp)\n", i, cluster.node(i).address().c_str());
    }
    std::printf("connection string: %s\n", cluster.connectionString().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kq_testcluster: %s\n", e.what());
    return 1;
  }
  return 0;
}
