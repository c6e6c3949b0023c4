// A XAM application's main road, timed through the VIM's entry points as the
// stand-in XAM library hands them out, on the embedded cluster in process
// with its store in a fresh directory (or in memory): a
// 256 MiB XStream written to an XSet and read back, in application pieces
// of the benchmark's argument, next to a plain MD5 of the same bytes (the
// client digests what it sends and what a sequential read brings back, so
// the digest alone bounds both); small XSets committed in memory and on a
// directory, by one thread and by eight, beside the floor of their syncs
// (SmallOperations.h); every field of
// an XSet of 100, 1000 and 10000 fields read; a field asked for, deleted and
// made again, and moved to the other clip and back in XSets of 100 and 4000
// fields; and the peak memory of writing a 5 GiB XStream.
//
// Counters: vs_plain_md5 is the benchmark's speed as a fraction of a plain
// MD5 of the stream timed between its transfers, under the same load, and
// plain_md5_MiB_per_second that MD5's own speed; peak_MiB_above_start is the
// process's peak resident size while the 5 GiB are written, above its size
// when the write began; the small XSets' rate and their cluster traffic per
// XSet (SmallOperations.h).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EmbeddedTraffic.h"
#include "PairedSeconds.h"
#include "ProcessMemory.h"
#include "Rates.h"
#include "SmallOperations.h"
#include "XamVim.h"
#include "kq_md5.h"

namespace {

const int64_t kStreamSize = int64_t(256) << 20;
const int64_t kHugeStreamSize = int64_t(5) << 30;
const int kSmallXSets = 1000;
// The stored fields of the XSets whose every field is read, and the prefix
// of their names.
const int kManyFieldsCounts[] = {100, 1000, 10000};
const char kManyFieldsPrefix[] = "app.field.";
// The XSets whose fields are asked for, deleted and made again, and moved
// to the other clip and back; kChangedFields of their fields, spread evenly,
// are changed each iteration.
const int kFieldChangeCounts[] = {100, 4000};
const int kChangedFields = 100;
const size_t kNameSize = 512;
const size_t kMimeTypeSize = 512;
const double kMiB = 1 << 20;

// What applications write and read at a time: a small buffer, a usual one,
// and one of several MiB.
const int64_t kPieceSmall = 64 << 10;
const int64_t kPieceUsual = 1 << 20;
const int64_t kPieceLarge = 16 << 20;

const char kStoreVariable[] = "QDN_CLUSTER_STORE";
const char kStoreInMemory[] = ":memory:";
const char kClusterNameVariable[] = "QDN_CLUSTER_NAME";
const char kProfilesVariable[] = "QDN_CLUSTER_PROFILES";
const char kProfile[] = "bench";
const char kSecret[] = "XamB3nchSecret";
const char kStreamType[] = "application/octet-stream";
const char kStreamField[] = "bench.stream";
const char kReadOnlyMode[] = "readonly";
const int64_t kEndOfStream = -1;
const size_t kXuidSize = 80;

// As blob_bench: freed blocks stay in the heap for the next ones, and
// blocks up to kLargestHeapBlock come from the heap, so that what is
// measured is the transfer, not the system's cost of mapping fresh pages
// for every buffer (very high on some virtual machines).
const int kLargestHeapBlock = 32 << 20;
const int kKeepFreedMemory = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  return 0;
}();

const std::vector<char>& streamBytes() {
  static const std::vector<char> bytes = [] {
    std::vector<char> b(static_cast<size_t>(kStreamSize));
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 2654435761u >> 13);
    return b;
  }();
  return bytes;
}

void plainMD5() {
  const std::vector<char>& bytes = streamBytes();
  KQMD5_CTX* context = KQMD5CreateContext();
  KQMD5Update(context, bytes.data(), bytes.size());
  char text[KQMD5_TEXT_SIZE];
  KQMD5Complete(context, 'x', text, sizeof text);
  KQMD5DeleteContext(context);
  benchmark::DoNotOptimize(text);
}

