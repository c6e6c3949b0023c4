// The cluster that the reply harnesses feed: the engine of the local-cluster
// emulation (testcluster's ClusterEngine) inside this process, reached by
// the client as any embedded cluster is, through the router and connections
// in process, with the engine's own answers unless a harness scripts them.
//
// Nothing leaves the process. The harnesses' connection manager hands every
// connection of the client, monitoring's included, to the emulation, which
// refuses an address of no emulated cluster at once, so a host that a
// fuzzed reply names is never dialled; and host names are never looked up
// (the utilities' lookups fail through the OS layer's test seam). The
// core's clock advances only when the client pauses, so retry pauses cost
// no time and do not depend on it, and a failed operation is retried once.
//
// A harness answers one kind of request with the packets its input holds
// (answerWith), runs the client on kConnection, and lets StInput forget its
// rules at the end of the input.
//
// Thread-safety: the first call of embeddedCluster sets the process up; make
// it from the harness's thread before the client runs. The rest is
// thread-safe as the engine is.
#ifndef FUZZCLUSTER_H
#define FUZZCLUSTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "testcluster/ClusterEngine.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Reply.h"

namespace fuzz {

// The connection string that names the emulated cluster.
constexpr char kConnection[] = "qdn";

// The emulated cluster of kConnection, started on first use.
testcluster::ClusterEngine& embeddedCluster();
// The address the client reaches it under ("QDNC1").
const std::string& embeddedAddress();

// The packet bodies an input holds, back to back: a body is its first 4
// bytes (the magic, "KSQ2", in a well-formed one) and the fields after
// them, and ends where the next would begin with the magic (which no field
// head can, its type byte being 'Q') or the input ends; a field that runs
// past the end ends it too. A harness frames each body itself, so that a
// mutation inside one never shifts the next.
std::vector<std::string> replyBodies(const std::string& input);

// The bodies as the answer to request: each that decodes as a packet goes
// out as that packet, its transaction id (field 5, when it has one) made
// the request's, as a cluster echoes it; one that does not decode goes out
// as its bytes, framed over a connection, alone in its datagram over UDP.
testcluster::Reply replyOf(const std::vector<std::string>& bodies, const testcluster::RecordedPacket& request);

// From now on every request of the family and type is answered with the
// bodies (the engine's other answers stay).
void answerWith(int32_t family, int32_t type, std::vector<std::string> bodies);

// A clip descriptor the cluster holds while the guard lives, under its
// content address (as a write would have stored it), without entering the
// cluster's clip index.
class StStoredDescriptor {
public:
  explicit StStoredDescriptor(std::string descriptor);
  ~StStoredDescriptor();
  StStoredDescriptor(const StStoredDescriptor&) = delete;
  StStoredDescriptor& operator=(const StStoredDescriptor&) = delete;

  // The clip id the client opens it by.
  const std::string& clipId() const { return mAddress; }

private:
  std::string mAddress;
};

// A clip descriptor the cluster holds (as StStoredDescriptor) and keeps as
// the profile clip of the application that authenticates as nobody, while
// the guard lives.
class StProfileClip {
public:
  explicit StProfileClip(std::string descriptor);
  ~StProfileClip();
  StProfileClip(const StProfileClip&) = delete;
  StProfileClip& operator=(const StProfileClip&) = delete;

private:
  StStoredDescriptor mStored;
};

// The capability document the cluster hands out while the guard lives; its
// own again afterwards.
class StCapabilities {
public:
  explicit StCapabilities(std::string document);
  ~StCapabilities();
  StCapabilities(const StCapabilities&) = delete;
  StCapabilities& operator=(const StCapabilities&) = delete;

private:
  std::string mOwn;
};

// One input's scripting: the rules added while it lives, and the objects
// the client stored meanwhile, are forgotten when it ends.
class StInput {
public:
  StInput();
  ~StInput();
  StInput(const StInput&) = delete;
  StInput& operator=(const StInput&) = delete;

private:
  std::vector<std::string> mBlobs;
  std::vector<std::string> mDescriptors;
};

}  // namespace fuzz

#endif
