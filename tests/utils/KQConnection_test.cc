/*
 * Tests the connection state kept by KQConnection, reached through KQStreamSocket and
 * KQDatagramSocket. It covers the new state, the text toString writes, lock and timeout rules,
 * expiry by last use, and the authenticated user that each open and close forgets. Broken rules
 * surface as KQSDKInternalException, whose message assertionText returns so a test can compare the
 * failed condition's text. Sockets that must really open connect to a loopback TcpPeer, and a
 * RefusingPort provides an open that fails.
 */
#include "KQConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KQException.h"
#include "KQDatagramSocket.h"
#include "KQSecretFingerprint.h"
#include "KQStreamSocket.h"
#include "LoopbackPeers.h"
#include "TakenText.h"
#include "kqos.h"

namespace {

using takentext::takeText;

// Runs statement and returns the message of the KQSDKInternalException it
// raises ("<none>" when it raises nothing).
template <class Statement>
std::string assertionText(Statement statement) {
  try {
    statement();
  } catch (KQSDKInternalException& e) {
    return takeText(e.GetMessageString());
  }
  return "<none>";
}

}  // namespace

TEST(KQConnectionTest, NewConnectionState) {
  KQStreamSocket socket;
  EXPECT_TRUE(socket.isNew());
  EXPECT_FALSE(socket.isOpen());
  EXPECT_FALSE(socket.isLocked());
  EXPECT_FALSE(socket.isBad());
  EXPECT_EQ(120000, socket.GetTimeout());
  // A new socket reports a fixed last-used value rather than the current time; Expiry below shows
  // how isExpired treats such a socket.
  EXPECT_EQ(0x3FFFFFFFFFFFFFFFLL, socket.GetLastUsedTime());
  KQAddress address;
  address.strcpy("127.0.0.9");
  // getAddress overwrites the address it is given, so an unopened socket empties it.
  socket.getAddress(address);
  EXPECT_STREQ("", address.toStringConst());
}

TEST(KQConnectionTest, DescribesItself) {
  KQStreamSocket socket;
  char text[KQConnection::kToStringSize];
  // The socket's own toString puts its descriptor, -1 while closed, in front of the base text of
  // open, lock and mark state.
  EXPECT_STREQ("KQSocket (mSocket=-1) Connection closed,unlocked marked(GOOD)", socket.toString(text));
  socket.lock();
  socket.markBad();
  EXPECT_STREQ("KQSocket (mSocket=-1) Connection closed,locked marked(BAD)", socket.toString(text));
  EXPECT_STREQ("Connection closed,locked marked(BAD)", socket.KQConnection::toString(text));
}

TEST(KQConnectionTest, LockingRules) {
  KQStreamSocket socket;
  // Unlocking an unlocked socket, or locking one twice, fails the stated condition instead of
  // changing the count.
  EXPECT_EQ("isLocked()", assertionText([&] { socket.unlock(); }));
  socket.lock();
  EXPECT_TRUE(socket.isLocked());
  EXPECT_EQ("!isLocked()", assertionText([&] { socket.lock(); }));
  socket.unlock();
  EXPECT_FALSE(socket.isLocked());
}

TEST(KQConnectionTest, TimeoutRules) {
  KQStreamSocket socket;
  // A zero timeout is raised to 1; a negative one fails its check and leaves 250 in place.
  socket.setTimeout(0);
  EXPECT_EQ(1, socket.GetTimeout());
  socket.setTimeout(250);
  EXPECT_EQ(250, socket.GetTimeout());
  EXPECT_EQ("inTimeoutMillis >= 0", assertionText([&] { socket.setTimeout(-1); }));
  EXPECT_EQ(250, socket.GetTimeout());
}

