// What the answers of several families build alike. Internal to the test
// cluster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testcluster/ClusterConfig.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

class ClusterEngine;
struct Request;

// The node list entries "host:port; load =n" the answers report.
std::vector<std::string> nodeListOf(const ClusterEngine& engine, const ClusterReport& report);
// Pool id, metadata version and federation, when reported.
void addSharedFields(const ClusterEngine& engine, const ClusterReport& report, WirePacket& reply);
// Message id, the request's transaction id, status 0.
WirePacket replyHead(const Request& request);
// The wall clock in milliseconds since 1970, as the cluster stamps times.
int64_t wallClockMillis();
// The refusal of a request on a connection that has not authenticated
// (status kNotAuthenticatedStatus).
class Reply;
struct RecordedPacket;
Reply refuseUnauthenticated(const RecordedPacket& request);

}  // namespace testcluster
