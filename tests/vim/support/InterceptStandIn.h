// The test controls of the intercept stand-in (platform/intercept) that the
// router of this process loaded, and the peer the intercept programs open
// pools on. The controls are reached by opening the same file again, which
// gives the library already in the process (KQInterceptControl.h).
#ifndef INTERCEPTSTANDIN_H
#define INTERCEPTSTANDIN_H

#include <gtest/gtest.h>

#include <string>

#include "KQInterceptControl.h"
#include "VIM_Intercept_Router.h"
#include "kq_os.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/TestCluster.h"

class InterceptStandIn {
 public:
  // path: the stand-in's file; the test fails when its controls are missing.
  explicit InterceptStandIn(const char* path) : mLibrary(kq_dlopen(path)) {
    EXPECT_NE(nullptr, mLibrary) << path;
    if (mLibrary == nullptr) return;
    mCallCount = reinterpret_cast<KQInterceptCallCountFn>(kq_dlsym(mLibrary, KQINTERCEPT_CALL_COUNT_NAME));
    mResetCounts = reinterpret_cast<KQInterceptResetCountsFn>(kq_dlsym(mLibrary, KQINTERCEPT_RESET_COUNTS_NAME));
    mFailNext = reinterpret_cast<KQInterceptFailNextFn>(kq_dlsym(mLibrary, KQINTERCEPT_FAIL_NEXT_NAME));
    mFailAfter = reinterpret_cast<KQInterceptFailAfterFn>(kq_dlsym(mLibrary, KQINTERCEPT_FAIL_AFTER_NAME));
    EXPECT_TRUE(ready()) << path;
  }
  ~InterceptStandIn() {
    if (mLibrary != nullptr) kq_dlclose(mLibrary);
  }
  InterceptStandIn(const InterceptStandIn&) = delete;
  InterceptStandIn& operator=(const InterceptStandIn&) = delete;

  bool ready() const {
    return mCallCount != nullptr && mResetCounts != nullptr && mFailNext != nullptr && mFailAfter != nullptr;
  }
  long long calls(const char* entryName) const { return mCallCount(entryName); }
  void resetCounts() const { mResetCounts(); }
  int failNext(const char* entryName, int code, int how) const { return mFailNext(entryName, code, how); }
  // Lets skip calls of the entry pass, then fails times calls.
  int failAfter(const char* entryName, int skip, int times, int code, int how) const {
    return mFailAfter(entryName, skip, times, code, how);
  }

 private:
  void* mLibrary;
  KQInterceptCallCountFn mCallCount = nullptr;
  KQInterceptResetCountsFn mResetCounts = nullptr;
  KQInterceptFailNextFn mFailNext = nullptr;
  KQInterceptFailAfterFn mFailAfter = nullptr;
};

// Has the router load the stand-in at path. Each case runs as a process of
// its own; a program run by hand runs them all in one, and later cases find
// the library loaded already.
inline ::testing::AssertionResult interceptLoadedFrom(const char* path) {
  const int loaded = VIM_Intercept_Router::setLibPath(path, 0);
  if (loaded == VIM_Intercept_Router::kLoaded || loaded == VIM_Intercept_Router::kAlreadyLoaded) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "setLibPath(" << path << ") gave " << loaded;
}

// The same with fresh entry cells: a library loaded earlier in the process is
// unloaded first, so every cell starts unresolved.
inline ::testing::AssertionResult interceptFreshlyLoadedFrom(const char* path) {
  VIM_Intercept_Router::unloadImplementingLib();
  return interceptLoadedFrom(path);
}

// A cluster on loopback that serves pools opened for XAM use: it reports a
// mutable-metadata version.
inline testcluster::ClusterConfig interceptXamClusterConfig() {
  testcluster::ClusterConfig config;
  config.report.metadataVersion = "1.0";
  return config;
}

#endif
