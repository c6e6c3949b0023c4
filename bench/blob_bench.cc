// Write and read of a 256 MiB blob through the blob transactions of one
// cluster, to the test cluster over loopback TCP and to the embedded cluster
// in process, next to a plain MD5 of the same bytes in the same run. The
// client's digest is the bound: the cluster digests on its own threads.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Cluster.h"
#include "KQAddress.h"
#include "KQBlobGuid.h"
#include "KQClipContext.h"
#include "KQClipGuid.h"
#include "KQMD5_Router.h"
#include "KQObjectGuid.h"
#include "KQStreams.h"
#include "KQTagContext.h"
#include "QdnRouter.h"
#include "testcluster/Recorder.h"
#include "testcluster/TestCluster.h"

namespace {

const size_t kBlobSize = size_t(256) << 20;

// The clusters of this process keep each blob in memory, and both sides
// make and drop buffers of a packet's size. Freed blocks stay in the heap for
// the next ones, and blocks up to kLargestHeapBlock come from the heap, not
// from a mapping of their own, so that what is measured is the transfer, not
// the system's cost of mapping fresh pages for every buffer (very high on
// some virtual machines).
const int kLargestHeapBlock = 32 << 20;
const int kKeepFreedMemory = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  return 0;
}();
// The client computes the address while it sends.
const long kClientComputes = 2;

std::vector<char>& blob() {
  static std::vector<char> bytes = [] {
    std::vector<char> b(kBlobSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 2654435761u >> 13);
    return b;
  }();
  return bytes;
}

void countBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlobSize));
}

// The clip context of a blob write keeps a reference to its clip; the
// cluster layer never uses it.
KQClip& noClip() {
  alignas(std::max_align_t) static unsigned char storage[64];
  return *reinterpret_cast<KQClip*>(storage);
}

// What a read delivers is taken and dropped.
long discard(KQStreamInfo* info) {
  info->mStreamPos += info->mTransferLen;
  return 0;
}

// A client cluster on one node, and the contexts of one clip and tag.
struct Target {
  explicit Target(const char* addressText) {
    KQAddress address;
    address.strcpy(addressText);
    cluster.reset(new Cluster(0));
    cluster->lock();
    cluster->addAccessNode(address, 0);
    cluster->unlock();
    KQStringBuffer host("bench");
    KQStringBuffer pool("pool");
    clip.reset(new KQClipContext(noClip(), host, 1, pool));
    tag.reset(new KQTagContext(nullptr, KQStringBuffer("bench/1/pool/1")));
  }

  std::string write() {
    KQBasicGenericStream* source =
        KQStreams::createMemStream(blob().data(), static_cast<KQLong>(kBlobSize), KQMemStream::eInput, 0);
    source->init();
    KQObjectGuid id;
    id.SetDummyID();
    cluster->writeBlob(source, nullptr, nullptr, static_cast<int>(kBlobSize), kClientComputes, id, 0, *clip, *tag,
                       nullptr, nullptr, nullptr, nullptr);
    source->close();
    return id.toString();
  }

  // Removes the blob from the cluster's store, so that the next write of it
  // is no replacement.
  void purge(const std::string& id) {
    KQClipGuid clipId;
    KQBlobGuid blobId(id.c_str());
    cluster->purgeBlob(clipId, blobId, nullptr, nullptr, 0, *tag);
  }

  void read(const std::string& id) {
    KQBasicGenericStream* sink = KQStreams::createCustomStream(nullptr, discard, nullptr, nullptr, nullptr, nullptr);
    sink->init();
    KQClipGuid clipId;
    KQBlobGuid blobId(id.c_str());
    cluster->readBlob(sink, clipId, blobId, 0, -1, static_cast<long>(kBlobSize), 0, *clip, *tag);
    sink->close();
  }

  std::unique_ptr<Cluster> cluster;
  std::unique_ptr<KQClipContext> clip;
  std::unique_ptr<KQTagContext> tag;
};

std::string embeddedAddress() {
  char out[kQdnAddressBufferSize] = {};
  QdnRouter::Qdn_Init("blob-bench", out, 0);
  return out;
}

void BM_PlainMD5(benchmark::State& state) {
  const std::vector<char>& bytes = blob();
  char text[KQObjectGuid::kMaxIDLength + 1];
  for (auto _ : state) {
    void* context = KQMD5_Router::createContext();
    KQMD5_Router::update(context, bytes.data(), static_cast<unsigned int>(bytes.size()), false);
    KQMD5_Router::complete(context, 'x', text, sizeof text, false);
    KQMD5_Router::deleteContext(context, false);
    benchmark::DoNotOptimize(text);
  }
  countBytes(state);
}
BENCHMARK(BM_PlainMD5)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each write goes to an empty store, the first one untimed: the memory the
// cluster keeps a blob in is then mapped already, and what is measured is
// the transfer, not the system's cost of mapping fresh pages. `forget`, when
// given, drops what the cluster recorded of the write before (16 384
// records a write), so that the records of the next one take the same memory.
void measureWrites(benchmark::State& state, Target& target, const std::function<void()>& forget = {}) {
  target.purge(target.write());
  if (forget) forget();
  for (auto _ : state) {
    const std::string id = target.write();
    state.PauseTiming();
    target.purge(id);
    if (forget) forget();
    state.ResumeTiming();
  }
  countBytes(state);
}

// Reads of a blob written before, the first one untimed.
void measureReads(benchmark::State& state, Target& target) {
  const std::string id = target.write();
  target.read(id);
  for (auto _ : state) {
    target.read(id);
  }
  countBytes(state);
}

void BM_WriteLoopback(benchmark::State& state) {
  testcluster::TestCluster testCluster;
  Target target(testCluster.node(0).address().c_str());
  measureWrites(state, target, [&] { testCluster.engine().recorder().clear(); });
}
BENCHMARK(BM_WriteLoopback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadLoopback(benchmark::State& state) {
  testcluster::TestCluster testCluster;
  Target target(testCluster.node(0).address().c_str());
  measureReads(state, target);
}
BENCHMARK(BM_ReadLoopback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WriteEmbedded(benchmark::State& state) {
  Target target(embeddedAddress().c_str());
  measureWrites(state, target);
}
BENCHMARK(BM_WriteEmbedded)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadEmbedded(benchmark::State& state) {
  Target target(embeddedAddress().c_str());
  measureReads(state, target);
}
BENCHMARK(BM_ReadEmbedded)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