using PairedDigest = PairedSeconds<plainMD5>;

// The bytes moved, and the transfers' speed against the plain MD5's.
void reportPaired(benchmark::State& state, const PairedDigest& paired) {
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(kStreamSize);
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(kStreamSize));
  if (paired.transfers > 0 && paired.digests > 0) {
    state.counters["vs_plain_md5"] = paired.digests / paired.transfers;
    state.counters["plain_md5_MiB_per_second"] = bytes / kMiB / paired.digests;
  }
}

// Where an embedded cluster keeps what it is sent.
enum class BenchStore {
  kDirectory,  // on disk, so that the process holds only what the client holds
  kMemory,     // in the process, so that the cluster's disk syncs are not timed
};

// An embedded cluster of a name of its own that keeps its store in memory
// or in a fresh directory under the temporary directory (removed with the
// object or, for a store of many small objects, when the program ends,
// SmallOperations.h; the cluster stays registered, unused), and an XSystem of the VIM
// connected to it with a profile, closed with the object. The environment
// names the cluster, its store and its profile while the object lives.
class BenchXSystem {
public:
  explicit BenchXSystem(BenchStore store = BenchStore::kDirectory,
                        StoreRemoval removal = StoreRemoval::kWithTheStore)
      : mRemoval(removal) {
    XamLoadFailure failure;
    const XamVim* loaded = xamDefaultVim(&failure);
    if (loaded == nullptr) throw std::runtime_error("cannot load the VIM: " + failure.message);
    vim = &loaded->entries();
    if (store == BenchStore::kDirectory) {
      mRoot = freshTemporaryDirectory("xam_bench_store");
    }
    static int sClusters = 0;
    const std::string name = "xam-bench-" + std::to_string(getpid()) + "-" + std::to_string(++sClusters);
    setenv(kStoreVariable, mRoot.empty() ? kStoreInMemory : mRoot.c_str(), 1);
    setenv(kClusterNameVariable, name.c_str(), 1);
    setenv(kProfilesVariable, (std::string(kProfile) + ":" + kSecret).c_str(), 1);
    const std::string connection = name + "?name=" + kProfile + "&secret=" + kSecret;
    int status = vim->VIM_CreateXSystem(&xsystem);
    if (status == 0) status = vim->VIM_XSystem_Connect(xsystem, connection.c_str());
    if (status != 0) {
      release();
      throw std::runtime_error("cannot connect an XSystem: status " + std::to_string(status));
    }
  }
  ~BenchXSystem() { release(); }
  BenchXSystem(const BenchXSystem&) = delete;
  BenchXSystem& operator=(const BenchXSystem&) = delete;

  const XamVimTable* vim = nullptr;
  int64_t xsystem = 0;

private:
  void release() {
    if (xsystem != 0) vim->VIM_XSystem_Close(xsystem);
    xsystem = 0;
    unsetenv(kStoreVariable);
    unsetenv(kClusterNameVariable);
    unsetenv(kProfilesVariable);
    if (!mRoot.empty()) removeStoreDirectory(mRoot, mRemoval);
  }

  const StoreRemoval mRemoval;
  std::string mRoot;  // empty for a store in memory
};

// False, with the benchmark skipped and the call named, unless status is 0.
bool succeeded(benchmark::State& state, int status, const char* call) {
  if (status == 0) return true;
  state.SkipWithError((std::string(call) + " answered " + std::to_string(status)).c_str());
  return false;
}

// Writes `total` bytes of the stream's bytes (over again from the start
// after kStreamSize) to the writer in pieces of `piece`; false when a write
// fails or falls short.
bool writeStream(benchmark::State& state, const XamVimTable& vim, int64_t writer, int64_t total, int64_t piece) {
  const std::vector<char>& bytes = streamBytes();
  for (int64_t written = 0; written < total;) {
    const int64_t offset = written % kStreamSize;
    const int64_t length = std::min({piece, total - written, kStreamSize - offset});
    int64_t count = 0;
    if (!succeeded(state, vim.VIM_XStream_Write(writer, bytes.data() + offset, length, &count), "VIM_XStream_Write")) {
      return false;
    }
    if (count != length) {
      state.SkipWithError("a write fell short");
      return false;
    }
    written += count;
  }
  return true;
}

