// The cluster-wide log of received packets that nodes append to and tests
// read and wait on (ClusterEngine::recorder).
// Thread-safety: thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "testcluster/RecordedPacket.h"

namespace testcluster {

class Recorder {
public:
  // A new connection id, unique in the cluster, from 1.
  uint64_t newConnection();
  // Stores what the cap keeps of the packet (cappedCopy) with its sequence,
  // wakes waiters, calls the observer.
  void record(const RecordedPacket& packet);
  // Stores a client's close, wakes waiters, calls the close observer.
  void recordClose(RecordedClose close);

  std::vector<RecordedPacket> received() const;
  std::vector<RecordedClose> closes() const;
  bool waitFor(size_t count, std::chrono::milliseconds timeout) const;
  bool waitForCloses(size_t count, std::chrono::milliseconds timeout) const;
  // Forgets packets and closes.
  void clear();
  void setObserver(std::function<void(const RecordedPacket&)> observer);
  void setCloseObserver(std::function<void(const RecordedClose&)> observer);
  // From now on only counts packets and closes and keeps none of them (a
  // cluster that runs inside an application, where nobody reads them and
  // the log would grow for the life of the process); waits still see the
  // counts.
  void keepNone();
  // Longest byte-array value kept whole; from the next packet on.
  void setCap(size_t bytes);
  // The most raw bytes of the packet it keeps (cappedCopy): a transport need
  // not hand it more. With a byte-array value over the cap (an export's
  // data), no more than the cap.
  size_t rawKept(const WirePacket& packet) const;

private:
  mutable std::mutex mMutex;  // guards every member below
  mutable std::condition_variable mArrived;
  // A deque: a recorder takes thousands of packets a second (an export's
  // data), and a vector moved all it held at every growth.
  std::deque<RecordedPacket> mPackets;
  std::vector<RecordedClose> mCloses;
  // Packets and closes recorded since the last clear, kept or not.
  size_t mPacketCount = 0;
  size_t mCloseCount = 0;
  bool mKeep = true;
  uint64_t mLastConnection = 0;
  size_t mCap = kDefaultRecordCap;
  std::function<void(const RecordedPacket&)> mObserver;
  std::function<void(const RecordedClose&)> mCloseObserver;
};

}  // namespace testcluster
