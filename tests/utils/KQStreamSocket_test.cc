#include "KQStreamSocket.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "KQException.h"
#include "KQUtils.h"
#include "LoopbackPeers.h"
#include "SocketFailure.h"
#include "ThreadWaits.h"
#include "kqos.h"

namespace {

using loopback::addressText;

// A short wait for the failure cases: the tests stay fast.
const int kShortTimeoutMillis = 200;

// Gives the tests the descriptor of a socket, to read its options.
class InspectableSocket : public KQStreamSocket {
public:
  int descriptor() const { return mSocket; }
};

int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  if (kq_getsockopt(fd, level, name, &value, &length) != 0) return -1;
  return value;
}

// What the kernel reports after a socket was given value for option name
// (Linux doubles buffer sizes).
int reportedAfterSetting(int name, int value) {
  int fd = kq_socket(AF_INET, SOCK_STREAM, 0);
  kq_setsockopt(fd, SOL_SOCKET, name, &value, sizeof value);
  int reported = intOption(fd, SOL_SOCKET, name);
  kq_closesocket(fd);
  return reported;
}

long elapsedMillis(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

std::atomic<int> gSignalsHandled(0);

extern "C" void countSignal(int) { ++gSignalsHandled; }

}  // namespace

// The peer sends the next piece only once the client has read the last one:
// the receive must gather the payload over several reads.
TEST(KQStreamSocketTest, ReceivesEveryByteAcrossPartialReads) {
  const std::string payload(3000, 'x');
  std::promise<int> clientOpen;
  std::shared_future<int> clientFd = clientOpen.get_future().share();
  loopback::TcpPeer peer([&payload, clientFd](int fd) {
    const int client = clientFd.get();
    for (size_t offset = 0; offset < payload.size(); offset += 1000) {
      loopback::sendAll(fd, payload.substr(offset, 1000));
      if (!loopback::waitUntilRead(fd, client)) return;
    }
  });
  InspectableSocket socket;
  socket.setTimeout(2000);
  socket.open(KQAddress(addressText(peer.port()).c_str()));
  clientOpen.set_value(socket.descriptor());
  EXPECT_TRUE(socket.isOpen());
  std::string received(payload.size(), '\0');
  EXPECT_EQ(3000, socket.receive(&received[0], 3000));
  EXPECT_EQ(payload, received);
  EXPECT_FALSE(socket.isNew());
  socket.close();
}

TEST(KQStreamSocketTest, PeerClosingEarlyGivesWhatCame) {
  loopback::TcpPeer peer([](int fd) { loopback::sendAll(fd, std::string(40, 'p')); });
  KQStreamSocket socket;
  socket.setTimeout(2000);
  socket.open(KQAddress(addressText(peer.port()).c_str()));
  char buffer[100];
  EXPECT_EQ(40, socket.receive(buffer, 100));
  EXPECT_EQ(std::string(40, 'p'), std::string(buffer, 40));
  // Nothing more will come.
  EXPECT_EQ(0, socket.receive(buffer, 100));
}

TEST(KQStreamSocketTest, SendsAndReceivesARoundTrip) {
  loopback::TcpPeer peer([](int fd) {
    char buffer[5];
    int got = 0;
    while (got < 5 && loopback::waitReadable(fd, loopback::kPeerPatienceMillis)) {
      ssize_t n = kq_recv(fd, buffer + got, 5 - got, 0);
      if (n <= 0) return;
      got += static_cast<int>(n);
    }
    loopback::sendAll(fd, std::string("re:") + std::string(buffer, 5));
  });
  KQStreamSocket* socket = KQStreamSocket::createNEWInstance();
  socket->setTimeout(2000);
  socket->open(KQAddress(addressText(peer.port()).c_str()));
  EXPECT_EQ(0, socket->send("", 0));
  EXPECT_TRUE(socket->isNew());
  EXPECT_EQ(5, socket->send("hello", 5));
  EXPECT_FALSE(socket->isNew());
  char buffer[8];
  EXPECT_EQ(8, socket->receive(buffer, 8));
  EXPECT_EQ("re:hello", std::string(buffer, 8));
  KQAddress address;
  socket->getAddress(address);
  EXPECT_STREQ(addressText(peer.port()).c_str(), address.toStringConst());
  delete socket;
}

