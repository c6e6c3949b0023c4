/*
 * Collects the packets and connection closes seen by the test cluster under one mutex, numbering
 * packets in arrival order and storing capped copies unless keepNone turned storage off. Counts
 * grow even when nothing is stored, and waitFor and waitForCloses block on one condition variable
 * that record and recordClose notify. Observers are copied under the lock and called after it is
 * released, so a callback may call back into the recorder.
 */
#include "testcluster/Recorder.h"

#include <algorithm>
#include <utility>

namespace testcluster {

uint64_t Recorder::newConnection() {
  std::lock_guard<std::mutex> lock(mMutex);
  // Ids increase under the lock, so two connections never get the same one.
  return ++mLastConnection;
}

void Recorder::record(const RecordedPacket& packet) {
  std::function<void(const RecordedPacket&)> observer;
  RecordedPacket kept;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The cap in force now applies; a later setCap leaves stored packets as they are.
    kept = cappedCopy(packet, mCap);
    // The caller's sequence is overwritten, and every packet is counted, whether it is kept or
    // not.
    kept.sequence = mPacketCount++;
    observer = mObserver;
    if (!mKeep) {
      // Counted only.
    } else if (observer) {
      mPackets.push_back(kept);
    } else {
      mPackets.push_back(std::move(kept));
    }
  }
  // Notified after the lock is released; waiters recheck the counts under it.
  mArrived.notify_all();
  if (observer) observer(kept);
}

void Recorder::recordClose(RecordedClose close) {
  std::function<void(const RecordedClose&)> observer;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Records how many packets came before this close, so tests can order closes against packets.
    close.packetsBefore = mPacketCount;
    ++mCloseCount;
    if (mKeep) mCloses.push_back(close);
    observer = mCloseObserver;
  }
  mArrived.notify_all();
  if (observer) observer(close);
}

std::vector<RecordedClose> Recorder::closes() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCloses;
}

bool Recorder::waitForCloses(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  return mArrived.wait_for(lock, timeout, [&] { return mCloseCount >= count; });
}

void Recorder::setCloseObserver(std::function<void(const RecordedClose&)> observer) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCloseObserver = std::move(observer);
}

void Recorder::setCap(size_t bytes) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCap = bytes;
}

// Gives the raw bytes a packet's record may carry: the cap when any byte array exceeds it, else
// the larger of kMaxRecordedRaw and the cap.
size_t Recorder::rawKept(const WirePacket& packet) const {
  std::lock_guard<std::mutex> lock(mMutex);
  for (const WireField& f : packet.fields()) {
    if (f.type == kTypeByteArray && f.value.size() > mCap) return mCap;
  }
  return std::max(kMaxRecordedRaw, mCap);
}

std::vector<RecordedPacket> Recorder::received() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return std::vector<RecordedPacket>(mPackets.begin(), mPackets.end());
}

bool Recorder::waitFor(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  return mArrived.wait_for(lock, timeout, [&] { return mPacketCount >= count; });
}

// Counts are reset too, so a later waitFor(n) counts from zero again.
void Recorder::clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mPackets.clear();
  mCloses.clear();
  mPacketCount = 0;
  mCloseCount = 0;
}

// Unlike clear, this keeps the counts; stored records are dropped and later ones are only counted.
void Recorder::keepNone() {
  std::lock_guard<std::mutex> lock(mMutex);
  mKeep = false;
  mPackets.clear();
  mCloses.clear();
}

void Recorder::setObserver(std::function<void(const RecordedPacket&)> observer) {
  std::lock_guard<std::mutex> lock(mMutex);
  mObserver = std::move(observer);
}

}  // namespace testcluster