// A new XSet with an XStream field of `total` bytes written in pieces of
// `piece`, the stream closed; the XSet stays open for the caller, 0 when a
// call failed.
int64_t xsetWithStream(benchmark::State& state, const BenchXSystem& session, int64_t total, int64_t piece) {
  const XamVimTable& vim = *session.vim;
  int64_t xset = 0;
  if (!succeeded(state, vim.VIM_XSystem_CreateXSet(session.xsystem, "unrestricted", &xset), "CreateXSet")) return 0;
  int64_t writer = 0;
  if (succeeded(state, vim.VIM_XSet_CreateXStream(xset, kStreamField, 1, kStreamType, &writer), "CreateXStream")) {
    const bool written = writeStream(state, vim, writer, total, piece);
    const int closed = vim.VIM_XStream_Close(writer);
    if (written && succeeded(state, closed, "VIM_XStream_Close")) return xset;
  }
  vim.VIM_XSet_Close(xset);
  return 0;
}

// A 256 MiB transfer's runs: one for each size of application piece, the
// argument.
void inPieces(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  for (int64_t piece : {kPieceSmall, kPieceUsual, kPieceLarge}) benchmark->Arg(piece);
}

void BM_PlainMD5(benchmark::State& state) {
  streamBytes();  // made before the timing
  for (auto _ : state) {
    plainMD5();
  }
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(kStreamSize));
}
BENCHMARK(BM_PlainMD5)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each iteration a new XSet whose new XStream field receives the 256 MiB in
// pieces of the argument, closed again; the XSet is then closed without a
// commit, untimed. The first write is untimed.
void BM_XStreamWrite(benchmark::State& state) {
  const int64_t piece = state.range(0);
  BenchXSystem session;
  const int64_t first = xsetWithStream(state, session, kStreamSize, piece);
  if (first == 0) return;
  session.vim->VIM_XSet_Close(first);
  PairedDigest paired;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t xset = xsetWithStream(state, session, kStreamSize, piece);
    if (xset == 0) break;
    paired.add(state, start);
    state.PauseTiming();
    session.vim->VIM_XSet_Close(xset);
    state.ResumeTiming();
  }
  reportPaired(state, paired);
}
BENCHMARK(BM_XStreamWrite)->Apply(inPieces);

// The 256 MiB XStream of a committed XSet opened "readonly" by its XUID:
// each iteration opens the stream, reads it to its end in pieces of the
// argument and closes it. The first read is untimed.
void BM_XStreamRead(benchmark::State& state) {
  const int64_t piece = state.range(0);
  BenchXSystem session;
  const XamVimTable& vim = *session.vim;
  const int64_t written = xsetWithStream(state, session, kStreamSize, kPieceUsual);
  if (written == 0) return;
  char xuid[kXuidSize] = {};
  const int committed = vim.VIM_XSet_Commit(written, xuid);
  vim.VIM_XSet_Close(written);
  if (!succeeded(state, committed, "VIM_XSet_Commit")) return;
  int64_t xset = 0;
  if (!succeeded(state, vim.VIM_XSystem_OpenXSet(session.xsystem, xuid, kReadOnlyMode, &xset), "OpenXSet")) return;

  std::vector<char> buffer(static_cast<size_t>(piece));
  // The stream read whole; false, with the benchmark skipped, when a call
  // failed or the bytes read are not the stream's size.
  const auto readWhole = [&] {
    int64_t reader = 0;
    if (!succeeded(state, vim.VIM_XSet_OpenXStream(xset, kStreamField, kReadOnlyMode, &reader), "OpenXStream")) {
      return false;
    }
    int64_t total = 0;
    int64_t count = 0;
    int status = 0;
    while (status == 0 && count != kEndOfStream) {
      status = vim.VIM_XStream_Read(reader, buffer.data(), piece, &count);
      if (count > 0) total += count;
    }
    const int closed = vim.VIM_XStream_Close(reader);
    if (!succeeded(state, status, "VIM_XStream_Read") || !succeeded(state, closed, "VIM_XStream_Close")) {
      return false;
    }
    if (total != kStreamSize) {
      state.SkipWithError("the stream read back is not the size written");
      return false;
    }
    return true;
  };

  PairedDigest paired;
  if (readWhole()) {
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      if (!readWhole()) break;
      paired.add(state, start);
    }
  }
  vim.VIM_XSet_Close(xset);
  reportPaired(state, paired);
}
BENCHMARK(BM_XStreamRead)->Apply(inPieces);

