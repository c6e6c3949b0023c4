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

class Clock;
class ClusterEngine;
class WorkerPool;

class ServerConnection {
public:
  // Sends bytes to the client (it may keep them); false when the connection
  // failed.
  using Sender = std::function<bool(std::string bytes)>;

  uint64_t id() const { return mSession.connection; }
  Session& session() { return mSession; }

  // What the node sends on a new connection before reading anything.
  Reply greeting();
  // Bytes as the client sent them, in pieces of any size.
  void feed(std::string_view bytes);
  // The same, taking the piece over when nothing fed before is left unread
  // (a transport that hands over whole packets then copies nothing).
  void feed(std::string&& bytes);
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
  bool deliver(Reply reply, const Sender& send, const std::function<bool()>& cancelled);
  // A Fault::stopReading was delivered: a transport that can ends only its
  // sending side and holds the connection unread instead of closing it.
  bool stoppedReading() const { return mStoppedReading; }

private:
  friend class ClusterEngine;
  ServerConnection(ClusterEngine& engine, Session session);
  RecordedPacket blankRecord() const;
  std::optional<Reply> refuse(size_t consumed, std::string why);
  void recordUnfinished();
  std::string_view unread() const;  // bytes fed and not yet taken as a packet
  void dropInput();

  ClusterEngine& mEngine;
  Session mSession;
  std::string mInput;       // bytes fed; those before mInputOffset are taken
  size_t mInputOffset = 0;
  bool mRefused = false;  // bytes that make no packet came; the rest is ignored
  bool mStoppedReading = false;
};

// Most bytes of answers a LocalConnection holds unread before its cluster
// waits for the client to read, as a socket's buffers would make it.
constexpr size_t kMaxLocalInbox = 4 * 1024 * 1024;
// Most bytes sent and not yet taken by the cluster before a send waits.
constexpr size_t kMaxLocalPending = 4 * 1024 * 1024;

// A connection to a cluster in process: what a socket would carry, without
// one. A small request whose answer is made at once is answered on the
// client's thread as it sends it, with no hand-off; otherwise what the
// client sends is handed to a worker of the cluster's pool (WorkerPool.h),
// which answers all there is (pauses wait there, long answers are made as
// they are read) and goes back to the pool, as a node's connection thread
// would. Input that goes on without an answer (a blob's data) goes to a
// worker too, so that the cluster's work on it runs beside the client's.
// The answers wait in an inbox to be read. A greeting that sends nothing
// needs no worker.
// Thread-safety: the client side (send, read, close) external
// synchronization required, as for a socket; it is safe against the
// cluster's work on the connection, which only the connection hands out.
class LocalConnection {
public:
  ~LocalConnection();  // closes, as the client, when not closed yet
  LocalConnection(const LocalConnection&) = delete;
  LocalConnection& operator=(const LocalConnection&) = delete;

  uint64_t id() const { return mId; }
  // Bytes as the client writes them; ignored once either side closed. Waits
  // while the cluster has more than kMaxLocalPending bytes still to take,
  // unless it is itself waiting for the client to read.
  void send(std::string bytes);
  // Up to `max` bytes the cluster sent and that were not read yet, into
  // `out`. Waits until there are `max`, or the cluster has answered all that
  // was sent so far and is idle, or it closed the connection: fewer than
  // `max` means there is nothing more to read now.
  size_t read(char* out, size_t max);
  std::string read(size_t max = SIZE_MAX);
  // Bytes there to read without waiting.
  size_t available() const;
  // The cluster closed the connection (what it sent before stays readable,
  // and read returns it before a short read).
  bool closedByCluster() const;
  // Closes the client's side without waiting for the cluster: it takes what
  // was sent, drops its answers, gives up a pause, and records the close
  // once its work on the connection has ended.
  void close();

private:
  friend class ClusterEngine;
  class Channel;
  LocalConnection(Clock& clock, WorkerPool& workers, std::unique_ptr<ServerConnection> server);

  const uint64_t mId;
  // Shared with the cluster's work on the connection, which may outlast the
  // close.
  std::shared_ptr<Channel> mChannel;
  // The front answer the client is reading; the client's thread only.
  std::string mReading;
  size_t mReadOffset = 0;
};

}  // namespace testcluster
