/*
 * Small libc wrappers for the test cluster's sockets: building and printing IPv4 addresses,
 * closing a descriptor at most once, and sending a whole buffer; errors carry errno's text.
 */
#include "Sockets.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testcluster {

std::runtime_error systemError(const std::string& what) {
  // Call right after the failing system call, before anything else can change errno.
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

bool sendFully(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
    const ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r > 0) {
      sent += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      // Zero bytes sent or any error other than EINTR ends the send.
      return false;
    }
  }
  return true;
}

}  // namespace testcluster
