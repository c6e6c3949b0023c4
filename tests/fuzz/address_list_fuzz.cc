// libFuzzer entry for cluster address lists: the input is a connection text
// ("host,host:port,primary=host,secondary=host"), counted and parsed into
// node arrays as the cluster layer does, stored into a queue and popped, and
// each node's text parsed again. Refusals are KQExceptions and are expected.
// Findings besides crashes and sanitizer reports: counts that disagree, a
// node that does not survive the copy of its array.
//
// Host names never reach the network: this program brings its own
// getaddrinfo (it comes first in the dynamic lookup), under which a name
// resolves to 127.0.0.1 unless it ends in ".invalid". Dotted addresses are
// converted without any lookup.
#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "ArrayTemplate.h"
#include "FuzzInput.h"
#include "KQAddress.h"
#include "KQAddressArray.h"
#include "KQStringBuffer.h"
#include "Refusals.h"
#include "kqos.h"

namespace {

using fuzz::tolerant;

const char kUnresolvableSuffix[] = ".invalid";
const size_t kUnresolvableSuffixLength = sizeof kUnresolvableSuffix - 1;

// One block per answer, freed whole by freeaddrinfo below.
struct FakeAnswer {
  struct addrinfo info;
  struct sockaddr_in address;
};

void exerciseNode(KQAddress& node) {
  tolerant([&] { node.validate(); });
  tolerant([&] { node.GetPort(); });
  tolerant([&] { node.GetDatagramPort(); });
  tolerant([&] { kq_free(node.GetAddress()); });
  tolerant([&] { node.GetBinaryInternetAddress(); });
  tolerant([&] {
    KQStringBuffer host;
    int stream = 0;
    int datagram = 0;
    unsigned char protocol = 0;
    node.parseAddress(node.toStringConst(), &host, &stream, &datagram, &protocol);
  });
}

void exerciseArray(ArrayTemplate<KQAddress>& nodes) {
  for (int i = 0; i < nodes.size(); ++i) {
    exerciseNode(*nodes[i]);
  }
}

void parseLists(const char* text) {
  const int all = KQAddressArray::getNumAllNodes(text);
  const int primary = KQAddressArray::getNumPotentialPrimaryNodes(text);
  const int secondary = KQAddressArray::getNumPotentialSecondaryNodes(text);
  if (primary + secondary != all || secondary < 0 || secondary > all) {
    fuzz::finding("node counts disagree");
  }
  ArrayTemplate<KQAddress> allNodes;
  ArrayTemplate<KQAddress> primaryNodes;
  ArrayTemplate<KQAddress> secondaryNodes;
  tolerant([&] { KQAddressArray::createAllNodeArrayFrom(text, allNodes); });
  tolerant([&] { KQAddressArray::createPrimaryNodeArrayFrom(text, primaryNodes); });
  tolerant([&] { KQAddressArray::createSecondaryNodeArrayFrom(text, secondaryNodes); });
  if (allNodes.size() > all || primaryNodes.size() > primary || secondaryNodes.size() > secondary) {
    fuzz::finding("more nodes than items");
  }
  exerciseArray(allNodes);
  exerciseArray(primaryNodes);
  exerciseArray(secondaryNodes);
}

// The reference the nodes of the text are stored under.
const long kReference = 72962;

void queueAndPop(const char* text) {
  KQAddressArray queue;
  tolerant([&] {
    KQStringBuffer list(text);
    queue.storeAllAddresses(list, kReference, true);
    queue.storeSecondaryAddresses(list, kReference, true);
    queue.storePrimaryAddresses(list, kReference, true);
  });
  tolerant([&] { kq_free(queue.toString()); });
  KQAddressArray copy(queue);
  if (copy.getSize() != queue.getSize()) {
    fuzz::finding("a copied queue lost nodes");
  }
  for (int i = 0; i < queue.getSize(); ++i) {
    if (kq_strcmp(copy.getConstAddress(i), queue.getConstAddress(i)) != 0) {
      fuzz::finding("a copied queue changed a node");
    }
  }
  KQAddress node;
  long popped = 0;
  for (;;) {
    bool more = false;
    if (!tolerant([&] { more = queue.popAddressAndLongRef(node, popped); }) || !more) {
      break;
    }
    exerciseNode(node);
    tolerant([&] { copy.isAllowedTobeAdded(node, popped); });
    tolerant([&] { copy.pushAddress(node, kReference + 1, true, KQAddress::kInternetAddress); });
  }
}

}  // namespace

extern "C" int getaddrinfo(const char* host, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  (void)service;
  (void)hints;
  const size_t length = host != nullptr ? strlen(host) : 0;
  if (length == 0 || (length >= kUnresolvableSuffixLength &&
                      strcasecmp(host + length - kUnresolvableSuffixLength, kUnresolvableSuffix) == 0)) {
    return EAI_NONAME;
  }
  FakeAnswer* answer = static_cast<FakeAnswer*>(calloc(1, sizeof(FakeAnswer)));
  if (answer == nullptr) {
    return EAI_MEMORY;
  }
  answer->address.sin_family = AF_INET;
  answer->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  answer->info.ai_family = AF_INET;
  answer->info.ai_addrlen = sizeof answer->address;
  answer->info.ai_addr = reinterpret_cast<struct sockaddr*>(&answer->address);
  *result = &answer->info;
  return 0;
}

extern "C" void freeaddrinfo(struct addrinfo* list) {
  // Only answers of the getaddrinfo above exist in this program.
  free(list);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  // Connection texts are C strings: what follows a NUL is never seen.
  const std::string text = fuzz::bytesOf(data, size);
  parseLists(text.c_str());
  queueAndPop(text.c_str());
  tolerant([&] {
    KQAddress single(text.c_str());
    exerciseNode(single);
  });
  return 0;
}
