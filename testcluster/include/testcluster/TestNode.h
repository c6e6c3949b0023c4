// One node of the test cluster: a TCP listener and a UDP socket on the same
// loopback address and port (node n of cluster c on 127.0.c.<n + 1>), the
// socket side of the cluster's engine (ClusterEngine.h says how a request is
// answered). Every packet it receives is recorded by its cluster. Its own
// scripts (`on`) are looked up by family (message id, field 3) and request
// type (the family's op code field), most specific first: (family, type),
// (family, kAny), (kAny, kAny); rules added here count this node's requests.
// A packet that nothing answers gets no answer. Bytes that do not make a
// packet get no answer either, and over TCP the connection is closed after
// them. Each open TCP connection is served by a worker of the cluster's pool
// (WorkerPool.h), free again for the next connection once this one ends;
// handlers and pauses run on it. A connection on which the client sends
// nothing for the cluster's read time-out (ClusterConfig::readTimeout), or
// takes nothing of an answer for as long, is closed by the node, and its
// worker freed. Paused datagram answers wait on a timer
// thread.
// Thread-safety: thread-safe; scripts may be changed while traffic runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "testcluster/ClusterConfig.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"

namespace testcluster {

class ClusterEngine;

class TestNode {
public:
  ~TestNode();
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  int index() const;
  const std::string& host() const;  // "127.0.<cluster>.<index + 1>"
  uint16_t port() const;            // same for TCP and UDP
  std::string address() const;      // "host:port"

  void on(int32_t messageId, int32_t requestType, Handler handler);
  void on(int32_t messageId, int32_t requestType, Reply reply);
  // Sent on every new TCP connection right after it is accepted, before any
  // request is read: lets a client test `receive` without sending first.
  void onConnect(Reply greeting);
  // A counted or conditional override for this node's requests only.
  void addRule(Rule rule);
  // Forgets the node's scripts, rules and greeting.
  void clearScript();

  // Sends the reply on the open TCP connection of that id (the id a
  // handler sees in Session::connection), from the worker serving it
  // between its answers: what a cluster sends unasked, such as a monitoring
  // event. False when the node has no such open connection.
  bool push(uint64_t connection, Reply reply);

  // TCP connections accepted so far.
  size_t connectionCount() const;
  // Closes every open TCP connection, ending their pauses; the node goes on
  // listening.
  void dropConnections();

private:
  friend class TestCluster;
  // Binds TCP and UDP on the node's address and `port` (0: a free port) and
  // starts serving. Throws PortInUse when the port is taken, std::runtime_error
  // for other failures.
  TestNode(ClusterEngine& engine, int index, uint16_t port);
  void stop();

  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace testcluster
