// The pool-information answer, and the registrations it records.
#include "AnswerFields.h"
#include "testcluster/Answers.h"
#include "testcluster/ClusterEngine.h"

namespace testcluster {

namespace {

// The text of a registration field, "" when the request left it out.
std::string textOrEmpty(const WirePacket& packet, int16_t code) {
  // Keeps the recorded registration's five values in a fixed order even when some are absent.
  return packet.has(code) ? packet.getText(code) : std::string();
}

Reply answerPoolInfo(Request& r) {
  const WirePacket& request = r.packet();
  // A registration is recorded only when at least one of its five fields is present; a plain pool
  // query records nothing.
  if (request.has(kFieldRegistrationHost) || request.has(kFieldRegistrationOs) || request.has(kFieldRegistrationSdk) ||
      request.has(kFieldRegistrationAppName) || request.has(kFieldRegistrationAppVersion)) {
    r.cluster.addRegistration(
        Registration{textOrEmpty(request, kFieldRegistrationHost), textOrEmpty(request, kFieldRegistrationOs),
                     textOrEmpty(request, kFieldRegistrationSdk), textOrEmpty(request, kFieldRegistrationAppName),
                     textOrEmpty(request, kFieldRegistrationAppVersion)});
  }
  const ClusterReport report = r.cluster.report();
  WirePacket reply = replyHead(r);
  reply.add(longField(kFieldCapacity, report.capacity));
  reply.add(longField(kFieldFreeBytes, report.freeBytes));
  reply.add(textField(kFieldPoolClusterId, r.cluster.clusterId()));
  reply.add(textField(kFieldClusterName, r.cluster.name()));
  reply.add(textField(kFieldPoolVersion, report.poolVersion));
  reply.add(textField(kFieldCapabilities, r.cluster.capabilities()));
  reply.add(textArrayField(kFieldPoolReplicas, r.cluster.replicas()));
  // A zero block size is omitted rather than sent as 0.
  if (report.blockSize != 0) reply.add(intField(kFieldBlockSize, report.blockSize));
  // Added after replyHead, whose cluster time stops addSharedFields from adding the time again.
  addSharedFields(r.cluster, report, reply);
  return Reply::packet(reply);
}

}  // namespace

void installPoolInfoAnswers(ClusterEngine& engine) { engine.handle(kMsgPoolClient, kPoolInfoOpcode, answerPoolInfo); }

}  // namespace testcluster
