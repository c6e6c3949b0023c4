// Write and read of a 256 MiB blob through the blob transactions of one
// cluster, and through a tag of a clip of a pool, to the test cluster over
// loopback TCP and to the embedded cluster in process, next to a plain MD5
// of the same bytes in the same run. The client's digest is the bound: the
// cluster digests on its own threads. The embedded cluster also keeps its
// store in a directory (a fresh one under the temporary directory per
// benchmark, removed after it), as an application's default store; those
// benchmarks report their speed as a fraction of a plain MD5 of the blob
// timed between its transfers (vs_plain_md5). Small clips, one embedded
// 1 KiB tag each, are written over loopback, to the embedded cluster in
// memory, and on a directory store by one thread and by eight, each with
// the cluster's traffic per clip, beside the floor of their syncs
// (SmallOperations.h). kq_testcluster itself, started as a user starts it,
// takes 100,000 small clips and a burst of 501 stalled connections, and its
// threads and memory are counted.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "PairedSeconds.h"
#include "ChildProgram.h"
#include "CountingStream.h"
#include "KQAddress.h"
#include "KQBlobGuid.h"
#include "KQClipContext.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQMD5_Router.h"
#include "KQClip.h"
#include "KQObjectGuid.h"
#include "KQPool.h"
#include "KQPoolQuery.h"
#include "KQQueryResult.h"
#include "KQStreams.h"
#include "KQStringBuffer.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "ProcessMemory.h"
#include "Rates.h"
#include "EmbeddedTraffic.h"
#include "SmallOperations.h"
#include "QdnRouter.h"
#include "QueryCursors.h"
#include "QueryExpression.h"
#include "KQClipGuid.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Recorder.h"
#include "testcluster/TestCluster.h"
#include "testcluster/TrafficCounts.h"
#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

namespace {

const size_t kBlobSize = size_t(256) << 20;
// Where embedded clusters keep their stores, and its value for memory.
const char kStoreVariable[] = "QDN_CLUSTER_STORE";
const char kStoreInMemory[] = ":memory:";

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
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(kBlobSize));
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

void plainMD5() {
  const std::vector<char>& bytes = blob();
  char text[KQObjectGuid::kMaxIDLength + 1];
  void* context = KQMD5_Router::createContext();
  KQMD5_Router::update(context, bytes.data(), static_cast<unsigned int>(bytes.size()), false);
  KQMD5_Router::complete(context, 'x', text, sizeof text, false);
  KQMD5_Router::deleteContext(context, false);
  benchmark::DoNotOptimize(text);
}

void BM_PlainMD5(benchmark::State& state) {
  blob();  // made before the timing: the first benchmark would otherwise count its making
  for (auto _ : state) {
    plainMD5();
  }
  countBytes(state);
}
BENCHMARK(BM_PlainMD5)->Unit(benchmark::kMillisecond)->Iterations(3);

// The transfers of a benchmark, each paired with a plain MD5 of the blob.
using TimedSeconds = PairedSeconds<plainMD5>;

// Each write goes to an empty store, the first one untimed: the memory the
// cluster keeps a blob in is then mapped already, and what is measured is
// the transfer, not the system's cost of mapping fresh pages. `forget`, when
// given, drops what the cluster recorded of the write before (16 384
// records a write), so that the records of the next one take the same memory.
void measureWrites(benchmark::State& state, Target& target, const std::function<void()>& forget = {},
                   TimedSeconds* timed = nullptr) {
  target.purge(target.write());
  if (forget) forget();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string id = target.write();
    if (timed != nullptr) timed->add(state, start);
    state.PauseTiming();
    target.purge(id);
    if (forget) forget();
    state.ResumeTiming();
  }
  countBytes(state);
}

