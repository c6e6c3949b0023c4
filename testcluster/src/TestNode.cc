#include "testcluster/TestNode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "Delivery.h"
#include "testcluster/Recorder.h"
#include "Script.h"
#include "Sockets.h"
#include "Timer.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/ServerConnection.h"
#include "testcluster/TrafficCounts.h"
#include "testcluster/WorkerPool.h"

namespace testcluster {

namespace {

// Ephemeral TCP ports that turn out taken for UDP are given back and retried.
constexpr int kBindAttempts = 50;
constexpr int kListenBacklog = 64;
// Bytes one receive on a connection takes at most.
constexpr size_t kReadChunk = 64 * 1024;
// Wake-up bytes read at once from a connection's wake pipe.
constexpr size_t kWakeDrainBytes = 64;
// Whole packets one chunk can hold, each at least an empty packet long.
constexpr size_t kMaxPacketsPerChunk = kReadChunk / (kFrameHeadSize + kMagicSize) + 1;

}  // namespace

struct TestNode::Impl {
  struct Connection {
    std::unique_ptr<ServerConnection> server;
    std::mutex mutex;  // guards fd, wakeFds and pushed: the serving worker closes the fds, others shut them down
    int fd = -1;
    int wakeFds[2] = {-1, -1};  // a byte written wakes the serving worker for what was pushed
    std::deque<Reply> pushed;   // sent by the serving worker between the answers
    std::atomic<bool> dropped{false};  // closed by the node: its pauses end, its end is no client close
  };

  Impl(ClusterEngine& engine, int index)
      : index(index), host(engine.nodeHost(index)), engine(engine), timer(engine.clock()) {}

  void bind(uint16_t wantedPort);
  void run();
  void acceptOne();
  void receiveDatagram();
  // Sends the steps from `first` on, up to a pause; the rest waits on the timer.
  void sendDatagrams(std::vector<DatagramStep> steps, size_t first, sockaddr_in to);
  // A worker of the engine's serves the connection while it is open.
  void serve(Connection& connection, WorkerPool::Running& running);
  // Answers the connection until either side ends it; true when the client
  // closed it.
  bool answer(Connection& connection);
  // After a Fault::stopReading: ends the sending side and waits, reading
  // nothing, until the client ends the connection or the node drops it (its
  // shutdown ends the wait).
  void holdUnread(Connection& connection);
  // Sends what was pushed to the connection; false when it is to be closed.
  bool deliverPushed(Connection& connection, const ServerConnection::Sender& send,
                     const std::function<bool()>& cancelled);
  // Waits until no worker serves a connection of the node.
  void waitUntilServed();

  const int index;
  const std::string host;
  uint16_t port = 0;
  ClusterEngine& engine;

  int listenFd = -1;
  int udpFd = -1;
  int wakeFds[2] = {-1, -1};
  std::thread loop;
  std::atomic<bool> stopping{false};
  Timer timer;

  std::mutex connectionMutex;  // guards connections and serving
  std::condition_variable servedAll;
  std::vector<std::shared_ptr<Connection>> connections;
  size_t serving = 0;  // connections a worker still serves
  std::atomic<size_t> accepted{0};
};

void TestNode::Impl::bind(uint16_t wantedPort) {
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) throw systemError("socket");
    // Set whether the port is given or chosen: a later start at this port
    // (kq_testcluster --port, a test restarting a cluster) takes it while
    // connections of this run linger on it, and those that are not in
    // TIME_WAIT yield it only when they, too, carry the option, which the
    // connections accepted here inherit.
    const int on = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopbackAddress(host, wantedPort);
    socklen_t length = sizeof address;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, kListenBacklog) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      const int error = errno;
      const std::string what = "cannot listen on TCP " + host + ":" + std::to_string(wantedPort);
      closeFd(listenFd);
      errno = error;
      if (error == EADDRINUSE) throw PortInUse(systemError(what).what());
      throw systemError(what);
    }
    port = ntohs(address.sin_port);

    udpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udpFd < 0) {
      const std::runtime_error error = systemError("socket");
      closeFd(listenFd);
      throw error;
    }
    if (::bind(udpFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
    const int bindError = errno;
    closeFd(udpFd);
    closeFd(listenFd);
    if (wantedPort == 0 && bindError == EADDRINUSE) continue;
    const std::string what = "cannot bind UDP " + host + ":" + std::to_string(port);
    errno = bindError;
    if (bindError == EADDRINUSE) throw PortInUse(systemError(what).what());
    throw systemError(what);
  }
  throw PortInUse("no port free for both TCP and UDP on " + host);
}

void TestNode::Impl::run() {
  pollfd fds[] = {{listenFd, POLLIN, 0}, {udpFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
  while (!stopping) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("testcluster: poll");
      return;
    }
    if (fds[2].revents != 0) return;
    if ((fds[0].revents & POLLIN) != 0) acceptOne();
    if ((fds[1].revents & POLLIN) != 0) receiveDatagram();
  }
}

