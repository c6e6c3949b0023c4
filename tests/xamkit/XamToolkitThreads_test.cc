// Many threads converting at once, the first conversions of the process
// among them: every thread reads the same CRC table and gets the same
// answers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "xam_toolkit.h"

namespace {

const int kThreads = 8;
const int kRoundsPerThread = 200;
const char kThreadsClipText[] = "AAAJawAjheZBQkNERUZHSElKS0xNZU5PUFFSU1RVVldYWVo=";

TEST(XamToolkitThreads, ThreadsConvertingAtOnceAgree) {
  std::atomic<int> ready{0};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // All start together, so the first conversions overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
        std::this_thread::yield();
      }
      for (int round = 0; round < kRoundsPerThread; ++round) {
        char xuid[80];
        char text[512];
        if (XAMToolkit_StringtoXUID(kThreadsClipText, xuid) != 0 || XAMToolkit_XUIDtoString(xuid, text) != 0 ||
            std::string(text) != kThreadsClipText) {
          mismatches.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(0, mismatches.load());
}

}  // namespace
