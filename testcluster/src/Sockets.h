// Socket helpers of the test cluster's transports. The test cluster talks to
// libc directly, apart from the client's OS layer, so that the two sides of
// every wire test share no code. Internal to the test cluster.
// Thread-safety: functions only; a descriptor is used by one thread at a time.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace testcluster {

// The address and port asked for are taken; a cluster that picks its own
// port tries another one.
class PortInUse : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// std::runtime_error with the text of errno appended.
std::runtime_error systemError(const std::string& what);

sockaddr_in loopbackAddress(const std::string& host, uint16_t port);
// "a.b.c.d:port"
std::string addressText(const sockaddr_in& address);

// Closes a descriptor that is open and marks it closed (-1).
void closeFd(int& fd);

// Sends every byte; false when the connection failed.
bool sendFully(int fd, const std::string& bytes);

}  // namespace testcluster
