/*
 * Checks that KQCoreClock reports the OS time and really sleeps by default. It also checks that a
 * clock put in place with Install, or by the StInstallFakeClock guard, serves both time and sleep
 * instead. Install hands back whichever clock it displaced.
 */
#include "KQCoreClock.h"

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "kqos.h"

namespace {

TEST(KQCoreClock, SystemClockReadsTheOsTime) {
  time_t before = kq_time(nullptr);
  KQLong millis = KQCoreClock::CurrentTimeMillis();
  time_t seconds = KQCoreClock::CurrentTimeSeconds();
  time_t after = kq_time(nullptr);

  // The milliseconds are read between two whole-second readings, so dividing by 1000 must land
  // within [before, after].
  EXPECT_GE(millis / 1000, before);
  EXPECT_LE(millis / 1000, after);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST(KQCoreClock, SystemSleepWaitsAtLeastTheTimeAsked) {
  KQLong start = KQCoreClock::CurrentTimeMillis();
  KQCoreClock::Sleep(20);
  EXPECT_GE(KQCoreClock::CurrentTimeMillis() - start, 20);
}

TEST(KQCoreClock, InstalledClockServesTimeAndSleepWithoutWaiting) {
  KQLong realStart = kq_time(nullptr);
  {
    StInstallFakeClock fake;
    EXPECT_EQ(FakeClock::kStartMillis, KQCoreClock::CurrentTimeMillis());
    EXPECT_EQ(FakeClock::kStartMillis / 1000, KQCoreClock::CurrentTimeSeconds());

    // An hour of pauses passes at once.
    KQCoreClock::Sleep(3600 * 1000);
    // Zero and negative pauses are recorded as given, yet only the hour moved the fake time.
    KQCoreClock::Sleep(0);
    KQCoreClock::Sleep(-5);
    EXPECT_EQ(FakeClock::kStartMillis + 3600 * 1000, KQCoreClock::CurrentTimeMillis());
    EXPECT_EQ((std::vector<int>{3600 * 1000, 0, -5}), fake.clock().sleeps());
  }
  // The guard put the system clock back.
  EXPECT_LE(KQCoreClock::CurrentTimeSeconds() - realStart, 60);
  EXPECT_GE(KQCoreClock::CurrentTimeSeconds(), realStart);
}

TEST(KQCoreClock, InstallReturnsTheClockItReplaces) {
  FakeClock first;
  FakeClock second;
  EXPECT_EQ(nullptr, KQCoreClock::Install(&first));
  EXPECT_EQ(&first, KQCoreClock::Install(&second));
  EXPECT_EQ(&second, KQCoreClock::Install(nullptr));
}

}  // namespace
