/*
 * Exercises KQDatagramSocket against loopback UDP peers from LoopbackPeers: a responder that
 * prefixes its replies, a bound socket that never reads, a port whose socket is already closed,
 * and a client talking to a server-side socket built from a bound descriptor. socketFailure runs
 * one call and reports whether it threw, with its message, trace and system error. The tests check
 * the exact text and errno each path produces. Each socket gets a timeout before it is opened on a
 * loopback address that addressText builds from a port.
 */
#include "KQDatagramSocket.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <thread>

#include "KQException.h"
#include "LoopbackPeers.h"
#include "SocketFailure.h"
#include "TakenText.h"
#include "kqos.h"

namespace {

using loopback::addressText;

// Kept short so the timeout test stays quick; the value shows up as 200 in the expected message
// and trace below.
const int kShortReceiveMillis = 200;

using takentext::takeText;

}  // namespace

TEST(KQDatagramSocketTest, RoundTripWithAResponder) {
  loopback::UdpResponder responder(2, "echo:");
  KQDatagramSocket* socket = KQDatagramSocket::createNEWInstance();
  socket->setTimeout(2000);
  socket->open(KQAddress(addressText(responder.port()).c_str()));
  EXPECT_TRUE(socket->isOpen());
  // send returns the count it was given. The responder answers with its prefix, so the reply is 5
  // + 5 = 10 bytes.
  EXPECT_EQ(5, socket->send("probe", 5));
  char buffer[64];
  EXPECT_EQ(10, socket->receive(buffer, sizeof buffer));
  EXPECT_EQ("echo:probe", std::string(buffer, 10));
  // The reply goes back to its sender, the responder.
  EXPECT_EQ(3, socket->send("two", 3));
  // A datagram longer than the buffer arrives cut.
  EXPECT_EQ(4, socket->receive(buffer, 4));
  // The reply to "two" is "echo:two", 8 bytes, and only the first 4 fit in the length given.
  EXPECT_EQ("echo", std::string(buffer, 4));
  EXPECT_FALSE(socket->isNew());
  delete socket;
}

TEST(KQDatagramSocketTest, SilentPeerTimesOut) {
  // A bound socket that never reads or answers, so the datagram is accepted but no reply ever
  // comes.
  int silent = loopback::bindEphemeral(SOCK_DGRAM);
  KQDatagramSocket socket;
  socket.setTimeout(kShortReceiveMillis);
  socket.open(KQAddress(addressText(loopback::boundPort(silent)).c_str()));
  EXPECT_EQ(4, socket.send("ping", 4));
  char buffer[16];
  SocketFailure failure = socketFailure([&] { socket.receive(buffer, sizeof buffer); });
  ASSERT_TRUE(failure.thrown);
  // receive waits the full 200 ms before throwing; both the message and the trace carry the
  // timeout value.
  EXPECT_EQ("receive: waitForReadingData(200) returned zero", failure.message);
  EXPECT_EQ("KQDatagramSocket.receive (timeout=200)", failure.trace);

  // receive2 does not wait: with nothing queued it fails at once.
  failure = socketFailure([&] { socket.receive2(buffer, sizeof buffer); });
  ASSERT_TRUE(failure.thrown);
  EXPECT_EQ(EAGAIN, failure.sysError);
  EXPECT_TRUE(socket.isOpen());
  socket.close();
  kq_closesocket(silent);
}

TEST(KQDatagramSocketTest, ClosedPortIsReportedOnReceive) {
  // A bound port that nobody reads from is closed for the client once the
  // socket is gone: the client's next receive reports the refusal.
  int gone = loopback::bindEphemeral(SOCK_DGRAM);
  const int port = loopback::boundPort(gone);
  kq_closesocket(gone);
  KQDatagramSocket socket;
  socket.setTimeout(1000);
  socket.open(KQAddress(addressText(port).c_str()));
  // The result of send is not checked: the refusal comes back after the datagram has left, so it
  // surfaces only on the following receive.
  socket.send("anyone", 6);
  char buffer[16];
  SocketFailure failure = socketFailure([&] { socket.receive(buffer, sizeof buffer); });
  ASSERT_TRUE(failure.thrown);
  EXPECT_EQ(ECONNREFUSED, failure.sysError);
  EXPECT_EQ("KQDatagramSocket.receive (timeout=1000)", failure.trace);
}

// A server-side socket answers whoever sent the last datagram; after a failed
// receive it has no sender and sends on its own (unconnected) socket again.
TEST(KQDatagramSocketTest, AnswersTheLastSenderUntilAReceiveFails) {
  KQDatagramSocket server;
  server.setTimeout(2000);
  const int descriptor = loopback::bindEphemeral(SOCK_DGRAM);
  server.accept(descriptor);
  ASSERT_TRUE(server.isOpen());

  std::string clientGot;
  // The client finds the server's port through the descriptor, which it captures by value. It
  // writes clientGot before the join, so the main thread reads it only after join.
  std::thread client([&clientGot, descriptor] {
    KQDatagramSocket socket;
    socket.setTimeout(2000);
    socket.open(KQAddress(addressText(loopback::boundPort(descriptor)).c_str()));
    socket.send("hi", 2);
    char buffer[16];
    int n = socket.receive(buffer, sizeof buffer);
    clientGot.assign(buffer, static_cast<size_t>(n));
  });
  char buffer[16];
  EXPECT_EQ(2, server.receive(buffer, sizeof buffer));
  EXPECT_EQ("hi", std::string(buffer, 2));
  EXPECT_EQ(2, server.send("ho", 2));
  client.join();
  EXPECT_EQ("ho", clientGot);

  // A short timeout makes the next receive fail quickly, and that failure drops the remembered
  // sender.
  server.setTimeout(50);
  EXPECT_TRUE(socketFailure([&] { server.receive(buffer, sizeof buffer); }).thrown);
  SocketFailure failure = socketFailure([&] { server.send("lost", 4); });
  ASSERT_TRUE(failure.thrown);
  EXPECT_EQ(EDESTADDRREQ, failure.sysError);
  EXPECT_EQ("KQSocketDatagram.send", failure.trace);
  server.close();
}

TEST(KQDatagramSocketTest, ArgumentAssertions) {
  KQDatagramSocket socket;
  char buffer[4];
  try {
    socket.receive(buffer, sizeof buffer);
    FAIL() << "a closed socket received";
  } catch (KQSDKInternalException& e) {
    EXPECT_EQ("isOpen()", takeText(e.GetMessageString()));
  }
  // Used here only for a port to open on; nothing is read from it.
  loopback::UdpResponder responder(0, "");
  socket.open(KQAddress(addressText(responder.port()).c_str()));
  try {
    // The socket is open now, so a zero length trips the buffer assertion instead of the isOpen
    // check.
    socket.receive2(buffer, 0);
    FAIL() << "an empty buffer was accepted";
  } catch (KQSDKInternalException& e) {
    EXPECT_EQ("(inData != NULL) && (inLen > 0)", takeText(e.GetMessageString()));
  }
  try {
    socket.send(nullptr, 1);
    FAIL() << "a null buffer was accepted";
  } catch (KQSDKInternalException& e) {
    EXPECT_EQ("inData != NULL", takeText(e.GetMessageString()));
  }
}
