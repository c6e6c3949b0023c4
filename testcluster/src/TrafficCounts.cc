#include "testcluster/TrafficCounts.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "testcluster/StoreSystem.h"

namespace testcluster {

namespace {

std::atomic<uint64_t> sRequests{0};
std::atomic<uint64_t> sConnections{0};
std::atomic<uint64_t> sThreads{0};
std::atomic<uint64_t> sSyncs{0};
std::atomic<uint64_t> sIndexSteps{0};
std::atomic<uint64_t> sIndexReads{0};

// ---- the clip index's syncs and reads: a database system layer that
// passes every call to the default one and counts the syncs and the reads
// on the way ----

// Our file, with the default layer's file right behind it.
struct CountingFile {
  sqlite3_file base;
  sqlite3_file* real;
  const char* name;  // SQLite keeps it until the file is closed; null for a temporary file
};

sqlite3_vfs* sDefaultVfs = nullptr;
sqlite3_vfs sCountingVfs;
sqlite3_io_methods sCountingMethods;
// The counting layer's name once it is registered.
const char* sCountingVfsName = nullptr;
// Each copy of the test cluster in a process (a program's, an embedded
// cluster library's) registers a layer of its own under a name of its own,
// so that a database counts its syncs in the copy that opened it.
char sCountingVfsOwnName[64];

sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<CountingFile*>(file)->real; }

int countedSync(sqlite3_file* file, int flags) {
  const char* name = reinterpret_cast<CountingFile*>(file)->name;
  return storeSyncIndexFile(name == nullptr ? "" : name,
                            [file, flags] { return realOf(file)->pMethods->xSync(realOf(file), flags); });
}

int forwardClose(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int countedRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  ++sIndexReads;
  return realOf(f)->pMethods->xRead(realOf(f), b, n, o);
}
int forwardWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
}
int forwardTruncate(sqlite3_file* f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
int forwardFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int forwardLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int forwardUnlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int forwardCheckReservedLock(sqlite3_file* f, int* out) {
  return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int forwardFileControl(sqlite3_file* f, int op, void* arg) {
  return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int forwardSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int forwardDeviceCharacteristics(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
// The methods of a later version than the default layer's file has are
// refused as a file without them refuses them.
bool realHasVersion(sqlite3_file* f, int version) { return realOf(f)->pMethods->iVersion >= version; }
int forwardShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  if (!realHasVersion(f, 2)) return SQLITE_IOERR_SHMMAP;
  return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int forwardShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if (!realHasVersion(f, 2)) return SQLITE_IOERR_SHMLOCK;
  return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void forwardShmBarrier(sqlite3_file* f) {
  if (realHasVersion(f, 2)) realOf(f)->pMethods->xShmBarrier(realOf(f));
}
int forwardShmUnmap(sqlite3_file* f, int deleteFlag) {
  if (!realHasVersion(f, 2)) return SQLITE_OK;
  return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}
int forwardFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  if (!realHasVersion(f, 3)) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return realOf(f)->pMethods->xFetch(realOf(f), offset, amount, out);
}
int forwardUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  if (!realHasVersion(f, 3)) return SQLITE_OK;
  return realOf(f)->pMethods->xUnfetch(realOf(f), offset, page);
}

int countingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  CountingFile* counting = reinterpret_cast<CountingFile*>(file);
  counting->real = reinterpret_cast<sqlite3_file*>(counting + 1);
  counting->name = name;
  counting->base.pMethods = nullptr;
  const int rc = sDefaultVfs->xOpen(sDefaultVfs, name, counting->real, flags, outFlags);
  // A file the default layer did not open has no methods: SQLite then
  // calls none on it.
  if (counting->real->pMethods != nullptr) counting->base.pMethods = &sCountingMethods;
  return rc;
}

// Registered beside the default layer, never as the default: only the clip
// index opens its databases through it, and any other database of the
// process (an application's own, in the process that loads an embedded
// cluster) keeps the layer it would have had.
void installCountingVfs() {
  sDefaultVfs = sqlite3_vfs_find(nullptr);
  if (sDefaultVfs == nullptr) return;
  sCountingVfs = *sDefaultVfs;
  std::snprintf(sCountingVfsOwnName, sizeof sCountingVfsOwnName, "testcluster-counting-%p",
                static_cast<void*>(&sCountingVfs));
  sCountingVfs.zName = sCountingVfsOwnName;
  sCountingVfs.pNext = nullptr;
  sCountingVfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + sDefaultVfs->szOsFile;
  sCountingVfs.xOpen = countingOpen;
  // The default layer's methods, as SQLite's own unix layer has them (version 3).
  sCountingMethods = sqlite3_io_methods{3,
                                        forwardClose,
                                        countedRead,
                                        forwardWrite,
                                        forwardTruncate,
                                        countedSync,
                                        forwardFileSize,
                                        forwardLock,
                                        forwardUnlock,
                                        forwardCheckReservedLock,
                                        forwardFileControl,
                                        forwardSectorSize,
                                        forwardDeviceCharacteristics,
                                        forwardShmMap,
                                        forwardShmLock,
                                        forwardShmBarrier,
                                        forwardShmUnmap,
                                        forwardFetch,
                                        forwardUnfetch};
  if (sqlite3_vfs_register(&sCountingVfs, 0) == SQLITE_OK) sCountingVfsName = sCountingVfs.zName;
}

}  // namespace

TrafficCounts trafficCounts() {
  TrafficCounts counts;
  counts.requests = sRequests.load();
  counts.connections = sConnections.load();
  counts.threads = sThreads.load();
  counts.syncs = sSyncs.load();
  counts.indexSteps = sIndexSteps.load();
  counts.indexReads = sIndexReads.load();
  return counts;
}

TrafficCounts operator-(const TrafficCounts& later, const TrafficCounts& earlier) {
  TrafficCounts difference;
  difference.requests = later.requests - earlier.requests;
  difference.connections = later.connections - earlier.connections;
  difference.threads = later.threads - earlier.threads;
  difference.syncs = later.syncs - earlier.syncs;
  difference.indexSteps = later.indexSteps - earlier.indexSteps;
  difference.indexReads = later.indexReads - earlier.indexReads;
  return difference;
}

void countRequest() { ++sRequests; }
void countConnection() { ++sConnections; }
void countThread() { ++sThreads; }
void countSync() { ++sSyncs; }
void countIndexSteps(uint64_t steps) { sIndexSteps += steps; }

const char* countingDatabaseLayer() {
  static std::once_flag sInstalled;
  std::call_once(sInstalled, installCountingVfs);
  return sCountingVfsName;
}

}  // namespace testcluster
