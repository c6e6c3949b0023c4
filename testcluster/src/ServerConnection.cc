#include "testcluster/ServerConnection.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "Delivery.h"
#include "testcluster/Recorder.h"
#include "Script.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/TrafficCounts.h"
#include "testcluster/WireFormat.h"
#include "testcluster/WorkerPool.h"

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

std::string_view ServerConnection::unread() const { return std::string_view(mInput).substr(mInputOffset); }

void ServerConnection::feed(std::string_view bytes) {
  if (mRefused) return;
  // Taken bytes are dropped once they are at least half the buffer, so that
  // taking a packet never moves the bytes after it.
  if (mInputOffset > 0 && mInputOffset >= mInput.size() / 2) {
    mInput.erase(0, mInputOffset);
    mInputOffset = 0;
  }
  mInput.append(bytes);
}

void ServerConnection::feed(std::string&& bytes) {
  if (mRefused || mInputOffset != mInput.size()) {
    feed(std::string_view(bytes));
    return;
  }
  mInput = std::move(bytes);
  mInputOffset = 0;
}

void ServerConnection::dropInput() {
  mInput.clear();
  mInputOffset = 0;
}

std::optional<Reply> ServerConnection::refuse(size_t consumed, std::string why) {
  RecordedPacket record = blankRecord();
  record.raw = std::string(unread().substr(0, consumed));
  record.error = std::move(why);
  mEngine.recorder().record(std::move(record));
  mRefused = true;
  dropInput();
  return Reply::close();
}