TEST(KQConnectionTest, Expiry) {
  KQStreamSocket idle;
  // A socket that was never used counts as expired for a limit of 0 only, not for 1 or even the
  // largest KQLong.
  EXPECT_TRUE(idle.isExpired(0));
  EXPECT_FALSE(idle.isExpired(1));
  EXPECT_FALSE(idle.isExpired(0x7FFFFFFFFFFFFFFFLL));

  loopback::TcpPeer peer([](int fd) { loopback::readToEnd(fd); });
  KQStreamSocket used;
  used.open(KQAddress(loopback::addressText(peer.port()).c_str()));
  // kq_time is in seconds; the 5-second window allows for a slow open.
  const KQLong now = static_cast<KQLong>(kq_time(nullptr));
  EXPECT_LE(used.GetLastUsedTime(), now);
  EXPECT_GE(used.GetLastUsedTime(), now - 5);
  EXPECT_FALSE(used.isExpired(60));
  // Just after use, the socket is expired for a limit of 0 or below but not for 60.
  EXPECT_TRUE(used.isExpired(-60));
  EXPECT_TRUE(used.isExpired(0));
  // Opening is not a use.
  EXPECT_TRUE(used.isNew());
  used.close();
}

// The user is the name with the secret that proved it: the same name with
// another secret, or with none, is another user.
TEST(KQConnectionTest, AuthenticatedUser) {
  const KQSecretFingerprint none;
  const KQSecretFingerprint secret("s3cret", 6);
  KQStreamSocket socket;
  // Before any setAuthenticatedUser call, the socket's user is the empty name with no secret.
  EXPECT_TRUE(socket.checkUser(KQStringBuffer(""), none));
  socket.setAuthenticatedUser(KQStringBuffer("alice"), secret);
  const struct {
    const char* user;
    KQSecretFingerprint secret;
    bool same;
  } rows[] = {
      {"alice", KQSecretFingerprint("s3cret", 6), true},
      {"Alice", secret, false},
      {"alice ", secret, false},
      {"alice", KQSecretFingerprint("s3creT", 6), false},
      {"alice", KQSecretFingerprint("s3cret\0", 7), false},
      {"alice", none, false},
      {"", none, false},
  };
  for (const auto& row : rows) {
    // Both parts must match byte for byte: a different case, a trailing space, a trailing NUL
    // counted in the length, or a missing secret each make another user.
    EXPECT_EQ(row.same, socket.checkUser(KQStringBuffer(row.user), row.secret)) << row.user;
  }
}

// A socket opened again must authenticate again: the user it had is gone
// after every open and every close, a failed open included.
TEST(KQConnectionTest, OpenAndCloseForgetTheAuthenticatedUser) {
  loopback::TcpPeer peer([](int fd) { loopback::readToEnd(fd); });
  loopback::RefusingPort refusing;
  const KQAddress listening(loopback::addressText(peer.port()).c_str());
  const KQAddress refused(loopback::addressText(refusing.port()).c_str());
  const KQStringBuffer alice("alice");
  const KQSecretFingerprint secret("s3cret", 6);
  const KQStringBuffer nobody("");
  const KQSecretFingerprint none;

  KQStreamSocket socket;
  struct Step {
    const char* name;
    std::function<void()> action;
  } steps[] = {
      {"open", [&] { socket.open(listening); }},
      {"close", [&] { socket.close(); }},
      {"failed open", [&] { EXPECT_THROW(socket.open(refused), KQSocketException); }},
  };
  // Each step starts from an authenticated alice and must end with the empty user; the failed open
  // is expected to throw KQSocketException.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    socket.setAuthenticatedUser(alice, secret);
    step.action();
    EXPECT_TRUE(socket.checkUser(nobody, none));
  }

  // The datagram socket forgets its user on open and on close in the same way.
  KQDatagramSocket datagram;
  datagram.setAuthenticatedUser(alice, secret);
  datagram.open(listening);
  EXPECT_TRUE(datagram.checkUser(nobody, none));
  datagram.setAuthenticatedUser(alice, secret);
  datagram.close();
  EXPECT_TRUE(datagram.checkUser(nobody, none));
}

TEST(KQConnectionTest, ClosedConnectionsRefuseUse) {
  KQStreamSocket socket;
  char buffer[8] = {0};
  const std::string used = "isOpen() && (mSocket != KQ_INVALID_SOCKET)";
  // send and receive on a closed socket both fail the same open-socket condition.
  EXPECT_EQ(used, assertionText([&] { socket.send(buffer, 1); }));
  EXPECT_EQ(used, assertionText([&] { socket.receive(buffer, 1); }));
  // Closing a connection that never opened is harmless.
  socket.close();
  socket.close();
  EXPECT_FALSE(socket.isOpen());
}
