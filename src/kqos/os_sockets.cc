// Socket services of the OS layer.
#include "kq_threads.h"
#include "os_test_hooks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

extern "C" {

int kq_socket(int domain, int type, int protocol) { return socket(domain, type, protocol); }
int kq_connect(int fd, const struct sockaddr* address, socklen_t length) { return connect(fd, address, length); }
int kq_bind(int fd, const struct sockaddr* address, socklen_t length) { return bind(fd, address, length); }
int kq_listen(int fd, int backlog) { return listen(fd, backlog); }
int kq_accept(int fd, struct sockaddr* address, socklen_t* length) { return accept(fd, address, length); }

// A negative length is refused with EINVAL before any hook or system call sees it, since it would
// become a huge size_t; otherwise an installed send hook replaces send.
ssize_t kq_send(int fd, const void* data, int length, int flags) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::send, &context)) {
    return hook(context, fd, data, static_cast<size_t>(length), flags);
  }
  return send(fd, data, static_cast<size_t>(length), flags);
}

ssize_t kq_sendv(int fd, const struct iovec* parts, int count, int flags) {
  // A count of 0 may come with a null parts array; a negative count, or a positive one without
  // parts, sets EINVAL.
  if (count < 0 || (count > 0 && parts == nullptr)) {
    errno = EINVAL;
    return -1;
  }
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::send, &context)) {
    // The hook is a single-buffer send: it gets only the first part with a nonzero length, and its
    // result is returned as is. When every part is empty, 0 is returned without calling the hook.
    for (int i = 0; i < count; ++i) {
      if (parts[i].iov_len > 0) {
        return hook(context, fd, parts[i].iov_base, parts[i].iov_len, flags);
      }
    }
    return 0;
  }
  // A zeroed header sends on the connected socket with no destination address and no control data;
  // sendmsg gathers the parts in array order.
  struct msghdr message = {};
  message.msg_iov = const_cast<struct iovec*>(parts);
  message.msg_iovlen = static_cast<size_t>(count);
  return sendmsg(fd, &message, flags);
}

// Same length guard and seam as kq_send, with the recv hook.
ssize_t kq_recv(int fd, void* buffer, int length, int flags) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::recv, &context)) {
    return hook(context, fd, buffer, static_cast<size_t>(length), flags);
  }
  return recv(fd, buffer, static_cast<size_t>(length), flags);
}

// Same length guard; the destination address and its length reach the sendto hook unchanged.
ssize_t kq_sendto(int fd, const void* data, int length, int flags, const struct sockaddr* address,
                  socklen_t addressLength) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::sendto, &context)) {
    return hook(context, fd, data, static_cast<size_t>(length), flags, address, addressLength);
  }
  return sendto(fd, data, static_cast<size_t>(length), flags, address, addressLength);
}

// Same length guard; the hook or recvfrom writes the sender's address and updates addressLength.
ssize_t kq_recvfrom(int fd, void* buffer, int length, int flags, struct sockaddr* address, socklen_t* addressLength) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::recvfrom, &context)) {
    return hook(context, fd, buffer, static_cast<size_t>(length), flags, address, addressLength);
  }
  return recvfrom(fd, buffer, static_cast<size_t>(length), flags, address, addressLength);
}

// No argument checks here: fds, count and timeout go unchanged to the poll hook or to poll.
int kq_poll(struct pollfd* fds, nfds_t count, int timeout) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::poll, &context)) return hook(context, fds, count, timeout);
  return poll(fds, count, timeout);
}

int kq_fcntl(int fd, int command, int argument) { return fcntl(fd, command, argument); }

int kq_setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  return setsockopt(fd, level, name, value, length);
}
int kq_getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
  return getsockopt(fd, level, name, value, length);
}
int kq_getaddrinfo(const char* host, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
  void* context = nullptr;
  // An installed getaddrinfo hook fills result in place of the resolver and its return code is
  // passed on.
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::getaddrinfo, &context)) {
    return hook(context, host, service, hints, result);
  }
  return getaddrinfo(host, service, hints, result);
}
void kq_freeaddrinfo(struct addrinfo* list) { freeaddrinfo(list); }
struct hostent* kq_gethostbyname(const char* name) {
  return gethostbyname(name);
}
uint32_t kq_inet_addr(const char* text) { return static_cast<uint32_t>(inet_addr(text)); }
// Sockets are plain descriptors here, so closing one is close.
int kq_closesocket(int fd) { return close(fd); }

}  // extern "C"