std::optional<Reply> ServerConnection::next() {
  const std::string_view input = unread();
  if (mRefused || input.size() < 4) return std::nullopt;
  const int32_t marker = readBeInt32(input, 0);
  if (marker != kPacketMarker) {
    return refuse(4, marker == kEofMarker ? "end-of-file marker" : "invalid marker " + std::to_string(marker));
  }
  if (input.size() < kFrameHeadSize) return std::nullopt;
  const int32_t size = readBeInt32(input, 4);
  if (size < 0 || size > kMaxAcceptedPacketSize) {
    return refuse(kFrameHeadSize, "size field " + std::to_string(size) + " out of range");
  }
  const size_t total = kFrameHeadSize + static_cast<size_t>(size);
  if (input.size() < total) return std::nullopt;

  const std::string_view frame = input.substr(0, total);
  RecordedPacket record = blankRecord();
  DecodeResult decoded = WirePacket::decodeFramed(frame);
  // The record carries no more of the raw bytes than the recorder keeps.
  record.rawSize = total;
  record.raw = std::string(frame.substr(0, mEngine.recorder().rawKept(decoded.packet)));
  mInputOffset += total;
  if (mInputOffset == mInput.size()) dropInput();
  record.valid = decoded.ok;
  record.error = std::move(decoded.error);
  record.packet = std::move(decoded.packet);
  mEngine.recorder().record(record);
  if (!record.valid) {
    mRefused = true;
    dropInput();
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
  close.midPacket = !unread().empty();
  if (close.midPacket) recordUnfinished();
  mEngine.recorder().recordClose(std::move(close));
}

void ServerConnection::recordUnfinished() {
  const std::string_view input = unread();
  std::string why;
  if (input.size() < 4) {
    why = "connection closed inside the marker";
  } else if (input.size() < kFrameHeadSize) {
    why = "connection closed inside the size";
  } else {
    why = "connection closed after " + std::to_string(input.size() - kFrameHeadSize) + " of " +
          std::to_string(readBeInt32(input, 4)) + " body bytes";
  }
  refuse(input.size(), std::move(why));
}

bool ServerConnection::deliver(Reply reply, const Sender& send, const std::function<bool()>& cancelled) {
  ReplyItems items(std::move(reply));
  Reply::Item item;
  while (items.next(item)) {
    if (item.kind == Reply::Item::Kind::kDelay) {
      Clock& clock = mEngine.clock();
      if (!clock.waitUntil(clock.now() + item.delay, cancelled)) return false;
      continue;
    }
    if (item.fault.kind() == Fault::Kind::kSilence) return true;
    mEngine.noteAnswer(mSession.node, mSession.connection, mSession.peer, item);
    if (!send(encodeItem(item, mSession.transport))) return false;
    if (item.fault.closesConnection()) {
      mStoppedReading = item.fault.stopsReading();
      return false;
    }
  }
  return !items.failed();
}

// ---- in process ----

namespace {

// Pieces in which read() gathers an answer of unknown length.
constexpr size_t kReadPiece = 64 * 1024;
// Most bytes of input since the last answer that the client's own thread
// answers as it sends them.
constexpr size_t kMaxInlineInput = 64 * 1024;

// An answer made whole at once: no pause to wait and nothing still to make.
// Its bytes are in memory already, so it can be queued without waiting.
bool madeWhole(const Reply& reply) {
  for (const Reply::Item& item : reply.items()) {
    if (item.kind == Reply::Item::Kind::kDelay || item.kind == Reply::Item::Kind::kMore) return false;
  }
  return true;
}

}  // namespace

// What the client's side and the cluster's work on the connection share.
// The work holds it too, so that a close need not wait for the work to end.
//
// Who does the work: a request of a few bytes that has its answer at once
// is answered on the client's thread as it sends it, with no hand-off; a
// worker of the pool takes over for an answer that pauses or is made piece
// by piece (it then runs beside the client, which reads it as it comes), and
// once more than kMaxInlineInput bytes came since the last answer (a blob's
// data: the cluster's work on it then runs beside the client's).
class LocalConnection::Channel : public std::enable_shared_from_this<Channel> {
public:
  Channel(Clock& clock, WorkerPool& workers, std::unique_ptr<ServerConnection> server)
      : mClock(clock), mWorkers(workers), mServer(std::move(server)) {}

  // The greeting: queued here when it sends nothing, else sent by a worker.
  void start();
  void send(std::string bytes);
  // The front answer of the inbox, waiting as LocalConnection::read says;
  // false when there is none to read now.
  bool takeAnswer(std::string& answer);
  size_t inboxBytes() const;
  bool closedByCluster() const;
  void close();

private:
  // How the cluster's work on some input ended.
  enum class Served { kOpen, kClosed, kHandedOver };
  using Cancelled = std::function<bool()>;

  void schedule();  // hands serve to a worker; mMutex not held
  // The cluster's work on a worker: the greeting, an answer handed over, then
  // all that was sent until none is left; one at a time, while mBusy.
  void serve(WorkerPool::Running& running);
  // The same on the client's thread, as it sends; hands over to a worker
  // what it cannot answer at once.
  void serveHere();
  // Answers the input, feeding it piece by piece. On the client's thread,
  // an answer not made whole stops it: that answer and the packets fed
  // after it are left in mHandedOver, the pieces not fed in `input`.
  Served answer(std::deque<std::string>& input, const ServerConnection::Sender& send, const Cancelled& cancelled,
                bool clientThread);
  // Answers up to `most` whole packets already fed, as answer() does.
  Served answerFed(size_t most, const ServerConnection::Sender& send, const Cancelled& cancelled, bool clientThread);
  // Ends a turn of the work (mMutex held by `lock`, released on return).
  // Answers what was sent until none is left or the work stops (mMutex held
  // by `lock` on entry and return); an answer handed over leaves the pieces
  // not fed in `input`.
  Served answerPending(std::unique_lock<std::mutex>& lock, std::deque<std::string>& input,
                       const ServerConnection::Sender& send, const Cancelled& cancelled, bool clientThread);
  void finish(std::unique_lock<std::mutex>& lock, bool open);
  bool take(std::string bytes);     // the worker's sender: queues an answer, waiting for room
  bool takeNow(std::string bytes);  // the client thread's: queues without waiting
  bool queue(std::string bytes);    // mMutex held
  bool idle() const;                // mMutex held

  Clock& mClock;  // woken on close, so that a pause gives up
  WorkerPool& mWorkers;
  // Touched only by the cluster's work while mBusy, and by the client once
  // it closed and the work has ended.
  std::unique_ptr<ServerConnection> mServer;
  std::optional<Reply> mGreeting;    // not sent yet
  std::optional<Reply> mHandedOver;  // an answer the client's thread left to a worker
  size_t mHandedOverPackets = 0;     // most packets fed after it, still to answer

  mutable std::mutex mMutex;             // guards every member below
  std::condition_variable mClusterWake;  // room in the inbox, close
  std::condition_variable mClientWake;   // answers, idle, room for input
  std::deque<std::string> mPending;      // sent, not yet taken by the cluster
  size_t mPendingBytes = 0;
  std::deque<std::string> mInbox;  // answers not yet read
  size_t mInboxBytes = 0;
  size_t mUnansweredBytes = 0;    // input taken since the last answer
  bool mBusy = false;             // the cluster's work is handed out and not finished
  bool mWaitingForRoom = false;   // the cluster waits for the client to read
  bool mClosedByCluster = false;
  std::atomic<bool> mClosedByClient{false};
};

void LocalConnection::Channel::start() {
  Reply greeting = mServer->greeting();
  if (greeting.sendsNothing()) return;
  mGreeting = std::move(greeting);
  mBusy = true;
  schedule();
}

void LocalConnection::Channel::schedule() {
  mWorkers.submit([self = shared_from_this()](WorkerPool::Running& running) { self->serve(running); });
}

bool LocalConnection::Channel::idle() const { return mPending.empty() && !mBusy; }

bool LocalConnection::Channel::queue(std::string bytes) {
  // Nobody reads the answers of a connection the client closed.
  if (mClosedByClient) return true;
  mInboxBytes += bytes.size();
  mInbox.push_back(std::move(bytes));
  mUnansweredBytes = 0;
  mClientWake.notify_all();
  return true;
}

bool LocalConnection::Channel::take(std::string bytes) {
  std::unique_lock<std::mutex> lock(mMutex);
  if (mInboxBytes > kMaxLocalInbox && !mClosedByClient) {
    mWaitingForRoom = true;
    mClientWake.notify_all();
    mClusterWake.wait(lock, [this] { return mInboxBytes <= kMaxLocalInbox || mClosedByClient; });
    mWaitingForRoom = false;
  }
  return queue(std::move(bytes));
}

bool LocalConnection::Channel::takeNow(std::string bytes) {
  std::lock_guard<std::mutex> lock(mMutex);
  return queue(std::move(bytes));
}

LocalConnection::Channel::Served LocalConnection::Channel::answerFed(size_t most, const ServerConnection::Sender& send,
                                                                     const Cancelled& cancelled, bool clientThread) {
  for (size_t i = 0; i < most; ++i) {
    std::optional<Reply> reply = mServer->next();
    if (!reply) break;
    if (clientThread && !madeWhole(*reply)) {
      mHandedOver = std::move(*reply);
      mHandedOverPackets = most - i - 1;
      return Served::kHandedOver;
    }
    if (!mServer->deliver(std::move(*reply), send, cancelled)) return Served::kClosed;
  }
  return Served::kOpen;
}

LocalConnection::Channel::Served LocalConnection::Channel::answer(std::deque<std::string>& input,
                                                                  const ServerConnection::Sender& send,
                                                                  const Cancelled& cancelled, bool clientThread) {
  while (!input.empty()) {
    const size_t fed = input.front().size();
    mServer->feed(std::move(input.front()));
    input.pop_front();
    // Every answer takes a whole packet of at least an empty packet's size.
    const size_t most = fed / (kFrameHeadSize + kMagicSize) + 1;
    const Served served = answerFed(most, send, cancelled, clientThread);
    if (served != Served::kOpen) return served;
  }
  return Served::kOpen;
}

LocalConnection::Channel::Served LocalConnection::Channel::answerPending(std::unique_lock<std::mutex>& lock,
                                                                         std::deque<std::string>& input,
                                                                         const ServerConnection::Sender& send,
                                                                         const Cancelled& cancelled,
                                                                         bool clientThread) {
  Served served = Served::kOpen;
  while (served == Served::kOpen && !mPending.empty()) {
    input.swap(mPending);
    mUnansweredBytes += mPendingBytes;
    mPendingBytes = 0;
    mClientWake.notify_all();  // room for more input
    lock.unlock();
    try {
      served = answer(input, send, cancelled, clientThread);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "testcluster: in-process connection failed: %s\n", e.what());
      served = Served::kClosed;
    }
    if (served != Served::kHandedOver) input.clear();
    lock.lock();
  }
  return served;
}

