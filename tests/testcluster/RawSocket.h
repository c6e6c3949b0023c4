// A plain TCP or UDP socket for the test cluster's self-tests: hand-written
// bytes out, raw bytes in, with time limits so a broken node fails a test
// instead of hanging it. Deliberately uses none of the client's classes.
// Thread-safety: external synchronization required.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace testcluster {

// Long enough for a loaded machine; reached only when a test is failing.
constexpr int kRawWaitMillis = 5000;
// How long "nothing arrives" is watched for.
constexpr int kQuietMillis = 200;

// "01 2c 75 98" (blanks ignored) to bytes.
inline std::string hex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  }
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex: " + text);
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

// A probe datagram (hex, for hex()): 3 = 36, 334 = 1; no marker, no size.
inline constexpr char kProbeDatagram[] = "4b535132  0003 01 000004 00000024  014e 01 000004 00000001";

class RawSocket {
public:
  static RawSocket tcp(const std::string& host, uint16_t port) {
    RawSocket s(SOCK_STREAM);
    sockaddr_in address = socketAddress(host, port);
    if (::connect(s.mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect to " + host + " failed");
    }
    return s;
  }

  // Connected to the node, as the client's datagram socket is.
  static RawSocket udp(const std::string& host, uint16_t port) {
    RawSocket s(SOCK_DGRAM);
    sockaddr_in address = socketAddress(host, port);
    if (::connect(s.mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect (udp) to " + host + " failed");
    }
    return s;
  }

  RawSocket(RawSocket&& other) noexcept : mFd(other.mFd) { other.mFd = -1; }
  RawSocket& operator=(RawSocket&&) = delete;
  ~RawSocket() {
    if (mFd >= 0) ::close(mFd);
  }

  void send(const std::string& bytes) {
    if (::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("send failed");
    }
  }

  // Half-closes: the node reads end of file after what was sent.
  void shutdownWrite() { ::shutdown(mFd, SHUT_WR); }

  // Reads until n bytes arrived, the peer closed, or the wait ran out.
  std::string read(size_t n, int waitMillis = kRawWaitMillis) {
    std::string out;
    char buffer[4096];
    while (out.size() < n && readable(waitMillis)) {
      const ssize_t r = ::recv(mFd, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (r <= 0) {
        mClosed = true;
        break;
      }
      out.append(buffer, static_cast<size_t>(r));
    }
    return out;
  }

  // Everything until the peer closes (or the wait runs out).
  std::string readToEnd(int waitMillis = kRawWaitMillis) { return read(SIZE_MAX, waitMillis); }

  // One datagram, or "" after the wait.
  std::string receiveDatagram(int waitMillis = kRawWaitMillis) {
    if (!readable(waitMillis)) return "";
    std::string buffer(65536, '\0');
    const ssize_t r = ::recv(mFd, &buffer[0], buffer.size(), 0);
    buffer.resize(r < 0 ? 0 : static_cast<size_t>(r));
    return buffer;
  }

  bool readable(int waitMillis) {
    pollfd p{mFd, POLLIN, 0};
    return ::poll(&p, 1, waitMillis) > 0;
  }

  // True when the peer closed: reads (and drops) what is pending first.
  bool peerClosed(int waitMillis = kRawWaitMillis) {
    readToEnd(waitMillis);
    return mClosed;
  }

private:
  explicit RawSocket(int type) : mFd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    if (mFd < 0) throw std::runtime_error("socket failed");
  }

  static sockaddr_in socketAddress(const std::string& host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
  }

  int mFd;
  bool mClosed = false;
};

}  // namespace testcluster
