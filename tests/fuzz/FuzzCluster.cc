/*
 * Runs, once per harness process, a cluster emulated in memory that the client reaches through its
 * ordinary connection code, and gives the harnesses ways to make it answer with fuzz input. The
 * first call of embeddedCluster or embeddedAddress builds the process state: an in-memory store, a
 * fake clock, a single retry, failing name lookups, every socket routed to the emulation, the
 * emulated cluster started and its engine found. replyBodies cuts an input into packet bodies, and
 * answerWith installs a rule that answers each matching request with them through replyOf. The St
 * classes change the engine's store, capabilities or profile clip for one scope and undo it in
 * their destructors.
 */
#include "FuzzCluster.h"

#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "ConnectionManager.h"
#include "EmbeddedClusters.h"
#include "FakeClock.h"
#include "KQException.h"
#include "KQOptionAPI.h"
#include "QdnLibInterface.h"
#include "QdnRouter.h"
#include "StoreLocation.h"
#include "kq_test_hooks.h"
#include "testcluster/Digest.h"
#include "testcluster/Rule.h"
#include "testcluster/Store.h"
#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

// Defines the KQUtils hooks entry that Process calls with mHooks when it starts and with nullptr
// when it ends.
KQ_DECLARE_TEST_HOOKS_ENTRY(KQUtils)