// One small XSet: made with a binding int and string and a nonbinding
// string, committed and closed; false, with the benchmark skipped, when a
// call fails.
bool commitSmallXSet(benchmark::State& state, const BenchXSystem& session, int n) {
  const XamVimTable& vim = *session.vim;
  int64_t xset = 0;
  if (!succeeded(state, vim.VIM_XSystem_CreateXSet(session.xsystem, "unrestricted", &xset), "CreateXSet")) {
    return false;
  }
  const std::string text = "small xset " + std::to_string(n);
  char xuid[kXuidSize] = {};
  const bool done = succeeded(state, vim.VIM_XSet_CreateInt(xset, "app.number", 1, n), "CreateInt") &&
                    succeeded(state, vim.VIM_XSet_CreateString(xset, "app.name", 1, text.c_str()), "CreateString") &&
                    succeeded(state, vim.VIM_XSet_CreateString(xset, "app.note", 0, "nonbinding"), "CreateString") &&
                    succeeded(state, vim.VIM_XSet_Commit(xset, xuid), "VIM_XSet_Commit");
  const int closed = vim.VIM_XSet_Close(xset);
  return done && succeeded(state, closed, "VIM_XSet_Close");
}

// Small XSets committed by each of the benchmark's threads through one
// XSystem, the first one untimed. Counters: XSets committed per second of
// all threads together, and the cluster's traffic per XSet
// (SmallOperations.h). The first thread connects the XSystem before its loop
// begins, and the others read it only in theirs.
void measureSmallXSets(benchmark::State& state, const BenchXSystem* const& session, int xsetsPerIteration) {
  // A failure skips the benchmark: the loop then runs no iteration.
  measureSmallOperations(state, "xsets_per_second", xsetsPerIteration,
                         [&state, &session](int n) { return commitSmallXSet(state, *session, n); });
}

// kSmallXSets XSets to a cluster that keeps them in memory.
void BM_SmallXSetCommits(benchmark::State& state) {
  const BenchXSystem session(BenchStore::kMemory);
  const BenchXSystem* const sessionOf = &session;
  measureSmallXSets(state, sessionOf, kSmallXSets);
}
BENCHMARK(BM_SmallXSetCommits)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Fewer: each waits for the disk.
const int kSmallXSetsOnDisk = 200;

// To a cluster that keeps them in a directory; the threads share one XSystem.
void BM_SmallXSetCommitsDirectory(benchmark::State& state) {
  static std::unique_ptr<BenchXSystem> session;
  static const BenchXSystem* shared = nullptr;
  if (state.thread_index() == 0) {
    session.reset(new BenchXSystem(BenchStore::kDirectory, StoreRemoval::kWhenTheProgramEnds));
    shared = session.get();
  }
  measureSmallXSets(state, shared, kSmallXSetsOnDisk / state.threads());
  if (state.thread_index() == 0) {
    shared = nullptr;
    session.reset();
  }
}
BENCHMARK(BM_SmallXSetCommitsDirectory)->Apply(oneAndEightThreads);

