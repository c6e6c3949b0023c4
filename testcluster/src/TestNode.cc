#include "testcluster/TestNode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "Recorder.h"

namespace testcluster {

namespace {

// Ephemeral TCP ports that turn out taken for UDP are given back and retried.
constexpr int kBindAttempts = 50;
constexpr int kListenBacklog = 64;

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_in loopbackAddress(const std::string& host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  return address;
}

std::string addressText(const sockaddr_in& address) {
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads n bytes; fewer only when the peer closes or the read fails.
size_t readFully(int fd, char* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, buffer + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return got;
}

bool sendFully(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r > 0) {
      sent += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Completes a record with what was received and what it decoded to.
void fill(RecordedPacket& record, std::string raw, DecodeResult decoded) {
  record.raw = std::move(raw);
  record.valid = decoded.ok;
  record.error = std::move(decoded.error);
  record.packet = std::move(decoded.packet);
}

struct Connection {
  uint64_t id = 0;
  std::string peer;
  std::mutex mutex;  // guards fd: the serving thread closes it, others shut it down
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
};

}  // namespace

struct TestNode::Impl {
  Impl(int index, Recorder& recorder)
      : index(index), host("127.0.0." + std::to_string(index + 1)), recorder(recorder) {}

  void bind(uint16_t wantedPort);
  void run();
  void acceptOne();
  void receiveDatagram();
  void serve(const std::shared_ptr<Connection>& connection);
  void reapFinished();
  Reply answer(const RecordedPacket& request);
  // Sends the reply's items in order. False when the connection is to be closed.
  bool send(int fd, const Reply& reply, Transport transport, const sockaddr_in* to);

  const int index;
  const std::string host;
  uint16_t port = 0;
  Recorder& recorder;

  int listenFd = -1;
  int udpFd = -1;
  int wakeFds[2] = {-1, -1};
  std::thread loop;
  std::atomic<bool> stopping{false};

  std::mutex scriptMutex;
  std::map<std::pair<int32_t, int32_t>, Handler> scripts;
  Reply greeting;

  std::mutex connectionMutex;
  std::vector<std::shared_ptr<Connection>> connections;
  std::atomic<size_t> accepted{0};
};

void TestNode::Impl::bind(uint16_t wantedPort) {
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) throw systemError("socket");
    if (wantedPort != 0) {
      // A fixed port is for manual runs, which are restarted while old
      // connections linger in TIME_WAIT.
      const int on = 1;
      ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address = loopbackAddress(host, wantedPort);
    socklen_t length = sizeof address;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, kListenBacklog) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      const std::runtime_error error = systemError("cannot listen on TCP " + host + ":" + std::to_string(wantedPort));
      closeFd(listenFd);
      throw error;
    }
    port = ntohs(address.sin_port);

    udpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udpFd < 0) {
      const int socketError = errno;
      closeFd(listenFd);
      errno = socketError;
      throw systemError("socket");
    }
    if (::bind(udpFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
    const int bindError = errno;
    closeFd(udpFd);
    closeFd(listenFd);
    if (wantedPort != 0 || bindError != EADDRINUSE) {
      errno = bindError;
      throw systemError("cannot bind UDP " + host + ":" + std::to_string(port));
    }
  }
  throw std::runtime_error("no port free for both TCP and UDP on " + host);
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
  reapFinished();
  auto connection = std::make_shared<Connection>();
  connection->id = recorder.newConnection();
  connection->peer = addressText(peer);
  connection->fd = fd;
  ++accepted;
  std::lock_guard<std::mutex> lock(connectionMutex);
  connections.push_back(connection);
  connection->thread = std::thread([this, connection] { serve(connection); });
}

void TestNode::Impl::reapFinished() {
  std::vector<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(connectionMutex);
    std::vector<std::shared_ptr<Connection>> running;
    for (auto& c : connections) (c->done ? finished : running).push_back(c);
    connections.swap(running);
  }
  for (auto& c : finished) c->thread.join();
}