void TestNode::Impl::acceptOne() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Answers of many packets (an import) go out as they are made, not held
  // back until the client acknowledges the one before.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A send that the client takes nothing of for the read time-out fails,
  // so that a client that neither sends nor reads does not keep its worker
  // either.
  const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(engine.readTimeout()).count();
  const timeval sendTimeout{static_cast<time_t>(timeout / 1000000), static_cast<suseconds_t>(timeout % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  auto connection = std::make_shared<Connection>();
  connection->server = engine.accept(index, Transport::kTcp, addressText(peer));
  connection->fd = fd;
  if (::pipe2(connection->wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("testcluster: pipe");
    closeFd(connection->fd);
    return;
  }
  ++accepted;
  {
    std::lock_guard<std::mutex> lock(connectionMutex);
    connections.push_back(connection);
    ++serving;
  }
  engine.workers().submit([this, connection](WorkerPool::Running& running) { serve(*connection, running); });
}

void TestNode::Impl::waitUntilServed() {
  std::unique_lock<std::mutex> lock(connectionMutex);
  servedAll.wait(lock, [this] { return serving == 0; });
}

void TestNode::Impl::serve(Connection& connection, WorkerPool::Running& running) {
  bool clientClosed = false;
  try {
    clientClosed = answer(connection);
  } catch (const std::exception& e) {
    // The node's stop waits for every connection it serves to end.
    std::fprintf(stderr, "testcluster: connection failed: %s\n", e.what());
  }
  // A client that waits for its close to be seen (or for the node to close)
  // and connects again finds the worker free.
  running.finishing();
  if (clientClosed) connection.server->clientClosed();
  {
    std::lock_guard<std::mutex> lock(connection.mutex);
    ::shutdown(connection.fd, SHUT_WR);
    closeFd(connection.fd);
    closeFd(connection.wakeFds[0]);
    closeFd(connection.wakeFds[1]);
    connection.pushed.clear();
  }
  std::lock_guard<std::mutex> lock(connectionMutex);
  // Gone with the job that holds it too, rather than kept until the next
  // connection comes.
  connections.erase(
      std::find_if(connections.begin(), connections.end(),
                   [&connection](const std::shared_ptr<Connection>& c) { return c.get() == &connection; }));
  // The node may be gone once this is seen: nothing of it is touched after.
  if (--serving == 0) servedAll.notify_all();
}

bool TestNode::Impl::answer(Connection& connection) {
  const int fd = connection.fd;  // stays open until serve closes it
  ServerConnection& server = *connection.server;
  const ServerConnection::Sender send = [fd](const std::string& bytes) { return sendFully(fd, bytes); };
  const auto cancelled = [this, &connection] { return stopping.load() || connection.dropped.load(); };

  bool open = server.deliver(server.greeting(), send, cancelled);
  // Not filled first: the pages a small request never reaches are never
  // touched, so a connection that sends little holds little memory.
  const std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  pollfd fds[] = {{fd, POLLIN, 0}, {connection.wakeFds[0], POLLIN, 0}};
  // The read time-out counts from the last bytes received or answer sent;
  // what the node pushes unasked does not keep a silent client's connection.
  const std::chrono::milliseconds readTimeout = engine.readTimeout();
  auto silentSince = std::chrono::steady_clock::now();
  while (open) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - silentSince);
    if (waited >= readTimeout) return false;
    const int pollTimeout = static_cast<int>(
        std::min<std::chrono::milliseconds::rep>((readTimeout - waited).count(), std::numeric_limits<int>::max()));
    const int ready = ::poll(fds, 2, pollTimeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;  // the time-out, checked above
    if (fds[1].revents != 0) {
      open = deliverPushed(connection, send, cancelled);
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    }
    if (!open) break;
    const ssize_t n = ::recv(fd, buffer.get(), kReadChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !connection.dropped && !stopping;
    server.feed(std::string_view(buffer.get(), static_cast<size_t>(n)));
    for (size_t i = 0; open && i < kMaxPacketsPerChunk; ++i) {
      std::optional<Reply> reply = server.next();
      if (!reply) break;
      open = server.deliver(std::move(*reply), send, cancelled);
    }
    silentSince = std::chrono::steady_clock::now();
  }
  if (server.stoppedReading()) holdUnread(connection);
  return false;
}

void TestNode::Impl::holdUnread(Connection& connection) {
  ::shutdown(connection.fd, SHUT_WR);
  // No events asked for: only the connection's end (a hang-up once both
  // sides are shut, or an error) wakes the wait, never the unread input.
  pollfd entry{connection.fd, 0, 0};
  while (!stopping && !connection.dropped) {
    if (::poll(&entry, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
  }
}

bool TestNode::Impl::deliverPushed(Connection& connection, const ServerConnection::Sender& send,
                                   const std::function<bool()>& cancelled) {
  std::deque<Reply> replies;
  {
    std::lock_guard<std::mutex> lock(connection.mutex);
    char drained[kWakeDrainBytes];
    while (::read(connection.wakeFds[0], drained, sizeof drained) > 0) {
    }
    replies.swap(connection.pushed);
  }
  for (Reply& reply : replies) {
    if (!connection.server->deliver(std::move(reply), send, cancelled)) return false;
  }
  return true;
}

void TestNode::Impl::receiveDatagram() {
  std::string datagram(kMaxDatagramSize, '\0');
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t n = ::recvfrom(udpFd, &datagram[0], datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) return;
  datagram.resize(static_cast<size_t>(n));
  sendDatagrams(datagramSteps(engine.answerDatagram(index, addressText(from), datagram)), 0, from);
}

void TestNode::Impl::sendDatagrams(std::vector<DatagramStep> steps, size_t first, sockaddr_in to) {
  for (size_t i = first; i < steps.size(); ++i) {
    const DatagramStep& step = steps[i];
    if (step.isPause) {
      Clock& clock = engine.clock();
      timer.at(clock.now() + step.pause,
               [this, steps = std::move(steps), i, to]() mutable { sendDatagrams(std::move(steps), i + 1, to); });
      return;
    }
    engine.noteAnswer(index, 0, addressText(to), step.item);
    ::sendto(udpFd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }
}

// ---- TestNode ----

TestNode::TestNode(ClusterEngine& engine, int index, uint16_t port) : mImpl(std::make_unique<Impl>(engine, index)) {
  mImpl->bind(port);
  if (::pipe2(mImpl->wakeFds, O_CLOEXEC) != 0) {
    closeFd(mImpl->listenFd);
    closeFd(mImpl->udpFd);
    throw systemError("pipe");
  }
  mImpl->loop = std::thread([this] { mImpl->run(); });
  countThread();
}

TestNode::~TestNode() { stop(); }

void TestNode::stop() {
  if (mImpl->loop.joinable()) {
    mImpl->stopping = true;
    const char wake = 1;
    if (::write(mImpl->wakeFds[1], &wake, 1) != 1) std::perror("testcluster: wake");
    mImpl->loop.join();
  }
  mImpl->stopping = true;
  mImpl->timer.stop();
  dropConnections();
  mImpl->waitUntilServed();
  {
    std::lock_guard<std::mutex> lock(mImpl->connectionMutex);
    mImpl->connections.clear();
  }
  closeFd(mImpl->listenFd);
  closeFd(mImpl->udpFd);
  closeFd(mImpl->wakeFds[0]);
  closeFd(mImpl->wakeFds[1]);
}

int TestNode::index() const { return mImpl->index; }
const std::string& TestNode::host() const { return mImpl->host; }
uint16_t TestNode::port() const { return mImpl->port; }
std::string TestNode::address() const { return mImpl->host + ":" + std::to_string(mImpl->port); }

void TestNode::on(int32_t messageId, int32_t requestType, Handler handler) {
  mImpl->engine.on(mImpl->index, messageId, requestType, std::move(handler));
}

void TestNode::on(int32_t messageId, int32_t requestType, Reply reply) {
  on(messageId, requestType, [reply](const RecordedPacket&) { return reply; });
}

void TestNode::onConnect(Reply greeting) { mImpl->engine.onConnect(mImpl->index, std::move(greeting)); }

void TestNode::addRule(Rule rule) { mImpl->engine.addRule(std::move(rule), mImpl->index); }

void TestNode::clearScript() { mImpl->engine.clearScript(mImpl->index); }

size_t TestNode::connectionCount() const { return mImpl->accepted; }

bool TestNode::push(uint64_t connectionId, Reply reply) {
  std::lock_guard<std::mutex> lock(mImpl->connectionMutex);
  for (auto& c : mImpl->connections) {
    if (c->dropped || c->server->id() != connectionId) continue;
    std::lock_guard<std::mutex> fdLock(c->mutex);
    if (c->fd < 0 || c->wakeFds[1] < 0) return false;
    c->pushed.push_back(std::move(reply));
    const char wake = 1;
    return ::write(c->wakeFds[1], &wake, 1) == 1 || errno == EAGAIN;
  }
  return false;
}

void TestNode::dropConnections() {
  {
    std::lock_guard<std::mutex> lock(mImpl->connectionMutex);
    for (auto& c : mImpl->connections) {
      c->dropped = true;
      std::lock_guard<std::mutex> fdLock(c->mutex);
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  mImpl->engine.clock().wakeAll();  // a connection in a pause gives it up
}

}  // namespace testcluster