// Reads of a blob written before, the first one untimed.
void measureReads(benchmark::State& state, Target& target, TimedSeconds* timed = nullptr) {
  const std::string id = target.write();
  target.read(id);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    target.read(id);
    if (timed != nullptr) timed->add(state, start);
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

// ---- Through a tag: the blob data of a tag of a new clip of a pool ----

// A new tag of the clip holding `size` bytes from `data` as its data,
// written with the options; the caller closes it.
KQTag* newTagWithBytes(KQClip* clip, const char* name, const char* data, size_t size, long options) {
  KQTag* top = clip->GetTopTag();
  KQTag* tag = KQTag::Create(top, name, nullptr, -1, 0, nullptr, 0);
  top->Close(1, 1);
  KQBasicGenericStream* source =
      KQStreams::createMemStream(const_cast<char*>(data), static_cast<KQLong>(size), KQMemStream::eInput, 0);
  source->init();
  tag->BlobWrite(*source, options, -1, -1, 0);
  source->close();
  return tag;
}

// The same with the first `size` bytes of the blob as its data.
KQTag* newTagWithData(KQClip* clip, const char* name, size_t size, long options) {
  return newTagWithBytes(clip, name, blob().data(), size, options);
}

// A pool on a cluster and the clip and tag its last write went to.
class TagTarget {
public:
  explicit TagTarget(const std::string& connection) {
    KQStringBuffer text(connection.c_str());
    mPool = KQPool::Open(&text, 0);
  }
  ~TagTarget() {
    closeClip();
    mPool->Close(0);
  }
  TagTarget(const TagTarget&) = delete;
  TagTarget& operator=(const TagTarget&) = delete;

  // The blob as the data of a tag of a new clip.
  void write() {
    closeClip();
    mClip = KQClip::Create(mPool, nullptr);
    mTag = newTagWithData(mClip, "bench", kBlobSize, 0);
  }
  // Removes what the last write stored, so that the next one goes to an
  // empty store.
  void purge() { mTag->BlobPurge(); }
  void read() {
    KQBasicGenericStream* sink = KQStreams::createCustomStream(nullptr, discard, nullptr, nullptr, nullptr, nullptr);
    sink->init();
    mTag->BlobRead(*sink, 0);
    sink->close();
  }

private:
  void closeClip() {
    if (mTag != nullptr) mTag->Close(1, 1);
    if (mClip != nullptr) mClip->Close(0);
    mTag = nullptr;
    mClip = nullptr;
  }

  KQPool* mPool = nullptr;
  KQClip* mClip = nullptr;
  KQTag* mTag = nullptr;
};

// As measureWrites: each write to an empty store, the first one untimed.
void measureTagWrites(benchmark::State& state, TagTarget& target, TimedSeconds* timed = nullptr) {
  target.write();
  target.purge();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    target.write();
    if (timed != nullptr) timed->add(state, start);
    state.PauseTiming();
    target.purge();
    state.ResumeTiming();
  }
  countBytes(state);
}

void measureTagReads(benchmark::State& state, TagTarget& target, TimedSeconds* timed = nullptr) {
  target.write();
  target.read();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    target.read();
    if (timed != nullptr) timed->add(state, start);
  }
  countBytes(state);
}

