// A client connection as the cluster sees it, apart from the socket: bytes
// in, answers out. The transport (a TCP node, or LocalConnection in process)
// feeds what the client sent, asks for the answer to each whole packet, and
// has it delivered through its own send function; the connection keeps the
// session (Session.h) between packets.
// Thread-safety: external synchronization required (one transport thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testcluster/RecordedPacket.h"
#include "testcluster/Reply.h"
#include "testcluster/Session.h"

namespace testcluster {

class ClusterEngine;

class ServerConnection {
public:
  // Sends bytes to the client; false when the connection failed.
  using Sender = std::function<bool(const std::string& bytes)>;

  uint64_t id() const { return mSession.connection; }
  Session& session() { return mSession; }

  // What the node sends on a new connection before reading anything.
  Reply greeting();
  // Bytes as the client sent them, in pieces of any size.
  void feed(std::string_view bytes);
  // The answer to the next whole packet fed, recorded and dispatched; nothing
  // when more bytes are needed. Bytes that make no packet are recorded and
  // answered with Reply::close(), and nothing more is read after them.
  std::optional<Reply> next();
  // The client closed its side: the close is recorded, and what it left
  // unfinished as an invalid packet.
  void clientClosed();
  // Sends the reply: packets framed and faults applied, pauses waited on the
  // cluster's clock until `cancelled()` (which must only read atomics), the
  // rest of a Reply::more asked for as it is reached. False when the
  // connection is to be closed: a close fault, a failed send, a cancelled
  // pause or a failing producer.
  bool deliver(const Reply& reply, const Sender& send, const std::function<bool()>& cancelled);

private:
  friend class ClusterEngine;
  ServerConnection(ClusterEngine& engine, Session session);
  RecordedPacket blankRecord() const;
  std::optional<Reply> refuse(size_t consumed, std::string why);
  void recordUnfinished();

  ClusterEngine& mEngine;
  Session mSession;
  std::string mInput;     // bytes fed and not yet taken as a packet
  bool mRefused = false;  // bytes that make no packet came; the rest is ignored
};

// A connection to a cluster in process: what a socket would carry, without
// one. Sending runs the cluster's answer on the caller's thread (delays wait
// there); the answer is then there to read.
// Thread-safety: external synchronization required, as for a socket.
class LocalConnection {
public:
  ~LocalConnection();  // closes, as the client, when not closed yet
  LocalConnection(const LocalConnection&) = delete;
  LocalConnection& operator=(const LocalConnection&) = delete;

  uint64_t id() const { return mServer->id(); }
  // Bytes as the client writes them; ignored once either side closed.
  void send(std::string_view bytes);
  // Up to `max` bytes the cluster sent and that were not read yet.
  std::string read(size_t max = SIZE_MAX);
  size_t available() const { return mInbox.size() - mReadOffset; }
  // The cluster closed the connection (what it sent before stays readable).
  bool closedByCluster() const { return mClosedByCluster; }
  // Closes the client's side; the cluster records the close.
  void close();

private:
  friend class ClusterEngine;
  explicit LocalConnection(std::unique_ptr<ServerConnection> server);
  void deliver(const Reply& reply);

  std::unique_ptr<ServerConnection> mServer;
  std::string mInbox;
  size_t mReadOffset = 0;
  bool mClosedByCluster = false;
  bool mClosedByClient = false;
};

}  // namespace testcluster