namespace fuzz {

namespace {

using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::WireField;
using testcluster::WirePacket;

// Every connection of the client goes to the emulation: the sockets of this
// system (monitoring's, and those of any address a reply names) are the
// emulation's too.
class EmulatedConnections : public ConnectionManager {
protected:
  // Stream and datagram sockets both come from the router, so monitoring and any address a reply
  // names reach the emulation and not the network.
  KQConnection* createStreamSocket() override { return QdnRouter::createStreamSocket(); }
  KQConnection* createDatagramSocket() override { return QdnRouter::createDatagramSocket(); }
};

// Retries of a failed operation: one shows the retry path; the default's
// many repeat the same work with the same answers.
const int kRetryCount = 1;

// The name of the profile of a connection that did not authenticate.
const char kAnonymousProfile[] = "";

// Installed as the getaddrinfo hook, so every host-name lookup made through these hooks answers
// EAI_NONAME.
int refuseLookup(void*, const char*, const char*, const struct addrinfo*, struct addrinfo**) { return EAI_NONAME; }

// A harness that cannot reach its cluster tests nothing: it stops at once.
[[noreturn]] void setUpFailed(const char* what) {
  fprintf(stderr, "fuzz cluster set-up failed: %s\n", what);
  abort();
}

// What a harness process sets up once and keeps to its end.
class Process {
public:
  Process() {
    // The harness's cluster keeps its store in memory, never in the user's
    // data directory.
    setenv(storelocation::kStoreVariable, storelocation::kInMemory, 0);
    KQCoreClock::Install(&mClock);
    _KQPool_SetGlobalOption("retrycount", kRetryCount);
    mHooks.getaddrinfo = refuseLookup;
    KQ_TEST_HOOKS_ENTRY_NAME(KQUtils)(&mHooks);
    ConnectionManager::SetInstance(nullptr);
    ConnectionManager::SetInstance(new EmulatedConnections());
    try {
      // The emulation library has to be the router's before Qdn_Init; a KQException from loading
      // it ends up in the catch below.
      if (QdnRouter::setQdnLib(KQ_FUZZ_CLUSTER_LIBRARY) != QdnRouter::kLoaded) {
        setUpFailed("the emulation library is not the router's");
      }
      char address[kQdnAddressBufferSize] = {};
      if (QdnRouter::Qdn_Init(kConnection, address, 0) != 0) {
        setUpFailed("the emulated cluster did not start");
      }
      mAddress = address;
    } catch (const KQException&) {
      setUpFailed("the emulation library cannot be loaded");
    }
    // The engine is looked up by the address that Qdn_Init wrote, so this must follow a successful
    // start.
    mEngine = EmbeddedClusters::instance().find(mAddress.c_str());
    if (!mEngine) {
      setUpFailed("the emulated cluster has no engine");
    }
  }
  ~Process() {
    KQ_TEST_HOOKS_ENTRY_NAME(KQUtils)(nullptr);
    KQCoreClock::Install(nullptr);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  testcluster::ClusterEngine& engine() { return *mEngine; }
  const std::string& address() const { return mAddress; }

private:
  FakeClock mClock;
  kq_test_hooks mHooks{};
  std::string mAddress;
  std::shared_ptr<testcluster::ClusterEngine> mEngine;
};

// Built on the first call and destroyed at exit, so every helper below shares one clock, one hooks
// table and one engine.
Process& process() {
  static Process sProcess;
  return sProcess;
}

// The packet with its transaction id made the request's, in its place;
// unchanged when either has none.
WirePacket withTransactionId(const WirePacket& packet, const WireField* requestId) {
  // A packet without a transaction id, or a request without one, goes back unchanged; otherwise
  // only that field's value is swapped and field order is kept.
  if (requestId == nullptr || !packet.has(testcluster::kFieldTransactionId)) {
    return packet;
  }
  WirePacket out;
  for (const WireField& field : packet.fields()) {
    if (field.code == testcluster::kFieldTransactionId) {
      WireField echoed = field;
      echoed.value = requestId->value;
      out.add(echoed);
    } else {
      out.add(field);
    }
  }
  return out;
}

// Adds the packet marker and the body's length, both as big-endian 32-bit values, so a 10-byte
// body goes out as 18 bytes.
std::string framed(const std::string& body) {
  return testcluster::beInt32(testcluster::kPacketMarker) + testcluster::beInt32(static_cast<int32_t>(body.size())) +
         body;
}

// Removes the objects of the kind that are not in kept (sorted).
void forgetNew(testcluster::ObjectKind kind, const std::vector<std::string>& kept) {
  testcluster::ObjectStore& objects = process().engine().store().objects();
  for (const std::string& address : objects.list(kind)) {
    if (!std::binary_search(kept.begin(), kept.end(), address)) {
      objects.remove(kind, address);
    }
  }
}

}  // namespace

testcluster::ClusterEngine& embeddedCluster() { return process().engine(); }

const std::string& embeddedAddress() { return process().address(); }

// Each body starts at start, skips the magic, then hops from field head to field head until the
// magic appears again or the input ends. Because end is always more than start, the loop moves on,
// and the bodies joined together give back the input exactly.
std::vector<std::string> replyBodies(const std::string& input) {
  std::vector<std::string> bodies;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = start + testcluster::kMagicSize;
    while (end < input.size() && input.compare(end, testcluster::kMagicSize, testcluster::kMagic) != 0) {
      // A field head cut short by the end of the input ends the last body there.
      if (end + testcluster::kFieldHeadSize > input.size()) {
        end = input.size();
        break;
      }
      // The length sits 2 bytes into the field head; the mask bounds it, and the min on the next
      // line stops a hop past the input.
      const size_t length = testcluster::readBeInt32(input, end + 2) & testcluster::kMaxFieldLength;
      end = std::min(end + testcluster::kFieldHeadSize + length, input.size());
    }
    end = std::min(end, input.size());
    bodies.push_back(input.substr(start, end - start));
    start = end;
  }
  return bodies;
}

// Each body becomes one step of the reply, in input order.
Reply replyOf(const std::vector<std::string>& bodies, const RecordedPacket& request) {
  const WireField* requestId = request.packet.find(testcluster::kFieldTransactionId);
  Reply reply;
  for (const std::string& body : bodies) {
    testcluster::DecodeResult decoded = WirePacket::decodeBody(body);
    if (decoded.ok) {
      // A body that decodes is sent as a packet carrying the request's transaction id.
      reply.then(Reply::packet(withTransactionId(decoded.packet, requestId)));
    } else {
      // A body that does not decode is sent as raw bytes: unchanged over UDP, and with marker and
      // length otherwise.
      reply.then(Reply::raw(request.transport == testcluster::Transport::kUdp ? body : framed(body)));
    }
  }
  return reply;
}

// The bodies are moved into the rule, and every matching request gets a reply built again from
// them.
void answerWith(int32_t family, int32_t type, std::vector<std::string> bodies) {
  embeddedCluster().addRule(
      testcluster::Rule::on(family, type).always().answer([bodies = std::move(bodies)](const RecordedPacket& request) {
        return replyOf(bodies, request);
      }));
}

// The address comes from the descriptor's content, so equal descriptors get the same address in
// the store.
StStoredDescriptor::StStoredDescriptor(std::string descriptor)
    : mAddress(testcluster::contentAddress(descriptor, testcluster::kClipKind)) {
  embeddedCluster().store().put(testcluster::ObjectKind::kDescriptor, mAddress, descriptor);
}

StStoredDescriptor::~StStoredDescriptor() {
  embeddedCluster().store().objects().remove(testcluster::ObjectKind::kDescriptor, mAddress);
}

// Saves the engine's current capabilities document so that the destructor can put it back.
StCapabilities::StCapabilities(std::string document) : mOwn(embeddedCluster().capabilities()) {
  embeddedCluster().setCapabilities(std::move(document));
}

StCapabilities::~StCapabilities() { embeddedCluster().setCapabilities(mOwn); }

// Makes the stored descriptor the profile clip of a connection that did not authenticate; the
// destructor sets an empty clip id.
StProfileClip::StProfileClip(std::string descriptor) : mStored(std::move(descriptor)) {
  embeddedCluster().setProfileClip(kAnonymousProfile, mStored.clipId());
}

StProfileClip::~StProfileClip() { embeddedCluster().setProfileClip(kAnonymousProfile, std::string()); }

// Records the blobs and descriptors that exist before the input runs.
StInput::StInput()
    : mBlobs(embeddedCluster().store().objects().list(testcluster::ObjectKind::kBlob)),
      mDescriptors(embeddedCluster().store().objects().list(testcluster::ObjectKind::kDescriptor)) {}

// Drops the scripted answers on every node, then removes each blob and descriptor that the
// snapshot does not hold.
StInput::~StInput() {
  embeddedCluster().clearScript(testcluster::kAllNodes);
  forgetNew(testcluster::ObjectKind::kBlob, mBlobs);
  forgetNew(testcluster::ObjectKind::kDescriptor, mDescriptors);
}

}  // namespace fuzz
