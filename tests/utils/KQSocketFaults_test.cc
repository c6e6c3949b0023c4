// A TCP connection whose system calls fail on purpose, through libKQUtils's
// own copy of the OS layer, against an echoing peer on loopback (which uses
// libkqos and so meets no fault): short sends and receives go on until every
// byte has moved, a socket without room or data is waited for, interrupted
// waits go on waiting, and a reset connection is reported with its error.
#include "KQStreamSocket.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <functional>
#include <string>

#include "KQAddress.h"
#include "LoopbackPeers.h"
#include "OsFaults.h"
#include "SocketFailure.h"

using testsupport::OsCall;
using testsupport::OsFault;
using testsupport::OsFaultScript;
using testsupport::StOsFaults;

namespace {

const int kTimeoutMillis = 5000;
const size_t kPayload = 1000;

// Reads kPayload bytes and sends them back.
void echo(int fd) {
  std::string data;
  char buffer[kPayload];
  while (data.size() < kPayload && loopback::waitReadable(fd, loopback::kPeerPatienceMillis)) {
    const ssize_t n = kq_recv(fd, buffer, static_cast<int>(kPayload - data.size()), 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
  }
  loopback::sendAll(fd, data);
}

TEST(KQSocketFaultsTest, ShortAndInterruptedTransfersGoOnAndResetsAreReported) {
  const struct {
    const char* name;
    std::function<void(OsFaultScript&)> faults;
    // 0: the round trip completes; else the system error reported.
    int error;
  } cases[] = {
      {"sends of 3 bytes", [](OsFaultScript& s) { s.from(OsCall::send, 0, OsFault::shortTransfer(3)); }, 0},
      {"receives of 2 bytes", [](OsFaultScript& s) { s.from(OsCall::recv, 0, OsFault::shortTransfer(2)); }, 0},
      {"sends finding no room",
       [](OsFaultScript& s) {
         s.next(OsCall::send, {OsFault::fail(EAGAIN), OsFault::fail(EAGAIN)});
       },
       0},
      {"receives finding no data",
       [](OsFaultScript& s) {
         s.next(OsCall::recv, {OsFault::fail(EWOULDBLOCK), OsFault::fail(EAGAIN)});
       },
       0},
      {"interrupted waits",
       [](OsFaultScript& s) {
         s.next(OsCall::poll, {OsFault::fail(EINTR), OsFault::fail(EINTR)});
       },
       0},
      {"reset while sending",
       [](OsFaultScript& s) {
         s.next(OsCall::send, {OsFault::shortTransfer(10), OsFault::fail(ECONNRESET)});
       },
       ECONNRESET},
      {"reset while receiving",
       [](OsFaultScript& s) {
         s.next(OsCall::recv, {OsFault::shortTransfer(10), OsFault::fail(ECONNRESET)});
       },
       ECONNRESET},
  };
  const std::string payload = [] {
    std::string bytes(kPayload, '\0');
    for (size_t i = 0; i < kPayload; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
  }();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loopback::TcpPeer peer(echo);
    KQStreamSocket socket;
    socket.setTimeout(kTimeoutMillis);
    socket.open(KQAddress(loopback::addressText(peer.port()).c_str()));
    std::string received(kPayload, '\0');
    SocketFailure failure;
    {
      OsFaultScript script;
      c.faults(script);
      StOsFaults faults(KQUtils_setOsTestHooks, script);
      failure = socketFailure([&] {
        EXPECT_EQ(static_cast<int>(kPayload), socket.send(payload.data(), static_cast<int>(kPayload)));
        EXPECT_EQ(static_cast<int>(kPayload), socket.receive(&received[0], static_cast<int>(kPayload)));
      });
    }
    EXPECT_EQ(c.error, failure.sysError) << failure.message;
    if (c.error == 0) {
      EXPECT_EQ(payload, received);
    }
    socket.close();
  }
}

}  // namespace
