// Client-side helpers for the packet tests that talk to the test cluster: a
// KQStreamSocket connected to a node, and the texts of a caught KQException.
#ifndef CLUSTERCLIENTSUPPORT_H
#define CLUSTERCLIENTSUPPORT_H

#include <memory>
#include <string>

#include "KQAddress.h"
#include "KQException.h"
#include "KQSmartPacket.h"
#include "KQStreamSocket.h"
#include "kqos.h"
#include "testcluster/TestNode.h"

namespace clusterclient {

// Wait of a socket in the tests that expect an answer; long enough for a
// loaded machine, short enough that a hang fails fast.
const int kAnswerTimeoutMillis = 5000;
// Wait of a socket in the tests where the node stays silent on purpose.
const int kSilenceTimeoutMillis = 200;

// A stream socket connected to node; the caller owns it.
inline std::unique_ptr<KQStreamSocket> connectTo(testcluster::TestNode& node,
                                                 int timeoutMillis = kAnswerTimeoutMillis) {
  std::unique_ptr<KQStreamSocket> socket(new KQStreamSocket());
  socket->setTimeout(timeoutMillis);
  socket->open(KQAddress(node.address().c_str()));
  return socket;
}

inline std::string takeText(char* text) {
  std::string copy = text == nullptr ? std::string() : std::string(text);
  kq_free(text);
  return copy;
}

inline std::string messageOf(const KQException& e) { return takeText(e.GetMessageString()); }

inline std::string traceOf(const KQException& e) { return takeText(e.GetTraceString("|")); }

// The packet's wire bytes, as toBytes hands them out.
inline std::string wireBytes(KQSmartPacket& packet) {
  void* data = nullptr;
  int length = 0;
  packet.toBytes(&data, &length);
  return std::string(static_cast<const char*>(data), static_cast<size_t>(length));
}

}  // namespace clusterclient

#endif