void LocalConnection::Channel::finish(std::unique_lock<std::mutex>& lock, bool open) {
  if (!open) {
    // A pause given up for the client's close is no close of the cluster's.
    if (!mClosedByClient) mClosedByCluster = true;
    mPending.clear();
    mPendingBytes = 0;
  }
  mBusy = false;
  // A close that came while the work ran left its record to the work.
  const bool recordClose = mClosedByClient && !mClosedByCluster;
  mClientWake.notify_all();
  lock.unlock();
  if (recordClose) mServer->clientClosed();
}

void LocalConnection::Channel::serve(WorkerPool::Running& running) {
  const ServerConnection::Sender send = [this](std::string bytes) { return take(std::move(bytes)); };
  const Cancelled cancelled = [this] { return mClosedByClient.load(); };
  bool open = true;
  try {
    if (mGreeting) {
      Reply greeting = std::move(*mGreeting);
      mGreeting.reset();
      open = mServer->deliver(std::move(greeting), send, cancelled);
    }
    if (open && mHandedOver) {
      Reply handedOver = std::move(*mHandedOver);
      mHandedOver.reset();
      open = mServer->deliver(std::move(handedOver), send, cancelled) &&
             answerFed(mHandedOverPackets, send, cancelled, false) == Served::kOpen;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "testcluster: in-process connection failed: %s\n", e.what());
    open = false;
  }
  std::deque<std::string> input;
  std::unique_lock<std::mutex> lock(mMutex);
  if (open) open = answerPending(lock, input, send, cancelled, false) == Served::kOpen;
  // The client may go on (and connect again) as soon as it sees the
  // connection idle: by then the worker must count as free.
  running.finishing();
  finish(lock, open);
}

