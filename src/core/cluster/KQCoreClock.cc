#include "KQCoreClock.h"

#include <atomic>

#include "kqos.h"

namespace {

const KQLong kMillisPerSecond = 1000;
const KQLong kMicrosPerMilli = 1000;

class SystemClock : public KQCoreClock {
public:
  KQLong nowMillis() override {
    KQLong seconds = static_cast<KQLong>(kq_time(nullptr));
    KQLong micros = 0;
    struct timeval now;
    if (kq_gettimeofday(&now) == 0) {
      micros = now.tv_usec;
    }
    return seconds * kMillisPerSecond + micros / kMicrosPerMilli;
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

SystemClock sSystemClock;
// Null while the system clock is in use.
std::atomic<KQCoreClock*> sInstalledClock{nullptr};

KQCoreClock& current() {
  KQCoreClock* installed = sInstalledClock.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : sSystemClock;
}

}  // namespace

KQCoreClock::~KQCoreClock() {}

KQLong KQCoreClock::CurrentTimeMillis() { return current().nowMillis(); }

time_t KQCoreClock::CurrentTimeSeconds() { return static_cast<time_t>(current().nowMillis() / kMillisPerSecond); }

void KQCoreClock::Sleep(int milliseconds) { current().sleepMillis(milliseconds); }

KQCoreClock* KQCoreClock::Install(KQCoreClock* clock) {
  return sInstalledClock.exchange(clock, std::memory_order_acq_rel);
}
