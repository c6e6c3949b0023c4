// The system calls through which a directory store and its clip index make
// what they keep durable, and through which the store reads its objects and
// lists its directories: every sync, rename and directory made, every
// object opened to be read and every directory listed passes here, where
// the syncs are counted (TrafficCounts.h) and where a test can watch or
// replace each call. The test cluster keeps a seam of its own, as
// it shares no code with the client's OS layer.
// Thread-safety: the calls are thread-safe; a hook runs on the thread that
// makes the call. Install and remove hooks while no store is in use.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <functional>

namespace testcluster {

// Each hook replaces its call entirely: it receives the call's arguments
// and returns what the call would, setting errno on failure; a hook that
// wants the real behaviour makes the call itself. An empty one leaves its
// call alone.
struct StoreSystemHooks {
  std::function<int(int fd)> fsync;      // an object file before its rename, and a directory
  std::function<int(int fd)> fdatasync;  // an object file synced ahead while it is written
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* path, mode_t mode)> mkdir;
  std::function<int(const char* path, int flags)> open;  // an object opened to be read
  std::function<DIR*(const char* path)> opendir;         // a directory opened to be listed
  // A sync of a file of the clip index's database, named by its path:
  // `sync` makes it and returns the database's result code, which the hook
  // returns.
  std::function<int(const char* path, const std::function<int()>& sync)> syncIndexFile;
};

// Installs `hooks` (null: none), which the caller keeps alive and unchanged
// until it installs others; returns those it replaces.
const StoreSystemHooks* setStoreSystemHooks(const StoreSystemHooks* hooks);

// The calls, for the store and the index.
int storeFsync(int fd);
int storeFdatasync(int fd);
int storeRename(const char* from, const char* to);
int storeMkdir(const char* path, mode_t mode);
int storeOpen(const char* path, int flags);
DIR* storeOpendir(const char* path);
int storeSyncIndexFile(const char* path, const std::function<int()>& sync);

}  // namespace testcluster