void BM_TagWriteLoopback(benchmark::State& state) {
  testcluster::TestCluster testCluster;
  TagTarget target(testCluster.node(0).address());
  measureTagWrites(state, target);
}
BENCHMARK(BM_TagWriteLoopback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TagReadLoopback(benchmark::State& state) {
  testcluster::TestCluster testCluster;
  TagTarget target(testCluster.node(0).address());
  measureTagReads(state, target);
}
BENCHMARK(BM_TagReadLoopback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The embedded cluster's connection text.
const char kEmbeddedPool[] = "qdn";

void BM_TagWriteEmbedded(benchmark::State& state) {
  TagTarget target(kEmbeddedPool);
  measureTagWrites(state, target);
}
BENCHMARK(BM_TagWriteEmbedded)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TagReadEmbedded(benchmark::State& state) {
  TagTarget target(kEmbeddedPool);
  measureTagReads(state, target);
}
BENCHMARK(BM_TagReadEmbedded)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- The embedded cluster on a directory store ----

// The counter vs_plain_md5: the benchmark's bytes per second as a fraction
// of a plain MD5's (1 is as fast as the digest alone), the plain MD5s timed
// between its transfers, in the same run.
void reportAgainstPlainMD5(benchmark::State& state, const TimedSeconds& timed) {
  state.counters["vs_plain_md5"] = timed.digests / timed.transfers;
  countBytes(state);
}

// An embedded cluster of a name of its own that keeps its store in a fresh
// directory under the temporary directory, removed with the object or, for
// a store of many small objects, when the program ends (SmallOperations.h;
// the cluster stays registered, unused). While the object lives,
// QDN_CLUSTER_NAME names its cluster, so that a pool opens it by name.
class DirectoryStoreCluster {
public:
  explicit DirectoryStoreCluster(StoreRemoval removal = StoreRemoval::kWithTheStore) : mRemoval(removal) {
    mRoot = freshTemporaryDirectory("blob_bench_store");
    static int sClusters = 0;
    mName = "directory-" + std::to_string(getpid()) + "-" + std::to_string(++sClusters);
    setenv("QDN_CLUSTER_NAME", mName.c_str(), 1);
    setenv("QDN_CLUSTER_STORE", mRoot.c_str(), 1);
    char out[kQdnAddressBufferSize] = {};
    const int started = QdnRouter::Qdn_Init(mName.c_str(), out, 0);
    unsetenv("QDN_CLUSTER_STORE");
    if (started != 0) throw std::runtime_error("cannot start a cluster on " + mRoot);
    mAddress = out;
  }
  ~DirectoryStoreCluster() {
    unsetenv("QDN_CLUSTER_NAME");
    removeStoreDirectory(mRoot, mRemoval);
  }
  DirectoryStoreCluster(const DirectoryStoreCluster&) = delete;
  DirectoryStoreCluster& operator=(const DirectoryStoreCluster&) = delete;

  // The cluster's address, for a cluster of the transactions.
  const std::string& address() const { return mAddress; }
  // The connection text that opens a pool on it.
  const std::string& name() const { return mName; }
  // The directory its store is kept in, as QDN_CLUSTER_STORE names it.
  const std::string& root() const { return mRoot; }

private:
  const StoreRemoval mRemoval;
  std::string mRoot;
  std::string mName;
  std::string mAddress;
};

void BM_WriteEmbeddedDirectory(benchmark::State& state) {
  DirectoryStoreCluster store;
  Target target(store.address().c_str());
  TimedSeconds timed;
  measureWrites(state, target, {}, &timed);
  reportAgainstPlainMD5(state, timed);
}
BENCHMARK(BM_WriteEmbeddedDirectory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadEmbeddedDirectory(benchmark::State& state) {
  DirectoryStoreCluster store;
  Target target(store.address().c_str());
  TimedSeconds timed;
  measureReads(state, target, &timed);
  reportAgainstPlainMD5(state, timed);
}
BENCHMARK(BM_ReadEmbeddedDirectory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TagWriteEmbeddedDirectory(benchmark::State& state) {
  DirectoryStoreCluster store;
  TimedSeconds timed;
  {
    TagTarget target(store.name());
    measureTagWrites(state, target, &timed);
  }
  reportAgainstPlainMD5(state, timed);
}
BENCHMARK(BM_TagWriteEmbeddedDirectory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TagReadEmbeddedDirectory(benchmark::State& state) {
  DirectoryStoreCluster store;
  TimedSeconds timed;
  {
    TagTarget target(store.name());
    measureTagReads(state, target, &timed);
  }
  reportAgainstPlainMD5(state, timed);
}
BENCHMARK(BM_TagReadEmbeddedDirectory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- Writers at once ----

const size_t kWriterBlobSize = size_t(64) << 20;

// 64 MiB under a tag of a new clip of the pool.
void writeWriterClip(KQPool* pool) {
  KQClip* clip = KQClip::Create(pool, nullptr);
  newTagWithData(clip, "writer", kWriterBlobSize, 0)->Close(1, 1);
  clip->Close(0);
}

// The pool the writers share, on the embedded cluster, after one untimed
// write; open for the rest of the process.
KQPool* sharedEmbeddedPool() {
  static KQPool* pool = [] {
    KQStringBuffer text(kEmbeddedPool);
    KQPool* opened = KQPool::Open(&text, 0);
    writeWriterClip(opened);
    return opened;
  }();
  return pool;
}

// Each thread writes 64 MiB under a tag of a clip of its own, all in one
// pool on the embedded cluster; the bytes per second are those of all the
// threads together. Each byte is digested twice (client and cluster), so
// the total keeps growing up to half the machine's cores unless something
// serialises the writers.
void BM_WritersEmbedded(benchmark::State& state) {
  KQPool* pool = sharedEmbeddedPool();
  for (auto _ : state) {
    writeWriterClip(pool);
  }
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(kWriterBlobSize));
}
BENCHMARK(BM_WritersEmbedded)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8);

// ---- Many small clips ----

const int kSmallClips = 1000;
const size_t kSmallBlobSize = 1024;

// A new clip whose one tag holds the first kSmallBlobSize bytes of the blob
// embedded in its descriptor, or with tagOptions 0 as a blob of its own,
// written; its id.
KQClipGuid writeSmallClip(KQPool* pool, long tagOptions = KQTag::kOptionEmbedData) {
  KQClip* clip = KQClip::Create(pool, nullptr);
  newTagWithData(clip, "small", kSmallBlobSize, tagOptions)->Close(1, 1);
  KQClipGuid id = clip->Write(pool, 0);
  clip->Close(0);
  return id;
}

void readSmallClip(KQPool* pool, KQClipGuid& id) {
  KQClip* clip = KQClip::Open(pool, id, KQClip::kTreeMode);
  KQTag* tag = clip->FetchNext();
  KQBasicGenericStream* sink = KQStreams::createCustomStream(nullptr, discard, nullptr, nullptr, nullptr, nullptr);
  sink->init();
  tag->BlobRead(*sink, 0);
  sink->close();
  tag->Close(1, 1);
  clip->Close(0);
}

// kSmallClips clips, each with one small embedded blob, written and then
// read back, on the test cluster over loopback. Counters: clips written and
// read per second, and what the cluster received per clip written: its
// requests (data packets apart) and its descriptor exports, and the
// connections they came on; and the traffic of the writes per clip
// (SmallOperations.h).
void BM_SmallClipsLoopback(benchmark::State& state) {
  testcluster::TestCluster testCluster;
  KQStringBuffer connection(testCluster.node(0).address().c_str());
  KQPool* pool = KQPool::Open(&connection, 0);
  std::vector<KQClipGuid> ids(kSmallClips);
  double requests = 0;
  double exports = 0;
  std::set<uint64_t> connections;
  testcluster::TrafficCounts writes;
  for (auto _ : state) {
    state.PauseTiming();
    testCluster.engine().recorder().clear();
    const testcluster::TrafficCounts start = testcluster::trafficCounts();
    state.ResumeTiming();
    for (KQClipGuid& id : ids) id = writeSmallClip(pool);
    state.PauseTiming();
    const testcluster::TrafficCounts used = testcluster::trafficCounts() - start;
    writes.requests += used.requests;
    writes.connections += used.connections;
    writes.threads += used.threads;
    writes.syncs += used.syncs;
    for (const testcluster::RecordedPacket& packet : testCluster.received()) {
      const bool zad = packet.messageId() == testcluster::kMsgZad;
      const int opcode = zad ? packet.packet.getInt(testcluster::kFieldZadOpcode, -1) : -1;
      if (zad && opcode == -1) continue;  // an export's data
      ++requests;
      if (opcode == testcluster::kZadExport) ++exports;
      connections.insert(packet.connection);
    }
    state.ResumeTiming();
    for (KQClipGuid& id : ids) readSmallClip(pool, id);
  }
  pool->Close(0);
  const double clips = static_cast<double>(state.iterations()) * kSmallClips;
  reportRate(state, "clips_per_second", clips);
  state.counters["requests_per_clip"] = requests / clips;
  state.counters["exports_per_clip"] = exports / clips;
  state.counters["connections"] = static_cast<double>(connections.size());
  reportTrafficPerOperation(state, writes, clips);
}
BENCHMARK(BM_SmallClipsLoopback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Small clips written (created and written, as writeSmallClip) on the
// embedded cluster, by each of the benchmark's threads into one pool, the
// first one untimed. Counters: clips per second of all threads together, and
// the cluster's traffic per clip (SmallOperations.h). The first thread opens
// the pool before its loop begins, and the others read it only in theirs.
void measureSmallClipWrites(benchmark::State& state, KQPool* const& pool, int clipsPerIteration,
                            long tagOptions = KQTag::kOptionEmbedData) {
  measureSmallOperations(state, "clips_per_second", clipsPerIteration, [&pool, tagOptions](int) {
    writeSmallClip(pool, tagOptions);
    return true;
  });
}

void BM_SmallClipsEmbedded(benchmark::State& state) {
  KQStringBuffer connection(kEmbeddedPool);
  KQPool* pool = KQPool::Open(&connection, 0);
  measureSmallClipWrites(state, pool, kSmallClips);
  pool->Close(0);
}
BENCHMARK(BM_SmallClipsEmbedded)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Fewer: each waits for the disk.
const int kSmallClipsOnDisk = 200;

// The threads share one pool on one directory store, made by the first.
void measureSmallClipWritesOnDisk(benchmark::State& state, long tagOptions) {
  static std::unique_ptr<DirectoryStoreCluster> store;
  static KQPool* pool = nullptr;
  if (state.thread_index() == 0) {
    store.reset(new DirectoryStoreCluster(StoreRemoval::kWhenTheProgramEnds));
    KQStringBuffer connection(store->name().c_str());
    pool = KQPool::Open(&connection, 0);
  }
  measureSmallClipWrites(state, pool, kSmallClipsOnDisk / state.threads(), tagOptions);
  if (state.thread_index() == 0) {
    pool->Close(0);
    store.reset();
  }
}

void BM_SmallClipsEmbeddedDirectory(benchmark::State& state) {
  measureSmallClipWritesOnDisk(state, KQTag::kOptionEmbedData);
}
BENCHMARK(BM_SmallClipsEmbeddedDirectory)->Apply(oneAndEightThreads);

// The syncs one small clip needs at least, beside the rows above: its
// descriptor, the one object.
void BM_SmallClipSyncFloor(benchmark::State& state) {
  measureSyncFloor(state, kSmallClipsOnDisk, kEmbeddedClipObjects);
}
BENCHMARK(BM_SmallClipSyncFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same clips with their small tag in a blob of its own.
void BM_SmallBlobClipsEmbeddedDirectory(benchmark::State& state) { measureSmallClipWritesOnDisk(state, 0); }
BENCHMARK(BM_SmallBlobClipsEmbeddedDirectory)->Apply(oneAndEightThreads);

// Their floor: the blob, acknowledged before the descriptor is sent, then
// the descriptor, two objects in turn.
void BM_SmallBlobClipSyncFloor(benchmark::State& state) {
  measureSyncFloor(state, kSmallClipsOnDisk, kBlobClipObjects);
}
BENCHMARK(BM_SmallBlobClipSyncFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- Peak memory while writing 5 GiB ----

const KQLong kHugeBlobSize = KQLong(5) << 30;

// 5 GiB from a counting custom stream (no memory of its own) written under a
// tag to an embedded cluster that keeps its store in a directory, so that
// what the process holds is the client's. The counter is the peak resident
// size above the size at the start of the write: streaming keeps it to a
// few segments' buffers, never the blob.
void BM_HugeWritePeakMemory(benchmark::State& state) {
  const std::filesystem::path store =
      std::filesystem::temp_directory_path() / ("blob_bench_store." + std::to_string(getpid()));
  setenv(kStoreVariable, store.c_str(), 1);
  const std::string name = "huge-" + std::to_string(getpid());
  setenv("QDN_CLUSTER_NAME", name.c_str(), 1);
  KQStringBuffer connection(name.c_str());
  KQPool* pool = KQPool::Open(&connection, 0);
  setenv(kStoreVariable, kStoreInMemory, 1);
  double peakAbove = 0;
  for (auto _ : state) {
    KQClip* clip = KQClip::Create(pool, nullptr);
    KQTag* top = clip->GetTopTag();
    KQTag* tag = KQTag::Create(top, "huge", nullptr, -1, 0, nullptr, 0);
    top->Close(1, 1);
    testsupport::CountingSource source;
    source.length = kHugeBlobSize;
    KQBasicGenericStream* counting = testsupport::openCountingStream(&source);
    resetPeakResident();
    const long start = statusKiB("VmRSS");
    tag->BlobWrite(*counting, 0, -1, -1, 0);
    const long peak = statusKiB("VmHWM");
    peakAbove = std::max(peakAbove, static_cast<double>(peak - start) / 1024);
    counting->close();
    state.PauseTiming();
    tag->BlobPurge();
    tag->Close(1, 1);
    clip->Close(0);
    state.ResumeTiming();
  }
  pool->Close(0);
  std::filesystem::remove_all(store);
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(kHugeBlobSize));
  state.counters["peak_MiB_above_start"] = peakAbove;
}
BENCHMARK(BM_HugeWritePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- kq_testcluster over a long run ----

// How often the program's threads are looked at while they change.
const int kProgramLookMillis = 2;

// kq_testcluster started as a user starts it, one cluster of one node; its
// threads and resident memory as Linux reports them.
class RunningTestCluster {
public:
  explicit RunningTestCluster(std::vector<std::string> arguments)
      : mProgram(KQ_TESTCLUSTER_PROGRAM, std::move(arguments)), mAddress(mProgram.lineAfter("connection string: ")) {
    if (mAddress.empty()) throw std::runtime_error("kq_testcluster did not start: " + mProgram.output());
  }

  // "127.0.0.1:port"
  const std::string& address() const { return mAddress; }
  long threads() const { return statusNumber(std::to_string(mProgram.pid()), "Threads"); }
  double residentMiB() const { return statusNumber(std::to_string(mProgram.pid()), "VmRSS") / 1024.0; }
  // Waits, looking every kProgramLookMillis, until the program has at most
  // `most` threads, at most `limit`.
  void waitForThreadsAtMost(long most, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (threads() > most && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kProgramLookMillis));
    }
  }

private:
  testsupport::ChildProgram mProgram;
  std::string mAddress;
};

// The program's counters: its threads and resident MiB at the start and end
// of what is measured.
void reportProgram(benchmark::State& state, const char* when, const RunningTestCluster& program) {
  state.counters[std::string("threads_") + when] = static_cast<double>(program.threads());
  state.counters[std::string("rss_MiB_") + when] = program.residentMiB();
}

// A fresh directory for the program's store: on a file system in memory
// where there is one, so that its syncs do not set the pace of a long run.
std::string programStoreDirectory() {
  std::string pattern = "/dev/shm/blob_bench_program.XXXXXX";
  if (std::filesystem::is_directory("/dev/shm") && mkdtemp(&pattern[0]) != nullptr) return pattern;
  return freshTemporaryDirectory("blob_bench_program");
}

const int kProgramOperations = 100000;
// Written before the first reading: the store's files and caches, the
// client's connections and the program's workers are made by then.
const int kProgramWarmUp = 2000;

// kProgramOperations small clips written (writeSmallClip) to kq_testcluster
// with a directory store, by one client over loopback. Counters: the
// operations, their rate, and the program's threads and resident memory
// after the warm-up (start) and after the operations (end), with the bytes
// it kept per operation: flat when it keeps nothing per operation but its
// store's files.
void BM_TestClusterProgramSmallClips(benchmark::State& state) {
  const std::string store = programStoreDirectory();
  double operations = 0;
  {
    RunningTestCluster program({"--store", store});
    KQStringBuffer connection(program.address().c_str());
    KQPool* pool = KQPool::Open(&connection, 0);
    for (int i = 0; i < kProgramWarmUp; ++i) writeSmallClip(pool);
    reportProgram(state, "start", program);
    const double startMiB = program.residentMiB();
    for (auto _ : state) {
      for (int i = 0; i < kProgramOperations; ++i) writeSmallClip(pool);
      operations += kProgramOperations;
    }
    reportProgram(state, "end", program);
    state.counters["kept_bytes_per_op"] = (program.residentMiB() - startMiB) * (1 << 20) / operations;
    pool->Close(0);
  }
  std::filesystem::remove_all(store);
  reportRate(state, "clips_per_second", operations);
}
BENCHMARK(BM_TestClusterProgramSmallClips)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

const int kBurstConnections = 501;
// The program's read time-out in the run whose client keeps its
// connections open.
const char kBurstReadTimeoutSeconds[] = "5";
// Longer than the program's worker idle limit (10 s) and read time-out
// together: reached only when workers stay.
constexpr std::chrono::seconds kBurstSettleLimit{30};

// A burst of kBurstConnections connections to kq_testcluster (in memory),
// each sending half an exists request and then nothing, all open at once;
// then closed by the client (argument 0), or left open for the program's
// read time-out of 5 s to close (argument 1). Counters: the program's
// threads and resident memory at the start, with the burst open (burst),
// and once its threads are back to the start or kBurstSettleLimit passed
// (end). Time is not what it measures.
void BM_TestClusterProgramBurst(benchmark::State& state) {
  const bool clientCloses = state.range(0) == 0;
  std::vector<std::string> arguments;
  if (!clientCloses) arguments = {"--read-timeout", kBurstReadTimeoutSeconds};
  RunningTestCluster program(arguments);
  const std::string address = program.address();
  const std::string host = address.substr(0, address.find(':'));
  const uint16_t port = static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
  const std::string request =
      testcluster::WirePacket{testcluster::intField(testcluster::kFieldMessageId, testcluster::kMsgZad),
                              testcluster::textField(testcluster::kFieldTransactionId, "bench/1/BURST"),
                              testcluster::intField(testcluster::kFieldZadOpcode, testcluster::kZadExists)}
          .framed();
  const std::string half = request.substr(0, request.size() / 2);
  reportProgram(state, "start", program);
  const long startThreads = program.threads();
  for (auto _ : state) {
    std::vector<int> sockets;
    for (int i = 0; i < kBurstConnections; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      inet_pton(AF_INET, host.c_str(), &to.sin_addr);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
          ::send(fd, half.data(), half.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(half.size())) {
        if (fd >= 0) ::close(fd);
        state.SkipWithError("cannot open the burst's connections");
        break;
      }
      sockets.push_back(fd);
    }
    // Every connection holds a worker: the most threads seen until they all
    // do, or until the read time-out has begun to end them.
    const auto deadline = std::chrono::steady_clock::now() + kBurstSettleLimit;
    long mostThreads = 0;
    double mostMiB = 0;
    for (long threads = program.threads(); threads < startThreads + kBurstConnections && threads >= mostThreads &&
                                           std::chrono::steady_clock::now() < deadline;
         threads = program.threads()) {
      mostThreads = threads;
      mostMiB = std::max(mostMiB, program.residentMiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(kProgramLookMillis));
    }
    state.counters["threads_burst"] = static_cast<double>(std::max(mostThreads, program.threads()));
    state.counters["rss_MiB_burst"] = std::max(mostMiB, program.residentMiB());
    if (clientCloses) {
      for (int fd : sockets) ::close(fd);
    }
    program.waitForThreadsAtMost(startThreads, kBurstSettleLimit);
    reportProgram(state, "end", program);
    if (!clientCloses) {
      for (int fd : sockets) ::close(fd);
    }
  }
  state.counters["connections"] = kBurstConnections;
}
BENCHMARK(BM_TestClusterProgramBurst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- An archive of many clips ----

// Clips in the archive rows' stores, and the writers that fill them.
const int kArchiveFillers = 8;
// Opens measured, each a program run; clips re-written per iteration.
const int kArchiveOpens = 5;
const int kArchiveRewrites = 50;
// How long a query's fetch waits for a result (ms), and the code of a result
// that carries a clip.
const int kArchiveFetchTimeout = 60000;
const int kClipResult = 0;

// The rows of an archive: the same row on stores of 1,000, 16,000 and
// 100,000 clips, whose costs per item are to stay flat.
void archiveSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1000)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

// A small clip of the archive: one tag whose kSmallBlobSize bytes of data,
// embedded or linked as the options say, no other clip of the program has,
// so that a lookup of its data finds at most this clip; the caller closes
// the clip. The tag too, or, given `tag`, the tag is left open there.
KQClip* newArchiveClip(KQPool* pool, long tagOptions, KQTag** tag = nullptr) {
  static std::atomic<uint64_t> sClips{0};
  std::vector<char> data(blob().begin(), blob().begin() + kSmallBlobSize);
  // Of one width: a shorter number followed by the blob's next byte would
  // read as a longer one.
  char number[48];
  const int length =
      std::snprintf(number, sizeof number, "archive clip %020llu", static_cast<unsigned long long>(++sClips));
  std::copy(number, number + length, data.begin());
  KQClip* clip = KQClip::Create(pool, nullptr);
  KQTag* made = newTagWithBytes(clip, "small", data.data(), data.size(), tagOptions);
  if (tag != nullptr) {
    *tag = made;
  } else {
    made->Close(1, 1);
  }
  return clip;
}

// A directory store filled with small clips of data of their own
// (newArchiveClip, embedded) by kArchiveFillers threads, kept for the rest
// of the program, with a pool open on it: the store of the archive rows of
// that many clips. The rows share it; those that add clips run last.
struct ArchiveStore {
  std::unique_ptr<DirectoryStoreCluster> cluster;
  KQPool* pool = nullptr;
  std::vector<KQClipGuid> clips;
};

// Writes the clip and closes it; its id.
KQClipGuid writeAndClose(KQPool* pool, KQClip* clip) {
  KQClipGuid id = clip->Write(pool, 0);
  clip->Close(0);
  return id;
}

ArchiveStore& archiveOf(int clips) {
  static std::map<int, ArchiveStore> stores;
  ArchiveStore& store = stores[clips];
  if (store.pool != nullptr) return store;
  store.cluster.reset(new DirectoryStoreCluster(StoreRemoval::kWhenTheProgramEnds));
  KQStringBuffer connection(store.cluster->name().c_str());
  store.pool = KQPool::Open(&connection, 0);
  store.clips.resize(static_cast<size_t>(clips));
  std::vector<std::thread> fillers;
  for (int f = 0; f < kArchiveFillers; ++f) {
    fillers.emplace_back([&store, clips, f] {
      for (int i = f; i < clips; i += kArchiveFillers) {
        KQClip* clip = newArchiveClip(store.pool, KQTag::kOptionEmbedData);
        store.clips[static_cast<size_t>(i)] = writeAndClose(store.pool, clip);
      }
    });
  }
  for (std::thread& filler : fillers) filler.join();
  return store;
}

// Runs read_clip as a user would, on the store of the archive, reading one
// of its clips into /dev/null; its peak resident memory in KiB. A child
// forked from this process counts this process's pages as its own until it
// runs the program, and the peak the system keeps of the child (ru_maxrss)
// would be this process's: the program's own (VmHWM) is read as it stops
// on its way out, traced for that stop alone. Throws when it fails.
long readClipProgramPeakKiB(const ArchiveStore& store, const KQClipGuid& clip) {
  const std::string id = clip.toString();
  const pid_t child = ::fork();
  if (child == 0) {
    setenv("QDN_CLUSTER_NAME", store.cluster->name().c_str(), 1);
    setenv(kStoreVariable, store.cluster->root().c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execl(KQ_READ_CLIP_PROGRAM, KQ_READ_CLIP_PROGRAM, id.c_str(), "/dev/null", store.cluster->name().c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::runtime_error failed("read_clip failed on the archive of " + std::to_string(store.clips.size()) +
                                  " clips");
  int status = 0;
  // Stopped as it runs the program.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) throw failed;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT);
  ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
  long peakKiB = -1;
  while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    const bool exiting = status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8));
    if (exiting) peakKiB = statusNumber(std::to_string(child), "VmHWM");
    // A signal that stopped it is its own to take.
    const long pass = exiting ? 0 : WSTOPSIG(status);
    ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(pass));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || peakKiB < 0) throw failed;
  return peakKiB;
}

// A program that opens a pool on the archive's store and reads one clip, as
// every short program does: the store's open is most of it. Counters: the
// opens per second, and the program's peak resident memory, the largest of
// its runs.
void BM_ArchiveOpenAndFirstRead(benchmark::State& state) {
  ArchiveStore& store = archiveOf(static_cast<int>(state.range(0)));
  long peakKiB = 0;
  size_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < kArchiveOpens; ++i) {
      peakKiB = std::max(peakKiB, readClipProgramPeakKiB(store, store.clips[next++ % store.clips.size()]));
    }
  }
  reportRate(state, "opens_per_second", static_cast<double>(state.iterations()) * kArchiveOpens);
  state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024;
}
BENCHMARK(BM_ArchiveOpenAndFirstRead)->Apply(archiveSizes);

// A query of every clip of the archive, fetched to its end. Counters: the
// results per second. A query that ends before every clip fails the row.
void BM_ArchiveQueryEveryClip(benchmark::State& state) {
  ArchiveStore& store = archiveOf(static_cast<int>(state.range(0)));
  double results = 0;
  for (auto _ : state) {
    QueryExpression expression(0, -1, QueryExpression::kExistingClips);
    KQPoolQuery* query = KQPoolQuery::Open(store.pool, &expression);
    size_t found = 0;
    int code = kClipResult;
    while (code != querycursors::kEnd && code != querycursors::kAbort && code != querycursors::kNoResult) {
      std::unique_ptr<KQQueryResult> result(query->FetchResult(kArchiveFetchTimeout));
      code = result->GetResultCode();
      if (code == kClipResult) ++found;
    }
    query->Close(1);
    if (code != querycursors::kEnd || found < store.clips.size()) {
      state.SkipWithError("the query ended before every clip");
      return;
    }
    results += static_cast<double>(found);
  }
  reportRate(state, "results_per_second", results);
}
BENCHMARK(BM_ArchiveQueryEveryClip)->Apply(archiveSizes);

// Clips of the archive opened, given a small tag more and written again, as
// an application updates what it stored: the cluster looks up the data the
// clip embedded before, which one live clip of the store embeds, the clip
// itself. Counters: the re-writes per second.
void BM_ArchiveRewriteOpenedClip(benchmark::State& state) {
  ArchiveStore& store = archiveOf(static_cast<int>(state.range(0)));
  size_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < kArchiveRewrites; ++i) {
      KQClip* clip = KQClip::Open(store.pool, store.clips[next++ % store.clips.size()], KQClip::kTreeMode);
      newTagWithData(clip, "more", kSmallBlobSize, KQTag::kOptionEmbedData)->Close(1, 1);
      clip->Write(store.pool, 0);
      clip->Close(0);
    }
  }
  reportRate(state, "rewrites_per_second", static_cast<double>(state.iterations()) * kArchiveRewrites);
}
BENCHMARK(BM_ArchiveRewriteOpenedClip)->Apply(archiveSizes);

