/*
 * Registers a handler for any family and request type that answers with status 0 in the request's
 * own family, and maps store errors to the status a refusal carries.
 */
#include "testcluster/Answers.h"

#include "testcluster/ClusterEngine.h"
#include "testcluster/Store.h"
#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

namespace {

Reply statusZero(Request& r) {
  WirePacket reply{intField(kFieldMessageId, r.family)};
  // The transaction id field is copied as received; a request without one gets a reply without
  // one.
  if (const WireField* id = r.packet().find(kFieldTransactionId)) reply.add(*id);
  reply.add(intField(kFieldControl, 0));
  if (r.family == kMsgProbe) {
    reply.add(intField(kFieldProbeOpcode, r.type));
    reply.add(textField(kFieldProbeClusterId, r.cluster.clusterId()));
  }
  return Reply::packet(reply);
}

}  // namespace

void installFallbackAnswer(ClusterEngine& engine) { engine.handle(kAny, kAny, statusZero); }

int32_t refusalStatus(const StoreError& error, int32_t mayPass) {
  // Only a StoreRequestError becomes kBadRequestStatus; any other store error yields the caller's
  // mayPass.
  return dynamic_cast<const StoreRequestError*>(&error) != nullptr ? kBadRequestStatus : mayPass;
}

}  // namespace testcluster
