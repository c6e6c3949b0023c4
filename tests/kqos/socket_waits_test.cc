// The socket services the connections wait and route datagrams with.
#include "kq_threads.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>

namespace {

int boundUdpSocket(sockaddr_in* address) {
  int fd = kq_socket(AF_INET, SOCK_DGRAM, 0);
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = kq_inet_addr("127.0.0.1");
  kq_bind(fd, reinterpret_cast<sockaddr*>(address), sizeof *address);
  socklen_t length = sizeof *address;
  getsockname(fd, reinterpret_cast<sockaddr*>(address), &length);
  return fd;
}

TEST(KQOSSocketWaits, PollFcntlSendtoRecvfrom) {
  sockaddr_in aAddress, bAddress;
  int a = boundUdpSocket(&aAddress);
  int b = boundUdpSocket(&bAddress);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);

  const int flags = kq_fcntl(b, F_GETFL, 0);
  ASSERT_NE(-1, flags);
  ASSERT_EQ(0, kq_fcntl(b, F_SETFL, flags | O_NONBLOCK));
  EXPECT_TRUE((kq_fcntl(b, F_GETFL, 0) & O_NONBLOCK) != 0);

  pollfd entry = {b, POLLIN, 0};
  EXPECT_EQ(0, kq_poll(&entry, 1, 10));
  char buffer[16];
  EXPECT_EQ(-1, kq_recvfrom(b, buffer, sizeof buffer, 0, nullptr, nullptr));
  EXPECT_EQ(EAGAIN, errno);

  EXPECT_EQ(4, kq_sendto(a, "ping", 4, 0, reinterpret_cast<sockaddr*>(&bAddress), sizeof bAddress));
  EXPECT_EQ(1, kq_poll(&entry, 1, 1000));
  EXPECT_TRUE((entry.revents & POLLIN) != 0);
  sockaddr_in sender = {};
  socklen_t senderLength = sizeof sender;
  EXPECT_EQ(4, kq_recvfrom(b, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength));
  EXPECT_EQ("ping", std::string(buffer, 4));
  EXPECT_EQ(aAddress.sin_port, sender.sin_port);

  EXPECT_EQ(-1, kq_sendto(a, "x", -1, 0, reinterpret_cast<sockaddr*>(&bAddress), sizeof bAddress));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, kq_recvfrom(b, buffer, -1, 0, nullptr, nullptr));
  EXPECT_EQ(EINVAL, errno);
  kq_closesocket(a);
  kq_closesocket(b);
}

TEST(KQOSSocketWaits, LookupResultsAreFreed) {
  addrinfo* results = nullptr;
  ASSERT_EQ(0, kq_getaddrinfo("127.0.0.1", nullptr, nullptr, &results));
  ASSERT_NE(nullptr, results);
  kq_freeaddrinfo(results);
}

}  // namespace
