// The cluster-wide log of received packets that nodes append to and tests
// read and wait on (ClusterEngine::recorder).
// Thread-safety: thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "testcluster/RecordedPacket.h"

namespace testcluster {

class Recorder {
 public:
  // A new connection id, unique in the cluster, from 1.
  uint64_t newConnection();
  // Stamps the packet's sequence, stores it, wakes waiters, calls the observer.
  void record(RecordedPacket packet);

  std::vector<RecordedPacket> received() const;
  bool waitFor(size_t count, std::chrono::milliseconds timeout) const;
  void clear();
  void setObserver(std::function<void(const RecordedPacket&)> observer);

 private:
  mutable std::mutex mMutex;
  mutable std::condition_variable mArrived;
  std::vector<RecordedPacket> mPackets;
  uint64_t mLastConnection = 0;
  std::function<void(const RecordedPacket&)> mObserver;
};

}  // namespace testcluster
