// What a small operation costs, beside its rate: the cluster's traffic per
// operation (requests, new connections, new threads and syncs, as the test
// cluster's copy serving it counts them: testcluster/TrafficCounts.h), and
// the floor a small operation on a directory store cannot go below: the
// syncs it needs at least, for each clip it stores its objects (each a small
// file written and synced, then its directory synced, since each object is
// acknowledged on its own) and one commit of a database in write-ahead-log
// mode with full sync, measured in the same run under the same temporary
// directory.
#ifndef SMALLOPERATIONS_H
#define SMALLOPERATIONS_H

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "EmbeddedTraffic.h"
#include "Rates.h"
#include "testcluster/TrafficCounts.h"

// A fresh directory under the temporary directory, its name beginning with
// prefix; the caller removes it.
inline std::string freshTemporaryDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot make a directory for " + prefix);
  return pattern;
}

// Has `directory` removed when the program ends rather than now, for a
// store of many small objects. On a file system that keeps no journal (ext4
// without one) the inode allocator passes over every inode freed in the last
// seconds, or in the last minutes while their blocks wait to be written
// back, so each file made after many were removed costs a scan past all of
// them: a row run after another row's store of small objects was removed
// would measure that removal too. The removal at the end is synced, which
// leaves the freed inodes to the allocator after seconds instead of minutes
// for the program run next. A store of a few large objects frees few inodes
// and is removed at once, for its space.
inline void removeWhenTheProgramEnds(const std::string& directory) {
  struct Removals {
    std::mutex mutex;
    std::vector<std::string> directories;
    ~Removals() {
      for (const std::string& each : directories) std::filesystem::remove_all(each);
      const int fd = ::open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return;
      ::syncfs(fd);
      ::close(fd);
    }
  };
  static Removals removals;
  std::lock_guard<std::mutex> lock(removals.mutex);
  removals.directories.push_back(directory);
}

// When a benchmark's store directory is removed.
enum class StoreRemoval { kWithTheStore, kWhenTheProgramEnds };

inline void removeStoreDirectory(const std::string& directory, StoreRemoval when) {
  if (when == StoreRemoval::kWhenTheProgramEnds) {
    removeWhenTheProgramEnds(directory);
  } else {
    std::filesystem::remove_all(directory);
  }
}

// The traffic between two readings, per operation, as counters.
inline void reportTrafficPerOperation(benchmark::State& state, const testcluster::TrafficCounts& used,
                                      double operations) {
  if (operations <= 0) return;
  state.counters["requests_per_op"] = static_cast<double>(used.requests) / operations;
  state.counters["new_connections_per_op"] = static_cast<double>(used.connections) / operations;
  state.counters["new_threads_per_op"] = static_cast<double>(used.threads) / operations;
  state.counters["syncs_per_op"] = static_cast<double>(used.syncs) / operations;
}

// Runs a small operation on the embedded cluster perIteration times an
// iteration on each of the benchmark's threads, the first thread once more,
// untimed, before its loop. operation(n) returns false when it failed (and
// skipped the benchmark), which ends the thread's loop. Counters: the rate of
// all threads together over the wall time under rateName, with its
// `operations` (Rates.h), and the cluster's traffic per operation as the
// first thread reads it.
template <class Operation>
void measureSmallOperations(benchmark::State& state, const char* rateName, int perIteration, Operation operation) {
  if (state.thread_index() == 0) operation(-1);
  testcluster::TrafficCounts start;
  if (state.thread_index() == 0) start = testsupport::embeddedTraffic();
  bool failed = false;
  for (auto _ : state) {
    for (int n = 0; n < perIteration && !failed; ++n) failed = !operation(n);
    if (failed) break;
  }
  const double operations = static_cast<double>(state.iterations()) * perIteration;
  reportRate(state, rateName, operations);
  // The traffic is the cluster's, of all threads together: every thread
  // runs as many operations as the first.
  if (state.thread_index() == 0) {
    reportTrafficPerOperation(state, testsupport::embeddedTraffic() - start, operations * state.threads());
  }
}

// The syncs of small clips and nothing else, in a fresh directory under the
// temporary directory (removed when the program ends).
class SyncFloor {
public:
  SyncFloor() : mRoot(freshTemporaryDirectory("bench_sync_floor")) {
    // Its syncs are counted as the cluster's database's are.
    const std::string path = mRoot + "/index.db";
    if (sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        testcluster::countingDatabaseLayer()) != SQLITE_OK ||
        sqlite3_exec(mDb,
                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                     "CREATE TABLE clips (address TEXT PRIMARY KEY, created INTEGER);",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(mDb, "INSERT INTO clips VALUES (?, ?)", -1, &mInsert, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("cannot make the floor's database: ") + sqlite3_errmsg(mDb));
    }
  }
  ~SyncFloor() {
    sqlite3_finalize(mInsert);
    sqlite3_close(mDb);
    removeWhenTheProgramEnds(mRoot);
  }
  SyncFloor(const SyncFloor&) = delete;
  SyncFloor& operator=(const SyncFloor&) = delete;

  // One clip of `objects` objects stored: each object (its blobs, then its
  // descriptor) written, synced and its directory synced before the next, as
  // each is acknowledged only once durable, then the clip's index commit.
  // Returns the syncs it asked for.
  int clip(int objects) {
    const std::string name = std::to_string(++mClips);
    for (int object = 0; object < objects; ++object) {
      writeSynced(mRoot + "/" + name + "." + std::to_string(object));
      const int directory = ::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const bool synced = directory >= 0 && ::fsync(directory) == 0;
      if (directory >= 0) ::close(directory);
      if (!synced) throw std::runtime_error("cannot sync " + mRoot);
    }
    const int syncs = 2 * objects;  // each object's file and its directory
    const uint64_t before = testcluster::trafficCounts().syncs;
    sqlite3_bind_text(mInsert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(mInsert, 2, static_cast<sqlite3_int64>(mClips));
    if (sqlite3_step(mInsert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(mDb));
    sqlite3_reset(mInsert);
    return syncs + static_cast<int>(testcluster::trafficCounts().syncs - before);
  }

private:
  // Bytes of each small object.
  static constexpr size_t kObjectSize = 1024;

  static void writeSynced(const std::string& path) {
    static const std::string bytes(kObjectSize, 'o');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool done =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!done) throw std::runtime_error("cannot write " + path);
  }

  std::string mRoot;
  sqlite3* mDb = nullptr;
  sqlite3_stmt* mInsert = nullptr;
  long mClips = 0;
};

// The objects of a clip whose one small tag is embedded in its descriptor,
// and of one whose tag is a blob of its own.
const int kEmbeddedClipObjects = 1;
const int kBlobClipObjects = 2;

// The floor's rate, with its syncs per operation, as a benchmark runs it.
// An operation stores `clipsInTurn` clips of `objectsPerClip` objects one
// after the other, each acknowledged only once it is stored, so it needs a
// clip's floor that many times.
inline void measureSyncFloor(benchmark::State& state, int operationsPerIteration, int objectsPerClip,
                             int clipsInTurn = 1) {
  SyncFloor floor;
  floor.clip(objectsPerClip);  // the first, untimed: the files and the log are made
  double syncs = 0;
  for (auto _ : state) {
    for (int i = 0; i < operationsPerIteration; ++i) {
      for (int clip = 0; clip < clipsInTurn; ++clip) syncs += floor.clip(objectsPerClip);
    }
  }
  const double operations = static_cast<double>(state.iterations()) * operationsPerIteration;
  reportRate(state, "ops_per_second", operations);
  state.counters["syncs_per_op"] = syncs / operations;
}

#endif
