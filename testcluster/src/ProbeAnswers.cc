// The probe answer and what it shares with the pool-information answer: the
// cluster's state as the ClusterReport gives it.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "AnswerFields.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/QueryAnswers.h"

namespace testcluster {

// One entry per engine node not in unlistedNodes, as its address followed by "; load =" and the
// load; e.g. node 1 with load 7 gives "<address>; load =7". Nodes beyond nodeLoads get load 0, and
// extraNodes are appended verbatim.
std::vector<std::string> nodeListOf(const ClusterEngine& engine, const ClusterReport& report) {
  std::vector<std::string> entries;
  for (int node = 0; node < engine.nodeCount(); ++node) {
    if (std::find(report.unlistedNodes.begin(), report.unlistedNodes.end(), node) != report.unlistedNodes.end()) {
      continue;
    }
    const size_t index = static_cast<size_t>(node);
    const int32_t load = index < report.nodeLoads.size() ? report.nodeLoads[index] : 0;
    entries.push_back(engine.nodeAddress(node) + "; load =" + std::to_string(load));
  }
  entries.insert(entries.end(), report.extraNodes.begin(), report.extraNodes.end());
  return entries;
}

void addClusterTime(const ClusterEngine& engine, WirePacket& reply) {
  const std::optional<int64_t> clusterTime = engine.clusterTimeMillis();
  // Adds the time only when the engine has a clock set and the packet lacks the field, so a reply
  // passed through replyHead and addSharedFields carries it once.
  if (clusterTime && !reply.has(kFieldClusterTime)) reply.add(longField(kFieldClusterTime, *clusterTime));
}

void addSharedFields(const ClusterEngine& engine, const ClusterReport& report, WirePacket& reply) {
  addClusterTime(engine, reply);
  // Empty pool id and metadata version are omitted.
  if (!report.poolId.empty()) reply.add(textField(kFieldPoolId, report.poolId));
  if (!report.metadataVersion.empty()) reply.add(textField(kFieldMetadataVersion, report.metadataVersion));
  const Federation federation = engine.federation();
  // Version 0 means no federation: neither version nor members are sent.
  if (federation.version != 0) {
    reply.add(textField(kFieldFederationVersion, std::to_string(federation.version)));
    std::vector<std::string> members;
    for (const FederationMember& member : federation.members) members.push_back(member.addresses);
    reply.add(textArrayField(kFieldFederationMembers, members));
  }
}

// The message id echoes the request's family, the transaction id is copied only when the request
// has one, and control is 0 for success.
WirePacket replyHead(const Request& request) {
  WirePacket reply{intField(kFieldMessageId, request.family)};
  if (const WireField* id = request.packet().find(kFieldTransactionId)) reply.add(*id);
  reply.add(intField(kFieldControl, 0));
  addClusterTime(request.cluster, reply);
  return reply;
}

// The profile-clip family reads its status from a field of its own: there
// the refusal is its "not allowed".
Reply refuseUnauthenticated(const RecordedPacket& request) {
  // Built by hand because only a recorded packet is at hand; its message id echoes the request's.
  WirePacket reply{intField(kFieldMessageId, request.messageId())};
  if (const WireField* id = request.packet.find(kFieldTransactionId)) reply.add(*id);
  reply.add(intField(kFieldControl, kNotAuthenticatedStatus));
  if (request.messageId() == kMsgAppProfile) reply.add(intField(kFieldProfileStatus, kProfileNotAllowed));
  reply.add(textField(kFieldException, "authentication required"));
  return Reply::packet(reply);
}

int64_t wallClockMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The engine's clock when set, else the wall clock.
int64_t clusterNowMillis(const ClusterEngine& engine) { return engine.clusterTimeMillis().value_or(wallClockMillis()); }

namespace {

Reply answerProbe(Request& r) {
  const ClusterReport report = r.cluster.report();
  WirePacket reply = replyHead(r);
  reply.add(intField(kFieldProbeOpcode, kProbeOpcode));
  reply.add(textField(kFieldProbeClusterId, r.cluster.clusterId()));
  // The head carries the clock while it is set; a report set after the
  // engine started still names the probe's time.
  if (!reply.has(kFieldClusterTime)) {
    reply.add(longField(kFieldClusterTime,
                        report.clusterTimeMillis != 0 ? report.clusterTimeMillis : wallClockMillis()));
  }
  reply.add(textArrayField(kFieldNodeList, nodeListOf(r.cluster, report)));
  reply.add(textArrayField(kFieldProbeReplicas, r.cluster.replicas()));
  if (report.segmentSize != 0) reply.add(intField(kFieldSegmentSize, report.segmentSize));
  // A negative idle timeout or affinity level means the field is left out.
  if (report.idleTimeoutMillis >= 0) reply.add(longField(kFieldIdleTimeout, report.idleTimeoutMillis));
  if (report.affinityLevel >= 0) reply.add(intField(kFieldAffinityLevel, report.affinityLevel));
  if (report.clipCreate) reply.add(boolField(kFieldClipCreate, true));
  addSharedFields(r.cluster, report, reply);
  return Reply::packet(reply);
}

}  // namespace

void installProbeAnswers(ClusterEngine& engine) { engine.handle(kMsgProbe, kProbeOpcode, answerProbe); }

// Registers every family's default handlers on the engine; other code may replace one by handling
// the same message and opcode later.
void installAnswers(ClusterEngine& engine) {
  installProbeAnswers(engine);
  installPoolInfoAnswers(engine);
  installAuthenticationAnswers(engine);
  installExportAnswers(engine);
  installImportAnswers(engine);
  installBlobAnswers(engine);
  installRetentionClassAnswers(engine);
  installQueryAnswers(engine);
}

}  // namespace testcluster
