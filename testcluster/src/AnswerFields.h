// What the answers of several families build alike. Internal to the test
// cluster.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testcluster/ClusterConfig.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

class ClusterEngine;
struct Request;

// The node list entries "host:port; load =n" the answers report.
std::vector<std::string> nodeListOf(const ClusterEngine& engine, const ClusterReport& report);
// The cluster time while the engine's clock is set and the reply has none
// yet.
void addClusterTime(const ClusterEngine& engine, WirePacket& reply);
// Pool id, metadata version and federation, when reported; the cluster
// time as addClusterTime.
void addSharedFields(const ClusterEngine& engine, const ClusterReport& report, WirePacket& reply);
// Message id, the request's transaction id, status 0; the cluster time as
// addClusterTime.
WirePacket replyHead(const Request& request);
// The wall clock in milliseconds since 1970.
int64_t wallClockMillis();
// The time the cluster stamps and judges clips by: its clock while set
// (ClusterEngine::setClusterTime), the wall clock otherwise.
int64_t clusterNowMillis(const ClusterEngine& engine);
// The refusal of a request on a connection that has not authenticated
// (status kNotAuthenticatedStatus).
class Reply;
struct RecordedPacket;
Reply refuseUnauthenticated(const RecordedPacket& request);

}  // namespace testcluster