TEST(KQStreamSocketTest, SilentPeerTimesOut) {
  loopback::TcpPeer peer([](int fd) { loopback::readToEnd(fd); });
  KQStreamSocket socket;
  socket.setTimeout(kShortTimeoutMillis);
  socket.open(KQAddress(addressText(peer.port()).c_str()));
  char buffer[16];
  const auto start = std::chrono::steady_clock::now();
  SocketFailure failure = socketFailure([&] { socket.receive(buffer, sizeof buffer); });
  const long waited = elapsedMillis(start);
  ASSERT_TRUE(failure.thrown);
  EXPECT_EQ("receive: waitForReadingData(200) returned zero", failure.message);
  EXPECT_EQ("KQStreamSocket.receive", failure.trace);
  EXPECT_TRUE(failure.retryable);
  EXPECT_GE(waited, kShortTimeoutMillis - 20);
  EXPECT_LT(waited, 3000);
  EXPECT_TRUE(socket.isOpen());
  socket.close();
}

TEST(KQStreamSocketTest, ConnectThatNeverCompletesTimesOut) {
  loopback::FullListener listener;
  KQStreamSocket socket;
  socket.setTimeout(kShortTimeoutMillis);
  const std::string text = addressText(listener.port());
  SocketFailure failure = socketFailure([&] { socket.open(KQAddress(text.c_str())); });
  ASSERT_TRUE(failure.thrown);
  EXPECT_EQ("open: waitForWritingData(200) returned zero. Connect failed for 127.0.0.1 after 0 secs", failure.message);
  EXPECT_EQ("KQSocket.open(" + text + ",1)", failure.trace);
  EXPECT_FALSE(socket.isOpen());
  char description[KQConnection::kToStringSize];
  EXPECT_STREQ("KQSocket (mSocket=-1) Connection closed,unlocked marked(GOOD)", socket.toString(description));
}

TEST(KQStreamSocketTest, RefusedConnectIsReportedByOpen) {
  loopback::RefusingPort port;
  KQStreamSocket socket;
  socket.setTimeout(2000);
  const std::string text = addressText(port.port());
  SocketFailure failure = socketFailure([&] { socket.open(KQAddress(text.c_str())); });
  ASSERT_TRUE(failure.thrown);
  EXPECT_EQ(ECONNREFUSED, failure.sysError);
  EXPECT_EQ("Connect failed for 127.0.0.1", failure.message);
  EXPECT_EQ("KQSocket.open(" + text + ",1)", failure.trace);
  EXPECT_FALSE(socket.isOpen());
  KQAddress address;
  socket.getAddress(address);
  EXPECT_STREQ("", address.toStringConst());
}

TEST(KQStreamSocketTest, UnresolvableHostIsReportedByOpen) {
  KQAddress address;
  address.strcpy("no-such-host.invalid:4000");
  KQStreamSocket socket;
  SocketFailure failure = socketFailure([&] { socket.open(address); });
  ASSERT_TRUE(failure.thrown);
  EXPECT_EQ(22, failure.sysError);
  EXPECT_EQ("Unable to resolve host name NO-SUCH-HOST.INVALID", failure.message);
  EXPECT_EQ("KQSocket.open(no-such-host.invalid:4000,1)", failure.trace);
  EXPECT_FALSE(socket.isOpen());
}

// Writing to a peer that has gone raises the network failure; the process
// must not be killed by SIGPIPE, so the test leaves SIGPIPE at its default.
TEST(KQStreamSocketTest, WritingToAClosedPeerRaisesInsteadOfSigpipe) {
  struct sigaction previous;
  struct sigaction fatal = {};
  fatal.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fatal, &previous);

  loopback::TcpPeer peer([](int fd) {
    // Reset once the client's first byte is in (its connection is complete
    // then): the client's next writes find no peer.
    char first;
    if (!loopback::waitReadable(fd, loopback::kPeerPatienceMillis) || kq_recv(fd, &first, 1, 0) != 1) return;
    struct linger reset = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  });
  InspectableSocket socket;
  socket.setTimeout(2000);
  socket.open(KQAddress(addressText(peer.port()).c_str()));
  ASSERT_EQ(1, socket.send("w", 1));
  // Wait for the reset to arrive: poll reports it as an error or hang-up.
  pollfd resetSeen = {socket.descriptor(), 0, 0};
  ASSERT_EQ(1, kq_poll(&resetSeen, 1, loopback::kPeerPatienceMillis)) << "the peer did not reset";

  // The first write reports the reset, the next ones the broken pipe.
  const int kAttempts = 3;
  const std::string chunk(4096, 'w');
  bool sawBrokenPipe = false;
  int failures = 0;
  for (int attempt = 0; attempt < kAttempts && !sawBrokenPipe; ++attempt) {
    SocketFailure failure = socketFailure([&] { socket.send(chunk.data(), static_cast<int>(chunk.size())); });
    if (failure.thrown) {
      ++failures;
      EXPECT_TRUE(failure.sysError == EPIPE || failure.sysError == ECONNRESET) << failure.sysError;
      EXPECT_EQ("Error received from send(...)", failure.message);
      EXPECT_EQ("KQSocket.send", failure.trace);
      sawBrokenPipe = failure.sysError == EPIPE;
    }
  }
  EXPECT_TRUE(sawBrokenPipe);
  EXPECT_GE(failures, 1);
  socket.close();
  sigaction(SIGPIPE, &previous, nullptr);
}

