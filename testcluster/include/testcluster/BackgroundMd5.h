// A running MD5 computed on a thread of its own, for the data of an export:
// the connection's thread, which receives, decodes and stores the data, then
// does not also wait for the digest. update copies the bytes into batches
// and hands each full batch over; finish digests the rest and waits for the
// thread. At most kBatchesInFlight batches wait for the digest: update waits
// while they are there, so an export holds a bounded amount of memory. A
// content that fits in one batch never starts the thread.
// Ownership: the object owns its thread; destroying it before finish stops
// the thread and drops what was not digested.
// Thread-safety: external synchronization required (one thread calls
// update and finish).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace testcluster {

class BackgroundMd5 {
public:
  // Bytes handed to the digest's thread at once.
  static constexpr size_t kBatchSize = 256 * 1024;
  // 4 MiB: the digest's thread, descheduled for a while on a busy machine,
  // does not stop the connection's thread at once (as a socket's buffers
  // let a sender go on).
  static constexpr size_t kBatchesInFlight = 16;

  BackgroundMd5();
  ~BackgroundMd5();
  BackgroundMd5(const BackgroundMd5&) = delete;
  BackgroundMd5& operator=(const BackgroundMd5&) = delete;

  void update(std::string_view data);
  // The raw digest of everything given to update; the object is spent
  // afterwards. Throws what the digest threw (std::runtime_error).
  std::string finish();

private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace testcluster
