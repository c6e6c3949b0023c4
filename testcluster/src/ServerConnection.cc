#include "testcluster/ServerConnection.h"

#include "Delivery.h"
#include "testcluster/Recorder.h"
#include "Script.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/WireFormat.h"

namespace testcluster {

ServerConnection::ServerConnection(ClusterEngine& engine, Session session)
    : mEngine(engine), mSession(std::move(session)) {}

RecordedPacket ServerConnection::blankRecord() const {
  RecordedPacket record;
  record.node = mSession.node;
  record.connection = mSession.connection;
  record.transport = mSession.transport;
  record.peer = mSession.peer;
  return record;
}

Reply ServerConnection::greeting() { return mEngine.script(mSession.node).greeting(); }

void ServerConnection::feed(std::string_view bytes) {
  if (!mRefused) mInput.append(bytes);
}

std::optional<Reply> ServerConnection::refuse(size_t consumed, std::string why) {
  RecordedPacket record = blankRecord();
  record.raw = mInput.substr(0, consumed);
  record.error = std::move(why);
  mEngine.recorder().record(std::move(record));
  mRefused = true;
  mInput.clear();
  return Reply::close();
}

std::optional<Reply> ServerConnection::next() {
  if (mRefused || mInput.size() < 4) return std::nullopt;
  const int32_t marker = readBeInt32(mInput, 0);
  if (marker != kPacketMarker) {
    return refuse(4, marker == kEofMarker ? "end-of-file marker" : "invalid marker " + std::to_string(marker));
  }
  if (mInput.size() < kFrameHeadSize) return std::nullopt;
  const int32_t size = readBeInt32(mInput, 4);
  if (size < 0 || size > kMaxAcceptedPacketSize) {
    return refuse(kFrameHeadSize, "size field " + std::to_string(size) + " out of range");
  }
  const size_t total = kFrameHeadSize + static_cast<size_t>(size);
  if (mInput.size() < total) return std::nullopt;

  RecordedPacket record = blankRecord();
  record.raw = mInput.substr(0, total);
  mInput.erase(0, total);
  DecodeResult decoded = WirePacket::decodeFramed(record.raw);
  record.valid = decoded.ok;
  record.error = std::move(decoded.error);
  record.packet = std::move(decoded.packet);
  mEngine.recorder().record(record);
  if (!record.valid) {
    mRefused = true;
    mInput.clear();
    return Reply::close();
  }
  return mEngine.dispatch(mSession, record);
}

void ServerConnection::clientClosed() {
  if (mRefused) return;  // the cluster is closing it anyway
  RecordedClose close;
  close.node = mSession.node;
  close.connection = mSession.connection;
  close.peer = mSession.peer;
  close.midPacket = !mInput.empty();
  if (close.midPacket) recordUnfinished();
  mEngine.recorder().recordClose(std::move(close));
}

void ServerConnection::recordUnfinished() {
  std::string why;
  if (mInput.size() < 4) {
    why = "connection closed inside the marker";
  } else if (mInput.size() < kFrameHeadSize) {
    why = "connection closed inside the size";
  } else {
    why = "connection closed after " + std::to_string(mInput.size() - kFrameHeadSize) + " of " +
          std::to_string(readBeInt32(mInput, 4)) + " body bytes";
  }
  refuse(mInput.size(), std::move(why));
}

bool ServerConnection::deliver(const Reply& reply, const Sender& send, const std::function<bool()>& cancelled) {
  ReplyItems items(reply);
  Reply::Item item;
  while (items.next(item)) {
    if (item.kind == Reply::Item::Kind::kDelay) {
      Clock& clock = mEngine.clock();
      if (!clock.waitUntil(clock.now() + item.delay, cancelled)) return false;
      continue;
    }
    if (item.fault.kind() == Fault::Kind::kSilence) return true;
    mEngine.noteAnswer(mSession.node, mSession.connection, mSession.peer, item);
    if (!send(encodeItem(item, mSession.transport)) || item.fault.closesConnection()) return false;
  }
  return !items.failed();
}

// ---- in process ----

LocalConnection::LocalConnection(std::unique_ptr<ServerConnection> server) : mServer(std::move(server)) {
  deliver(mServer->greeting());
}

LocalConnection::~LocalConnection() { close(); }

void LocalConnection::deliver(const Reply& reply) {
  const bool open = mServer->deliver(
      reply,
      [this](const std::string& bytes) {
        mInbox += bytes;
        return true;
      },
      [] { return false; });
  if (!open) mClosedByCluster = true;
}

void LocalConnection::send(std::string_view bytes) {
  if (mClosedByClient || mClosedByCluster) return;
  mServer->feed(bytes);
  // Every answer takes a whole packet of at least an empty packet's size.
  const size_t most = bytes.size() / (kFrameHeadSize + kMagicSize) + 1;
  for (size_t i = 0; i < most && !mClosedByCluster; ++i) {
    std::optional<Reply> reply = mServer->next();
    if (!reply) break;
    deliver(*reply);
  }
}

std::string LocalConnection::read(size_t max) {
  const std::string out = mInbox.substr(mReadOffset, max);
  mReadOffset += out.size();
  if (mReadOffset == mInbox.size()) {
    mInbox.clear();
    mReadOffset = 0;
  }
  return out;
}

void LocalConnection::close() {
  if (!mClosedByClient && !mClosedByCluster) mServer->clientClosed();
  mClosedByClient = true;
}

}  // namespace testcluster
