// Peers on 127.0.0.1 for the connection tests: every one binds an ephemeral
// port (port 0, read back), so tests can run in parallel.
#ifndef LOOPBACKPEERS_H
#define LOOPBACKPEERS_H

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "kqos.h"

namespace loopback {

// Longest time a peer thread waits for its client before it gives up, so a
// failing test cannot hang.
const int kPeerPatienceMillis = 5000;

inline sockaddr_in address(int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = kq_inet_addr("127.0.0.1");
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

inline int boundPort(int fd) {
  sockaddr_in a = {};
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

// A socket of the given type bound to 127.0.0.1 on an ephemeral port.
inline int bindEphemeral(int type) {
  int fd = kq_socket(AF_INET, type, 0);
  sockaddr_in a = address(0);
  if (fd >= 0 && kq_bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    kq_closesocket(fd);
    return -1;
  }
  return fd;
}

inline bool waitReadable(int fd, int millis) {
  pollfd entry = {fd, POLLIN, 0};
  return kq_poll(&entry, 1, millis) > 0;
}

// Waits until what the peer sent on peerFd has been read by the client at
// the other end, clientFd: it left the peer's send queue and is no longer
// waiting in the client's receive queue. False after the patience.
inline bool waitUntilRead(int peerFd, int clientFd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerPatienceMillis);
  for (;;) {
    int unsent = 0;
    int unread = 0;
    if (ioctl(peerFd, SIOCOUTQ, &unsent) != 0 || ioctl(clientFd, FIONREAD, &unread) != 0) return false;
    if (unsent == 0 && unread == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
}

inline void sendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = kq_send(fd, data.data() + done, static_cast<int>(data.size() - done), MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads until the client closes (or the patience runs out); returns what came.
inline std::string readToEnd(int fd) {
  std::string data;
  char buffer[4096];
  while (waitReadable(fd, kPeerPatienceMillis)) {
    ssize_t n = kq_recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// A TCP listener that accepts one client and runs a script on it in a
// thread, then closes that connection. The destructor joins the thread.
class TcpPeer {
public:
  explicit TcpPeer(std::function<void(int)> script) : mListener(bindEphemeral(SOCK_STREAM)) {
    kq_listen(mListener, 4);
    mPort = boundPort(mListener);
    mThread = std::thread([this, script] {
      if (!waitReadable(mListener, kPeerPatienceMillis)) return;
      int fd = kq_accept(mListener, nullptr, nullptr);
      if (fd < 0) return;
      script(fd);
      kq_closesocket(fd);
    });
  }
  ~TcpPeer() {
    mThread.join();
    kq_closesocket(mListener);
  }
  int port() const { return mPort; }

  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

private:
  int mListener;
  int mPort = 0;
  std::thread mThread;
};

// A UDP socket that answers each of count datagrams with prefix + datagram.
class UdpResponder {
public:
  UdpResponder(int count, const std::string& prefix) : mFd(bindEphemeral(SOCK_DGRAM)), mPort(boundPort(mFd)) {
    mThread = std::thread([this, count, prefix] {
      for (int i = 0; i < count && waitReadable(mFd, kPeerPatienceMillis); ++i) {
        char buffer[2048];
        sockaddr_in sender = {};
        socklen_t length = sizeof sender;
        ssize_t n = kq_recvfrom(mFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (n < 0) return;
        std::string reply = prefix + std::string(buffer, static_cast<size_t>(n));
        kq_sendto(mFd, reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<sockaddr*>(&sender), length);
      }
    });
  }
  ~UdpResponder() {
    mThread.join();
    kq_closesocket(mFd);
  }
  int port() const { return mPort; }

  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

private:
  int mFd;
  int mPort;
  std::thread mThread;
};

// A listening socket whose backlog is full: the next connect is never
// completed (its SYN is dropped), so it can only time out.
class FullListener {
public:
  FullListener() : mListener(bindEphemeral(SOCK_STREAM)) {
    kq_listen(mListener, 0);
    mPort = boundPort(mListener);
    mFiller = kq_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = address(mPort);
    kq_connect(mFiller, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~FullListener() {
    kq_closesocket(mFiller);
    kq_closesocket(mListener);
  }
  int port() const { return mPort; }

  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

private:
  int mListener;
  int mPort = 0;
  int mFiller;
};

// A port that is bound but not listening: connects to it are refused.
class RefusingPort {
public:
  RefusingPort() : mFd(bindEphemeral(SOCK_STREAM)), mPort(boundPort(mFd)) {}
  ~RefusingPort() { kq_closesocket(mFd); }
  int port() const { return mPort; }

  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

private:
  int mFd;
  int mPort;
};

inline std::string addressText(int port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace loopback

#endif