void TestNode::Impl::serve(const std::shared_ptr<Connection>& connection) {
  const int fd = connection->fd;  // stays open until this thread closes it below
  Reply hello;
  {
    std::lock_guard<std::mutex> lock(scriptMutex);
    hello = greeting;
  }
  bool open = send(fd, hello, Transport::kTcp, nullptr);
  while (open) {
    RecordedPacket record;
    record.node = index;
    record.connection = connection->id;
    record.transport = Transport::kTcp;
    record.peer = connection->peer;
    auto refuse = [&](std::string bytes, std::string why) {
      record.raw = std::move(bytes);
      record.error = std::move(why);
      recorder.record(record);
      open = false;
    };

    std::string raw(kFrameHeadSize, '\0');
    size_t got = readFully(fd, &raw[0], 4);
    if (got == 0) break;  // the client closed between packets
    if (got < 4) {
      refuse(raw.substr(0, got), "connection closed inside the marker");
      break;
    }
    const int32_t marker = readBeInt32(raw, 0);
    if (marker != kPacketMarker) {
      refuse(raw.substr(0, 4), marker == kEofMarker ? "end-of-file marker" : "invalid marker " + std::to_string(marker));
      break;
    }
    got = readFully(fd, &raw[4], 4);
    if (got < 4) {
      refuse(raw.substr(0, 4 + got), "connection closed inside the size");
      break;
    }
    const int32_t size = readBeInt32(raw, 4);
    if (size < 0 || size > kMaxAcceptedPacketSize) {
      refuse(raw, "size field " + std::to_string(size) + " out of range");
      break;
    }
    raw.resize(kFrameHeadSize + static_cast<size_t>(size));
    got = readFully(fd, &raw[kFrameHeadSize], static_cast<size_t>(size));
    if (got < static_cast<size_t>(size)) {
      refuse(raw.substr(0, kFrameHeadSize + got),
             "connection closed after " + std::to_string(got) + " of " + std::to_string(size) + " body bytes");
      break;
    }
    DecodeResult decoded = WirePacket::decodeFramed(raw);
    fill(record, std::move(raw), std::move(decoded));
    recorder.record(record);
    if (!record.valid) break;
    open = send(fd, answer(record), Transport::kTcp, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    ::shutdown(connection->fd, SHUT_WR);
    closeFd(connection->fd);
  }
  connection->done = true;
}

void TestNode::Impl::receiveDatagram() {
  std::string datagram(kMaxDatagramSize, '\0');
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t n = ::recvfrom(udpFd, &datagram[0], datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) return;
  datagram.resize(static_cast<size_t>(n));

  RecordedPacket record;
  record.node = index;
  record.transport = Transport::kUdp;
  record.peer = addressText(from);
  DecodeResult decoded = WirePacket::decodeBody(datagram);
  fill(record, std::move(datagram), std::move(decoded));
  recorder.record(record);
  if (record.valid) send(udpFd, answer(record), Transport::kUdp, &from);
}

Reply TestNode::Impl::answer(const RecordedPacket& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(scriptMutex);
    const std::pair<int32_t, int32_t> keys[] = {
        {request.messageId(), request.requestType()}, {request.messageId(), kAny}, {kAny, kAny}};
    for (const auto& key : keys) {
      auto found = scripts.find(key);
      if (found != scripts.end()) {
        handler = found->second;
        break;
      }
    }
  }
  if (!handler) return Reply::none();
  try {
    return handler(request);
  } catch (const std::exception& e) {
    // A failing script must fail the client's test, not hang it.
    std::fprintf(stderr, "testcluster: node %d: handler failed on {%s}: %s\n", index,
                 request.packet.describe().c_str(), e.what());
    return Reply::close();
  }
}

bool TestNode::Impl::send(int fd, const Reply& reply, Transport transport, const sockaddr_in* to) {
  const bool tcp = transport == Transport::kTcp;
  for (const Reply::Item& item : reply.items()) {
    if (item.fault.kind() == Fault::Kind::kSilence) return true;
    if (!tcp && item.fault.closesConnection()) return true;
    const std::string encoded = item.isRaw ? item.raw : (tcp ? item.packet.framed() : item.packet.body());
    const std::string bytes = item.fault.apply(encoded, transport);
    if (tcp) {
      if (!sendFully(fd, bytes) || item.fault.closesConnection()) return false;
    } else {
      ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    }
  }
  return true;
}

// ---- TestNode ----

TestNode::TestNode(int index, uint16_t port, Recorder& recorder) : mImpl(std::make_unique<Impl>(index, recorder)) {
  if (index < 0 || index >= kMaxNodes) throw std::runtime_error("node index out of range");
  mImpl->bind(port);
  if (::pipe2(mImpl->wakeFds, O_CLOEXEC) != 0) {
    closeFd(mImpl->listenFd);
    closeFd(mImpl->udpFd);
    throw systemError("pipe");
  }
  mImpl->loop = std::thread([this] { mImpl->run(); });
}

TestNode::~TestNode() { stop(); }

void TestNode::stop() {
  if (mImpl->loop.joinable()) {
    mImpl->stopping = true;
    const char wake = 1;
    if (::write(mImpl->wakeFds[1], &wake, 1) != 1) std::perror("testcluster: wake");
    mImpl->loop.join();
  }
  dropConnections();
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mImpl->connectionMutex);
    connections.swap(mImpl->connections);
  }
  for (auto& c : connections) c->thread.join();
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
  std::lock_guard<std::mutex> lock(mImpl->scriptMutex);
  mImpl->scripts[{messageId, requestType}] = std::move(handler);
}

void TestNode::on(int32_t messageId, int32_t requestType, Reply reply) {
  on(messageId, requestType, [reply](const RecordedPacket&) { return reply; });
}

void TestNode::onConnect(Reply greeting) {
  std::lock_guard<std::mutex> lock(mImpl->scriptMutex);
  mImpl->greeting = std::move(greeting);
}

void TestNode::clearScript() {
  std::lock_guard<std::mutex> lock(mImpl->scriptMutex);
  mImpl->scripts.clear();
  mImpl->greeting = Reply::none();
}

size_t TestNode::connectionCount() const { return mImpl->accepted; }

void TestNode::dropConnections() {
  std::lock_guard<std::mutex> lock(mImpl->connectionMutex);
  for (auto& c : mImpl->connections) {
    std::lock_guard<std::mutex> fdLock(c->mutex);
    if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
  }
}

}  // namespace testcluster
