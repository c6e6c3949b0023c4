/*
 * Serves wall-clock seconds from an atomically swappable source: an installed non-null function
 * answers, otherwise the OS layer's time call does.
 */
#include "VIM_WallClock.h"

#include <atomic>

#include "kq_os.h"

namespace {

std::atomic<VIM_WallClock::Source> sWallClockSource{nullptr};

}  // namespace

int64_t VIM_WallClock::nowSeconds() {
  const Source source = sWallClockSource.load();
  if (source != nullptr) {
    return source();
  }
  return static_cast<int64_t>(kq_time(nullptr));
}

VIM_WallClock::Source VIM_WallClock::install(Source source) { return sWallClockSource.exchange(source); }
