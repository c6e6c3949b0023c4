/*
 * Tests for UUID creation, its text form and the clocks it reads. Created UUIDs are checked for
 * layout, version and variant digits, and the node bytes. Their time stamps are checked for order
 * against kq_get_system_time. Uniqueness is checked across threads. The application's rand()
 * sequence is checked to be unchanged. Helpers rebuild the stamp from the time fields and turn a
 * UUID into text through kq_uuid_to_string, freeing the text with kq_uuid_string_free.
 */
#include "kq_os.h"
#include "kq_uuid.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

uint64_t stampOf(const kq_uuid_t& u) {
  // Joins the low 12 bits of time_hi_and_version, 16 bits of time_mid and 32 bits of time_low into
  // a 60-bit stamp. For example, 0x1ABC, 0x0002 and 0x00000003 give 0xABC000200000003.
  return (uint64_t(u.time_hi_and_version & 0x0FFF) << 48) | (uint64_t(u.time_mid) << 32) | u.time_low;
}

std::string textOf(const kq_uuid_t& u) {
  char* text = nullptr;
  EXPECT_EQ(kq_uuid_to_string(&u, &text), KQ_UUID_STRING_LENGTH);
  std::string s(text);
  // The free function returns null and also nulls the caller's pointer.
  EXPECT_EQ(kq_uuid_string_free(&text), nullptr);
  EXPECT_EQ(text, nullptr);
  return s;
}

TEST(KQUuid, TextForm) {
  const std::string node = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  for (int i = 0; i < 50; ++i) {
    kq_uuid_t u;
    ASSERT_EQ(kq_uuid_create(&u), 1);
    const std::string s = textOf(u);
    ASSERT_EQ(s.size(), 36u) << s;
    for (int dash : {8, 13, 18, 23}) EXPECT_EQ(s[dash], '-') << s;
    // Position 14 holds the version digit, and position 19 holds the variant digit, one of 8, 9, a
    // or b.
    EXPECT_EQ(s[14], '1') << s;
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    for (char c : s) EXPECT_TRUE(c == '-' || isdigit(c) || (c >= 'a' && c <= 'f')) << s;
    // Node bytes are characters of the digest text; the first has its high bit set.
    EXPECT_GE(u.node[0], 0xB0);
    // The node alphabet spans '0' to 'V', 0x30 to 0x56. With the high bit set, that is 0xB0 to
    // 0xD6.
    EXPECT_LE(u.node[0], 0xD6);
    EXPECT_NE(node.find(static_cast<char>(u.node[0] & 0x7F)), std::string::npos);
    for (int b = 1; b < 6; ++b) EXPECT_NE(node.find(static_cast<char>(u.node[b])), std::string::npos);
  }
}

TEST(KQUuid, TimeStampsIncreaseAndFollowTheClock) {
  uint64_t before;
  kq_get_system_time(&before);
  kq_uuid_t a, b;
  kq_uuid_create(&a);
  kq_uuid_create(&b);
  uint64_t after;
  kq_get_system_time(&after);
  EXPECT_GT(stampOf(b), stampOf(a));
  // The clock is masked to its low 60 bits, so it compares with the 60-bit stamp.
  EXPECT_GE(stampOf(a), before & 0x0FFFFFFFFFFFFFFFULL);
  // A stamp carries at most the offsets of one reading beyond the clock.
  EXPECT_LE(stampOf(b), (after & 0x0FFFFFFFFFFFFFFFULL) + 2048);
}

TEST(KQUuid, UniqueAcrossThreads) {
  const int kThreads = 8;
  const int kPerThread = 12500;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      made[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) {
        kq_uuid_t u;
        kq_uuid_create(&u);
        made[t].push_back(textOf(u));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& v : made) all.insert(v.begin(), v.end());
  // 8 threads × 12500 = 100000 strings. The set keeps that size only if no text repeats.
  EXPECT_EQ(all.size(), size_t(kThreads) * kPerThread);
}

TEST(KQUuid, ClockAndTimestamp) {
  uint64_t ticks;
  struct timeval tv;
  kq_get_system_time(&ticks);
  gettimeofday(&tv, nullptr);
  // Microseconds times 10 plus the fixed offset. kq_get_system_time must not run ahead of this,
  // and must lag it by less than 10000000 ticks.
  const uint64_t expected = uint64_t(tv.tv_sec) * 10000000 + uint64_t(tv.tv_usec) * 10 + 0x01B21DD213814000ULL;
  EXPECT_LE(ticks, expected);
  EXPECT_LT(expected - ticks, 10000000u);
  // The clock counts whole microseconds, so ticks minus the offset is a multiple of 10.
  EXPECT_EQ(ticks % 10, 0x01B21DD213814000ULL % 10);

  const int64_t ms = kq_timestamp();
  const int64_t now = int64_t(time(nullptr)) * 1000;
  // The millisecond timestamp must fall between one second before and two seconds after the
  // seconds-resolution time.
  EXPECT_LE(now - 1000, ms);
  EXPECT_LE(ms, now + 2000);
}

TEST(KQUuid, StringFreeAcceptsNull) {
  char* text = nullptr;
  EXPECT_EQ(native_uuid_string_free(&text), nullptr);
  EXPECT_EQ(text, nullptr);
}

}  // namespace

// The application's rand() sequence is its own: making a UUID neither
// reseeds nor advances it.
TEST(KQUuid, LeavesTheApplicationsRandomSequenceAlone) {
  // The same seed is drawn twice: once plainly, and once with a UUID created before each draw.
  // Equal vectors show that UUID creation neither reseeds nor consumes rand().
  const unsigned int kSeed = 4711;
  const int kDraws = 4;
  srand(kSeed);
  std::vector<int> expected;
  for (int i = 0; i < kDraws; ++i) expected.push_back(rand());

  srand(kSeed);
  std::vector<int> drawn;
  for (int i = 0; i < kDraws; ++i) {
    kq_uuid_t uuid;
    ASSERT_EQ(kq_uuid_create(&uuid), 1);
    drawn.push_back(rand());
  }
  EXPECT_EQ(expected, drawn);
}
