/*
 * Routes each filesystem call of the store through an optional process-wide table of hooks, so a
 * test can replace fsync, fdatasync, rename, mkdir, open, opendir or the index-file sync. When no
 * table is set, or the table's entry is empty, the system call runs. Each sync is counted before
 * the hook is chosen, whether a hook is installed or not.
 */
#include "testcluster/StoreSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "testcluster/TrafficCounts.h"

namespace testcluster {

namespace {

std::atomic<const StoreSystemHooks*> sHooks{nullptr};

}  // namespace

// Returns the previous table so that a caller can put it back. Only the pointer is stored, so the
// table must outlive its installation.
const StoreSystemHooks* setStoreSystemHooks(const StoreSystemHooks* hooks) { return sHooks.exchange(hooks); }

int storeFsync(int fd) {
  countSync();
  const StoreSystemHooks* hooks = sHooks.load();
  return hooks != nullptr && hooks->fsync ? hooks->fsync(fd) : ::fsync(fd);
}

int storeFdatasync(int fd) {
  countSync();
  const StoreSystemHooks* hooks = sHooks.load();
  return hooks != nullptr && hooks->fdatasync ? hooks->fdatasync(fd) : ::fdatasync(fd);
}

int storeRename(const char* from, const char* to) {
  const StoreSystemHooks* hooks = sHooks.load();
  return hooks != nullptr && hooks->rename ? hooks->rename(from, to) : std::rename(from, to);
}

int storeMkdir(const char* path, mode_t mode) {
  const StoreSystemHooks* hooks = sHooks.load();
  return hooks != nullptr && hooks->mkdir ? hooks->mkdir(path, mode) : ::mkdir(path, mode);
}

int storeOpen(const char* path, int flags) {
  const StoreSystemHooks* hooks = sHooks.load();
  return hooks != nullptr && hooks->open ? hooks->open(path, flags) : ::open(path, flags);
}

DIR* storeOpendir(const char* path) {
  const StoreSystemHooks* hooks = sHooks.load();
  return hooks != nullptr && hooks->opendir ? hooks->opendir(path) : ::opendir(path);
}

int storeSyncIndexFile(const char* path, const std::function<int()>& sync) {
  countSync();
  const StoreSystemHooks* hooks = sHooks.load();
  // With no hook, the caller's sync function runs directly. A hook gets that function and the
  // path, and decides whether to call it.
  return hooks != nullptr && hooks->syncIndexFile ? hooks->syncIndexFile(path, sync) : sync();
}

}  // namespace testcluster