void LocalConnection::Channel::serveHere() {
  const ServerConnection::Sender send = [this](std::string bytes) { return takeNow(std::move(bytes)); };
  const Cancelled cancelled = [this] { return mClosedByClient.load(); };
  std::deque<std::string> input;
  std::unique_lock<std::mutex> lock(mMutex);
  const Served served = answerPending(lock, input, send, cancelled, true);
  if (served == Served::kHandedOver) {
    // The pieces not fed go first, before anything sent since.
    while (!input.empty()) {
      mPendingBytes += input.back().size();
      mPending.push_front(std::move(input.back()));
      input.pop_back();
    }
    lock.unlock();
    schedule();  // still busy: the worker ends the turn
    return;
  }
  finish(lock, served == Served::kOpen);
}

void LocalConnection::Channel::send(std::string bytes) {
  std::unique_lock<std::mutex> lock(mMutex);
  // A cluster waiting for the client to read takes no input until it is read:
  // waiting for it then would never end.
  mClientWake.wait(lock, [this] { return mPendingBytes <= kMaxLocalPending || mWaitingForRoom || mClosedByCluster; });
  if (mClosedByClient || mClosedByCluster) return;
  mPendingBytes += bytes.size();
  mPending.push_back(std::move(bytes));
  if (mBusy) return;  // the work running takes it before it ends
  mBusy = true;
  // An inbox already full waits for the client to read: a worker waits then.
  const bool here = mUnansweredBytes + mPendingBytes <= kMaxInlineInput && mInboxBytes <= kMaxLocalInbox;
  lock.unlock();
  if (here) {
    serveHere();
  } else {
    schedule();
  }
}

bool LocalConnection::Channel::takeAnswer(std::string& answer) {
  std::unique_lock<std::mutex> lock(mMutex);
  mClientWake.wait(lock, [this] { return !mInbox.empty() || idle() || mClosedByCluster; });
  if (mInbox.empty()) return false;
  answer = std::move(mInbox.front());
  mInbox.pop_front();
  mInboxBytes -= answer.size();
  if (mWaitingForRoom) mClusterWake.notify_all();
  return true;
}

size_t LocalConnection::Channel::inboxBytes() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mInboxBytes;
}

bool LocalConnection::Channel::closedByCluster() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mClosedByCluster;
}

void LocalConnection::Channel::close() {
  bool recordClose = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mClosedByClient) return;
    mClosedByClient = true;
    // With no work running, none will run again: the connection is the
    // client's thread's now.
    recordClose = !mBusy && !mClosedByCluster;
  }
  mClusterWake.notify_all();
  mClock.wakeAll();  // a pause gives up
  if (recordClose) mServer->clientClosed();
}

LocalConnection::LocalConnection(Clock& clock, WorkerPool& workers, std::unique_ptr<ServerConnection> server)
    : mId(server->id()), mChannel(std::make_shared<Channel>(clock, workers, std::move(server))) {
  mChannel->start();
}

LocalConnection::~LocalConnection() { close(); }

void LocalConnection::send(std::string bytes) {
  if (!bytes.empty()) mChannel->send(std::move(bytes));
}

size_t LocalConnection::read(char* out, size_t max) {
  size_t done = 0;
  while (done < max) {
    if (mReadOffset == mReading.size()) {
      if (!mChannel->takeAnswer(mReading)) break;
      mReadOffset = 0;
    }
    const size_t n = std::min(max - done, mReading.size() - mReadOffset);
    std::memcpy(out + done, mReading.data() + mReadOffset, n);
    done += n;
    mReadOffset += n;
  }
  return done;
}

std::string LocalConnection::read(size_t max) {
  std::string out;
  while (out.size() < max) {
    const size_t before = out.size();
    const size_t want = std::min(max - before, kReadPiece);
    out.resize(before + want);
    const size_t got = read(&out[before], want);
    out.resize(before + got);
    if (got < want) break;
  }
  return out;
}

size_t LocalConnection::available() const { return mChannel->inboxBytes() + (mReading.size() - mReadOffset); }

bool LocalConnection::closedByCluster() const { return mChannel->closedByCluster(); }

void LocalConnection::close() { mChannel->close(); }

}  // namespace testcluster