// The syncs one small XSet needs at least, beside the rows above: its
// commit stores its nonbinding clip, then its binding clip, which names the
// other, each acknowledged only once stored, so two clips' floors in turn.
const int kClipsOfASmallXSet = 2;
void BM_SmallXSetSyncFloor(benchmark::State& state) {
  measureSyncFloor(state, kSmallXSetsOnDisk, kEmbeddedClipObjects, kClipsOfASmallXSet);
}
BENCHMARK(BM_SmallXSetSyncFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// An XSet of state.range(0) string fields, committed and closed (untimed);
// then, timed, opened read-only as an application reads it whole: its field
// iterator over the fields' prefix, and each field's type and value. To a
// cluster that keeps it in memory. Counter: fields read per second.
void BM_ReadEveryField(benchmark::State& state) {
  BenchXSystem session(BenchStore::kMemory);
  const XamVimTable& vim = *session.vim;
  const int64_t count = state.range(0);
  char xuid[kXuidSize] = {};
  {
    int64_t xset = 0;
    if (!succeeded(state, vim.VIM_XSystem_CreateXSet(session.xsystem, "unrestricted", &xset), "CreateXSet")) return;
    bool made = true;
    for (int64_t n = 0; n < count && made; ++n) {
      const std::string name = kManyFieldsPrefix + std::to_string(n);
      made = succeeded(state, vim.VIM_XSet_CreateString(xset, name.c_str(), 1, name.c_str()), "CreateString");
    }
    made = made && succeeded(state, vim.VIM_XSet_Commit(xset, xuid), "VIM_XSet_Commit");
    const int closed = vim.VIM_XSet_Close(xset);
    if (!made || !succeeded(state, closed, "VIM_XSet_Close")) return;
  }
  const auto readAll = [&] {
    int64_t xset = 0;
    if (!succeeded(state, vim.VIM_XSystem_OpenXSet(session.xsystem, xuid, kReadOnlyMode, &xset), "OpenXSet")) {
      return false;
    }
    int64_t iterator = 0;
    int64_t read = 0;
    bool done = succeeded(state, vim.VIM_XSet_OpenFieldIterator(xset, kManyFieldsPrefix, &iterator), "OpenIterator");
    unsigned char more = done ? 1 : 0;
    while (done && more != 0) {
      done = succeeded(state, vim.VIM_XIterator_HasNext(iterator, &more), "VIM_XIterator_HasNext");
      if (!done || more == 0) break;
      char name[kNameSize] = {};
      char type[kMimeTypeSize] = {};
      char value[kNameSize] = {};
      done = succeeded(state, vim.VIM_XIterator_Next(iterator, name), "VIM_XIterator_Next") &&
             succeeded(state, vim.VIM_XSet_GetFieldType(xset, name, type), "VIM_XSet_GetFieldType") &&
             succeeded(state, vim.VIM_XSet_GetString(xset, name, value), "VIM_XSet_GetString");
      read += done ? 1 : 0;
    }
    if (iterator != 0) done = succeeded(state, vim.VIM_XIterator_Close(iterator), "VIM_XIterator_Close") && done;
    done = succeeded(state, vim.VIM_XSet_Close(xset), "VIM_XSet_Close") && done;
    if (done && read != count) {
      state.SkipWithError("the iterator did not list every field");
      return false;
    }
    return done;
  };
  for (auto _ : state) {
    if (!readAll()) break;
  }
  reportRate(state, "fields_per_second", static_cast<double>(state.iterations()) * static_cast<double>(count));
}
BENCHMARK(BM_ReadEveryField)->Apply([](benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
  for (int count : kManyFieldsCounts) benchmark->Arg(count);
});

// What BM_FieldChangeAmongMany does to each field it picks.
enum FieldChange : int64_t {
  kAskContains = 0,   // VIM_XSet_ContainsField
  kDeleteCreate = 1,  // VIM_XSet_DeleteField, then VIM_XSet_CreateString again
  kMoveAndBack = 2,   // VIM_XSet_SetFieldAsNonbinding, then VIM_XSet_SetFieldAsBinding
};
const char* const kFieldChangeLabels[] = {"contains", "delete+create", "move+back"};

// One change (kFieldChangeLabels) to a field of a new XSet of state.range(1)
// binding string fields (made untimed), to kChangedFields fields spread over
// it, each left as it was found. The operations cost the same whatever the
// number of fields. To a cluster that keeps it in memory. Counters:
// operations (entry-point calls) and their rate.
void BM_FieldChangeAmongMany(benchmark::State& state) {
  BenchXSystem session(BenchStore::kMemory);
  const XamVimTable& vim = *session.vim;
  const int64_t change = state.range(0);
  const int64_t count = state.range(1);
  state.SetLabel(kFieldChangeLabels[change]);
  int64_t xset = 0;
  if (!succeeded(state, vim.VIM_XSystem_CreateXSet(session.xsystem, "unrestricted", &xset), "CreateXSet")) return;
  std::vector<std::string> changed;
  bool made = true;
  for (int64_t n = 0; n < count && made; ++n) {
    const std::string name = kManyFieldsPrefix + std::to_string(n);
    made = succeeded(state, vim.VIM_XSet_CreateString(xset, name.c_str(), 1, name.c_str()), "CreateString");
    if (n % (count / kChangedFields) == 0) changed.push_back(name);
  }
  const auto changeOne = [&](const std::string& name) {
    const char* field = name.c_str();
    if (change == kAskContains) {
      unsigned char contained = 0;
      if (!succeeded(state, vim.VIM_XSet_ContainsField(xset, field, &contained), "ContainsField")) return 0;
      if (contained == 0) state.SkipWithError("a field was not contained");
      return contained != 0 ? 1 : 0;
    }
    if (change == kDeleteCreate) {
      return succeeded(state, vim.VIM_XSet_DeleteField(xset, field), "DeleteField") &&
                     succeeded(state, vim.VIM_XSet_CreateString(xset, field, 1, field), "CreateString")
                 ? 2
                 : 0;
    }
    return succeeded(state, vim.VIM_XSet_SetFieldAsNonbinding(xset, field), "SetFieldAsNonbinding") &&
                   succeeded(state, vim.VIM_XSet_SetFieldAsBinding(xset, field), "SetFieldAsBinding")
               ? 2
               : 0;
  };
  int64_t operations = 0;
  for (auto _ : state) {
    if (!made) break;
    for (const std::string& name : changed) {
      const int calls = changeOne(name);
      if (calls == 0) {
        made = false;
        break;
      }
      operations += calls;
    }
  }
  vim.VIM_XSet_Close(xset);
  reportRate(state, "operations_per_second", static_cast<double>(operations));
}
BENCHMARK(BM_FieldChangeAmongMany)->Apply([](benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int64_t change : {kAskContains, kDeleteCreate, kMoveAndBack}) {
    for (int count : kFieldChangeCounts) benchmark->Args({change, count});
  }
});

// 5 GiB written to a new XStream field in pieces of kPieceUsual, taken in
// turn from the 256 MiB of the stream's bytes (made before the start); the
// cluster keeps them on disk. Streaming holds a few buffers, never the
// stream: the counter is the peak resident size above the size at the start.
void BM_HugeXStreamPeakMemory(benchmark::State& state) {
  streamBytes();
  BenchXSystem session;
  double peakAbove = 0;
  for (auto _ : state) {
    resetPeakResident();
    const long start = statusKiB("VmRSS");
    const int64_t xset = xsetWithStream(state, session, kHugeStreamSize, kPieceUsual);
    const long peak = statusKiB("VmHWM");
    if (xset == 0) break;
    peakAbove = std::max(peakAbove, static_cast<double>(peak - start) / 1024);
    state.PauseTiming();
    session.vim->VIM_XSet_Close(xset);
    state.ResumeTiming();
  }
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(kHugeStreamSize));
  state.counters["peak_MiB_above_start"] = peakAbove;
}
BENCHMARK(BM_HugeXStreamPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
