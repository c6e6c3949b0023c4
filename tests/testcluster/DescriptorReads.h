// What a directory store reads of its descriptors, counted through its seam
// (StoreSystem.h): the listings of the descriptors' directory and the
// descriptors opened to be read, the marks of work that grows with the
// store.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include "testcluster/StoreSystem.h"

namespace testcluster {

// Installs its hooks while it lives. Counting from the start, or, made not
// counting, from count() on; until then the store's syncs are skipped, so
// that a test fills a large store before it counts.
class DescriptorReads {
public:
  explicit DescriptorReads(const std::string& root, bool counting = true)
      : mDescriptors(root + "/descriptors"), mCounting(counting) {
    mHooks.opendir = [this](const char* path) {
      if (mCounting && path == mDescriptors) ++mListings;
      return ::opendir(path);
    };
    mHooks.open = [this](const char* path, int flags) {
      if (mCounting && std::string(path).rfind(mDescriptors + "/", 0) == 0) ++mReads;
      return ::open(path, flags);
    };
    mHooks.fsync = [this](int fd) { return mCounting ? ::fsync(fd) : 0; };
    mHooks.syncIndexFile = [this](const char*, const std::function<int()>& sync) { return mCounting ? sync() : 0; };
    setStoreSystemHooks(&mHooks);
  }
  ~DescriptorReads() { setStoreSystemHooks(nullptr); }
  DescriptorReads(const DescriptorReads&) = delete;
  DescriptorReads& operator=(const DescriptorReads&) = delete;

  void count() { mCounting = true; }
  int listings() const { return mListings; }
  int reads() const { return mReads; }

private:
  const std::string mDescriptors;
  StoreSystemHooks mHooks;
  std::atomic<bool> mCounting;
  std::atomic<int> mListings{0};
  std::atomic<int> mReads{0};
};

}  // namespace testcluster
