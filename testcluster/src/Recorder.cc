#include "testcluster/Recorder.h"

namespace testcluster {

uint64_t Recorder::newConnection() {
  std::lock_guard<std::mutex> lock(mMutex);
  return ++mLastConnection;
}

void Recorder::record(RecordedPacket packet) {
  std::function<void(const RecordedPacket&)> observer;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    packet.sequence = mPackets.size();
    mPackets.push_back(packet);
    observer = mObserver;
  }
  mArrived.notify_all();
  if (observer) observer(packet);
}

std::vector<RecordedPacket> Recorder::received() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPackets;
}

bool Recorder::waitFor(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  return mArrived.wait_for(lock, timeout, [&] { return mPackets.size() >= count; });
}

void Recorder::clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mPackets.clear();
}

void Recorder::setObserver(std::function<void(const RecordedPacket&)> observer) {
  std::lock_guard<std::mutex> lock(mMutex);
  mObserver = std::move(observer);
}

}  // namespace testcluster