// A send that waits for room sees the peer's end at once: a peer that ends
// its side and reads no more fails it with the closed connection's cause,
// long before its time-out. Bytes the peer sent first are no end: the send
// waits for room until its time-out, and the bytes stay to be read.
TEST(KQStreamSocketTest, ASendWaitingForRoomFailsWhenThePeerEndsItsSide) {
  // Far beyond the test's own bound: a wait that ran it out would be seen by
  // its cause, never by a hang.
  const int kLongTimeoutMillis = 30000;
  // More than the sockets' buffers on both sides hold.
  const size_t kBeyondSocketBuffers = 16 * 1024 * 1024;
  const struct {
    const char* name;
    std::string early;  // what the peer sends before it stops reading
    bool ends;          // then it ends its side
    int timeout;
    std::string message;
  } cases[] = {
      {"ends its side", "", true, kLongTimeoutMillis, "the cluster closed the connection"},
      {"answers early", "early", false, kShortTimeoutMillis, "send: waitForWritingData(200) returned zero"},
  };
  const std::string data(kBeyondSocketBuffers, 'd');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> clientDone;
    std::shared_future<void> done = clientDone.get_future().share();
    loopback::TcpPeer peer([&c, done](int fd) {
      loopback::sendAll(fd, c.early);
      if (c.ends) shutdown(fd, SHUT_WR);
      done.wait_for(std::chrono::milliseconds(loopback::kPeerPatienceMillis));
    });
    KQStreamSocket socket;
    socket.setTimeout(c.timeout);
    socket.open(KQAddress(addressText(peer.port()).c_str()));
    const SocketFailure failure = socketFailure([&] { socket.send(data.data(), static_cast<int>(data.size())); });
    EXPECT_TRUE(failure.thrown);
    EXPECT_EQ(c.message, failure.message);
    EXPECT_EQ("KQSocket.send", failure.trace);
    if (c.ends) {
      EXPECT_EQ(EPIPE, failure.sysError);
    } else {
      std::string early(c.early.size(), '\0');
      EXPECT_EQ(static_cast<int>(early.size()), socket.receive(&early[0], static_cast<int>(early.size())));
      EXPECT_EQ(c.early, early);
    }
    clientDone.set_value();
    socket.close();
  }
}

