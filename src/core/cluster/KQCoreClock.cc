#include "KQCoreClock.h"

#include <atomic>

#include "kqos.h"

namespace {

const KQLong kMicrosPerMilli = 1000;

class SystemClock : public KQCoreClock {
public:
  KQLong nowMillis() override {
    // Seconds and microseconds from one reading: taken from two calls they
    // can straddle a second and jump back by almost a second.
    struct timeval now;
    if (kq_gettimeofday(&now) != 0) {
      return static_cast<KQLong>(kq_time(nullptr)) * kMillisPerSecond;
    }
    return static_cast<KQLong>(now.tv_sec) * kMillisPerSecond + static_cast<KQLong>(now.tv_usec) / kMicrosPerMilli;
  }

  // A wait can end early (a signal); it is resumed until the time has
  // passed. A clock set back during the wait ends it rather than stretching it.
  void sleepMillis(int milliseconds) override {
    if (milliseconds <= 0) {
      return;
    }
    KQLong deadline = nowMillis() + milliseconds;
    for (;;) {
      KQLong left = deadline - nowMillis();
      if (left <= 0 || left > milliseconds) {
        return;
      }
      kq_poll(nullptr, 0, static_cast<int>(left));
    }
  }
};

// Never destroyed: threads and exit handlers may still read the time while
// the library's statics are torn down.
SystemClock& systemClock() {
  static SystemClock* clock = new SystemClock();
  return *clock;
}
// Null while the system clock is in use.
std::atomic<KQCoreClock*> sInstalledClock{nullptr};

KQCoreClock& current() {
  KQCoreClock* installed = sInstalledClock.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : systemClock();
}

}  // namespace

KQCoreClock::~KQCoreClock() {}

KQLong KQCoreClock::CurrentTimeMillis() { return current().nowMillis(); }

time_t KQCoreClock::CurrentTimeSeconds() { return static_cast<time_t>(current().nowMillis() / kMillisPerSecond); }

void KQCoreClock::Sleep(int milliseconds) { current().sleepMillis(milliseconds); }

KQCoreClock* KQCoreClock::Install(KQCoreClock* clock) {
  return sInstalledClock.exchange(clock, std::memory_order_acq_rel);
}
