#include "testcluster/BackgroundMd5.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "testcluster/Digest.h"
#include "testcluster/TrafficCounts.h"

namespace testcluster {

struct BackgroundMd5::Impl {
  // The digest's thread: batches in order until finish or stop.
  void digestBatches();
  // Queues `filling` (waiting for room) and starts a new one.
  void handOver();

  Md5 md5;  // the caller's until the thread starts, then the thread's until it ends
  std::string filling;  // the batch update fills; the caller's thread only
  std::thread worker;

  std::mutex mutex;  // guards every member below
  std::condition_variable changed;  // a batch queued or digested, finish, stop
  std::deque<std::string> queued;
  std::vector<std::string> spare;  // digested batches, for update to fill again
  bool finishing = false;          // nothing more comes: digest what is queued, then end
  bool stopping = false;           // end at once
  std::exception_ptr failure;      // what the digest threw; it digests nothing after
};

void BackgroundMd5::Impl::digestBatches() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return !queued.empty() || finishing || stopping; });
    if (stopping || queued.empty()) return;
    std::string batch = std::move(queued.front());
    queued.pop_front();
    lock.unlock();
    std::exception_ptr thrown;
    try {
      md5.update(batch);
    } catch (...) {
      thrown = std::current_exception();
    }
    batch.clear();
    lock.lock();
    spare.push_back(std::move(batch));
    changed.notify_all();
    if (thrown) {
      failure = thrown;
      return;
    }
  }
}

void BackgroundMd5::Impl::handOver() {
  if (!worker.joinable()) {
    worker = std::thread([this] { digestBatches(); });
    countThread();
  }
  std::unique_lock<std::mutex> lock(mutex);
  // A failed digest takes no more: finish reports it.
  changed.wait(lock, [this] { return queued.size() < kBatchesInFlight || failure; });
  if (!failure) queued.push_back(std::move(filling));
  filling.clear();
  if (!spare.empty()) {
    filling = std::move(spare.back());
    spare.pop_back();
  }
  changed.notify_all();
}

BackgroundMd5::BackgroundMd5() : mImpl(std::make_unique<Impl>()) {}

BackgroundMd5::~BackgroundMd5() {
  if (!mImpl->worker.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->stopping = true;
  }
  mImpl->changed.notify_all();
  mImpl->worker.join();
}

void BackgroundMd5::update(std::string_view data) {
  Impl& impl = *mImpl;
  while (!data.empty()) {
    if (impl.filling.capacity() < kBatchSize) impl.filling.reserve(kBatchSize);
    const size_t take = std::min(data.size(), kBatchSize - impl.filling.size());
    impl.filling.append(data.substr(0, take));
    data.remove_prefix(take);
    if (impl.filling.size() == kBatchSize) impl.handOver();
  }
}

std::string BackgroundMd5::finish() {
  Impl& impl = *mImpl;
  if (!impl.worker.joinable()) {
    impl.md5.update(impl.filling);
    return impl.md5.finish();
  }
  if (!impl.filling.empty()) impl.handOver();
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.finishing = true;
  }
  impl.changed.notify_all();
  impl.worker.join();
  if (impl.failure) std::rethrow_exception(impl.failure);
  return impl.md5.finish();
}

}  // namespace testcluster