// A clip opened, then deleted, then given a tag more and written again: the
// data it embedded is embedded by no live clip, and the cluster refuses the
// write, the most its lookup of that data can cost. Untimed: the clip's
// first write, its open and its delete. Counters: the refused re-writes per
// second. A re-write that is not refused fails the row.
void BM_ArchiveRewriteRefused(benchmark::State& state) {
  ArchiveStore& store = archiveOf(static_cast<int>(state.range(0)));
  KQStringBuffer reason("bench");
  for (auto _ : state) {
    for (int i = 0; i < kArchiveRewrites; ++i) {
      state.PauseTiming();
      KQClipGuid id = writeAndClose(store.pool, newArchiveClip(store.pool, KQTag::kOptionEmbedData));
      KQClip* clip = KQClip::Open(store.pool, id, KQClip::kTreeMode);
      KQClip::Delete(store.pool, id, reason, 0);
      newTagWithData(clip, "more", kSmallBlobSize, KQTag::kOptionEmbedData)->Close(1, 1);
      state.ResumeTiming();
      bool refused = false;
      try {
        clip->Write(store.pool, 0);
      } catch (const KQException&) {
        refused = true;
      }
      clip->Close(0);
      if (!refused) {
        state.SkipWithError("a re-write naming data no live clip embeds was taken");
        return;
      }
    }
  }
  reportRate(state, "refusals_per_second", static_cast<double>(state.iterations()) * kArchiveRewrites);
}
BENCHMARK(BM_ArchiveRewriteRefused)->Apply(archiveSizes);

// The blob a new clip of the archive links, purged: the cluster looks up
// the live clips that link it (this one, not retained). Untimed: the clip's
// write. Counters: the purges per second.
void BM_ArchiveBlobPurge(benchmark::State& state) {
  ArchiveStore& store = archiveOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (int i = 0; i < kArchiveRewrites; ++i) {
      state.PauseTiming();
      KQTag* tag = nullptr;
      KQClip* clip = newArchiveClip(store.pool, 0, &tag);
      clip->Write(store.pool, 0);
      state.ResumeTiming();
      tag->BlobPurge();
      tag->Close(1, 1);
      clip->Close(0);
    }
  }
  reportRate(state, "purges_per_second", static_cast<double>(state.iterations()) * kArchiveRewrites);
}
BENCHMARK(BM_ArchiveBlobPurge)->Apply(archiveSizes);

}  // namespace

// The embedded clusters keep their stores in memory unless a benchmark
// names a directory: never in the user's data directory.
int main(int argc, char** argv) {
  setenv(kStoreVariable, kStoreInMemory, 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