// A signal that interrupts the wait must not fail the receive: the wait goes
// on for the time left.
TEST(KQStreamSocketTest, SignalsDuringAWaitAreRetried) {
  struct sigaction previous;
  struct sigaction handler = {};
  handler.sa_handler = countSignal;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = 0;  // no SA_RESTART: poll returns EINTR
  sigaction(SIGUSR1, &handler, &previous);

  // The peer answers only after the receiver was interrupted kInterrupts
  // times while it slept in its wait.
  const int kInterrupts = 3;
  std::promise<void> interrupted;
  std::shared_future<void> answer = interrupted.get_future().share();
  loopback::TcpPeer peer([answer](int fd) {
    answer.wait();
    loopback::sendAll(fd, "late");
  });
  KQStreamSocket socket;
  socket.setTimeout(20000);
  socket.open(KQAddress(addressText(peer.port()).c_str()));

  const pthread_t receiver = pthread_self();
  const pid_t receiverId = testsupport::currentThreadId();
  gSignalsHandled = 0;
  std::thread interrupter([&] {
    for (int i = 0; i < kInterrupts; ++i) {
      testsupport::waitUntilBlocked(receiverId);
      const int before = gSignalsHandled.load();
      pthread_kill(receiver, SIGUSR1);
      const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
      while (gSignalsHandled.load() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    }
    interrupted.set_value();
  });
  char buffer[4];
  int received = -1;
  SocketFailure failure = socketFailure([&] { received = socket.receive(buffer, 4); });
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(kInterrupts, gSignalsHandled.load());
  EXPECT_FALSE(failure.thrown) << failure.sysError << " " << failure.message;
  EXPECT_EQ(4, received);
  EXPECT_EQ("late", std::string(buffer, 4));
}

TEST(KQStreamSocketTest, ServerSideAcceptedConnection) {
  int listener = loopback::bindEphemeral(SOCK_STREAM);
  ASSERT_EQ(0, kq_listen(listener, 4));
  const int port = loopback::boundPort(listener);
  std::thread client([port] {
    KQStreamSocket socket;
    socket.setTimeout(2000);
    socket.open(KQAddress(addressText(port).c_str()));
    socket.send("ping", 4);
    char buffer[4];
    socket.receive(buffer, 4);
  });
  ASSERT_TRUE(loopback::waitReadable(listener, 2000));
  InspectableSocket server;
  server.setTimeout(2000);
  server.accept(kq_accept(listener, nullptr, nullptr));
  EXPECT_TRUE(server.isOpen());
  EXPECT_EQ(1, intOption(server.descriptor(), IPPROTO_TCP, TCP_NODELAY));
  char buffer[4];
  EXPECT_EQ(4, server.receive(buffer, 4));
  EXPECT_EQ("ping", std::string(buffer, 4));
  EXPECT_EQ(4, server.send("pong", 4));
  client.join();
  server.close();
  kq_closesocket(listener);
}

TEST(KQStreamSocketTest, DestructorClosesTheConnection) {
  std::atomic<bool> sawEnd(false);
  {
    loopback::TcpPeer peer([&sawEnd](int fd) {
      char buffer[16];
      if (loopback::waitReadable(fd, loopback::kPeerPatienceMillis)) {
        sawEnd = kq_recv(fd, buffer, sizeof buffer, 0) == 0;
      }
    });
    InspectableSocket socket;
    socket.open(KQAddress(addressText(peer.port()).c_str()));
    ASSERT_GE(socket.descriptor(), 0);
  }
  EXPECT_TRUE(sawEnd);
}

// The socket options are process-wide settings that cannot be put back to
// the system default once set, so these checks run in a child process.
namespace {

int optionFailures = 0;

void expectOption(bool ok, const char* what, int value) {
  if (!ok) {
    fprintf(stderr, "unexpected %s: %d\n", what, value);
    ++optionFailures;
  }
}

void checkCopiedOptions() {
  int listener = loopback::bindEphemeral(SOCK_STREAM);
  kq_listen(listener, 16);
  const KQAddress address(addressText(loopback::boundPort(listener)).c_str());
  const int sendBuffer = reportedAfterSetting(SO_SNDBUF, 65536);
  const int receiveBuffer = reportedAfterSetting(SO_RCVBUF, 73728);

  InspectableSocket defaults;
  defaults.open(address);
  expectOption(intOption(defaults.descriptor(), IPPROTO_TCP, TCP_NODELAY) == 1, "default TCP_NODELAY",
               intOption(defaults.descriptor(), IPPROTO_TCP, TCP_NODELAY));
  defaults.close();

  InspectableSocket before;
  KQUtils::SetSocketOptionSendBufferSize(65536);
  KQUtils::SetSocketOptionReceiveBufferSize(73728);
  KQUtils::SetSocketOptionTCPNoDelay(0);
  InspectableSocket after;

  before.open(address);
  after.open(address);
  const int beforeSend = intOption(before.descriptor(), SOL_SOCKET, SO_SNDBUF);
  const int afterSend = intOption(after.descriptor(), SOL_SOCKET, SO_SNDBUF);
  const int afterReceive = intOption(after.descriptor(), SOL_SOCKET, SO_RCVBUF);
  expectOption(afterSend == sendBuffer, "SO_SNDBUF after the setting", afterSend);
  expectOption(afterReceive == receiveBuffer, "SO_RCVBUF after the setting", afterReceive);
  expectOption(beforeSend != sendBuffer, "SO_SNDBUF of a connection built before", beforeSend);
  expectOption(intOption(after.descriptor(), IPPROTO_TCP, TCP_NODELAY) == 0, "TCP_NODELAY after the setting",
               intOption(after.descriptor(), IPPROTO_TCP, TCP_NODELAY));
  expectOption(intOption(before.descriptor(), IPPROTO_TCP, TCP_NODELAY) == 1, "TCP_NODELAY built before",
               intOption(before.descriptor(), IPPROTO_TCP, TCP_NODELAY));
  before.close();
  after.close();
  kq_closesocket(listener);
}

}  // namespace

TEST(KQStreamSocketTest, NewConnectionsCopyTheProcessWideOptions) {
  EXPECT_EXIT(
      {
        checkCopiedOptions();
        fflush(stderr);
        _exit(optionFailures == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
