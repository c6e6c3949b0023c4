#include "KQInterceptControl.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "InterceptCalls.h"

namespace {

constexpr const char* kEntryNames[] = {
#define KQINTERCEPT_ENTRY_NAME(Op, Ret, Params, Args) "_I" #Op,
#define KQINTERCEPT_SPECIAL_ENTRY_NAME(Op, Ret, Params, Args, EntryName) EntryName,
    VIM_FOR_EACH_ROUTED_OPERATION(KQINTERCEPT_ENTRY_NAME)
    VIM_FOR_EACH_SPECIAL_ROUTED_OPERATION(KQINTERCEPT_SPECIAL_ENTRY_NAME)
#undef KQINTERCEPT_ENTRY_NAME
#undef KQINTERCEPT_SPECIAL_ENTRY_NAME
};
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == kRoutedOperationCount,
              "one entry name per routed operation, in the router's order");

// An ordered failure is one word, so that ordering and taking it need no
// lock: the armed bit, the calls still to pass, the failures still to give,
// the way of failing, the code in the low 32 bits.
constexpr std::uint64_t kArmed = std::uint64_t{1} << 63;
constexpr int kSkipShift = 48;
constexpr std::uint64_t kSkipMask = (std::uint64_t{1} << 15) - 1;
constexpr std::uint64_t kOneSkip = std::uint64_t{1} << kSkipShift;
constexpr int kTimesShift = 40;
constexpr std::uint64_t kTimesMask = 0xFFu;
constexpr std::uint64_t kOneTime = std::uint64_t{1} << kTimesShift;
constexpr int kHowShift = 32;
constexpr std::uint64_t kCodeMask = 0xFFFFFFFFu;
constexpr std::uint64_t kHowMask = 0xFFu;

std::array<std::atomic<long long>, kRoutedOperationCount> sCounts{};
std::array<std::atomic<std::uint64_t>, kRoutedOperationCount> sFailures{};

std::size_t indexOf(VIM_RoutedIndex op) { return static_cast<std::size_t>(op); }

// The index of the named entry, or kRoutedOperationCount when none has it.
std::size_t indexOfName(const char* name) {
  if (name == nullptr) return kRoutedOperationCount;
  for (std::size_t i = 0; i < kRoutedOperationCount; ++i) {
    if (std::strcmp(kEntryNames[i], name) == 0) return i;
  }
  return kRoutedOperationCount;
}

}  // namespace

namespace kqintercept {

const char* entryName(VIM_RoutedIndex op) { return kEntryNames[indexOf(op)]; }

void countCall(VIM_RoutedIndex op) { sCounts[indexOf(op)].fetch_add(1, std::memory_order_relaxed); }

bool takeFailure(VIM_RoutedIndex op, OrderedFailure& failure) {
  std::atomic<std::uint64_t>& cell = sFailures[indexOf(op)];
  std::uint64_t order = cell.load(std::memory_order_acquire);
  // Each call either passes one of the calls still to pass or takes one of
  // the failures; a call racing with another tries again on the word it found.
  while ((order & kArmed) != 0) {
    const bool passes = ((order >> kSkipShift) & kSkipMask) != 0;
    const bool more = ((order >> kTimesShift) & kTimesMask) > 1;
    const std::uint64_t next = passes ? order - kOneSkip : more ? order - kOneTime : 0;
    if (cell.compare_exchange_weak(order, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
      if (passes) return false;
      failure.code = static_cast<int>(static_cast<std::uint32_t>(order & kCodeMask));
      failure.how = static_cast<int>((order >> kHowShift) & kHowMask);
      return true;
    }
  }
  return false;
}

}  // namespace kqintercept

extern "C" {

long long KQIntercept_CallCount(const char* entryName) {
  const std::size_t i = indexOfName(entryName);
  if (i == kRoutedOperationCount) return -1;
  return sCounts[i].load(std::memory_order_relaxed);
}

void KQIntercept_ResetCounts() {
  for (std::atomic<long long>& count : sCounts) count.store(0, std::memory_order_relaxed);
  for (std::atomic<std::uint64_t>& failure : sFailures) failure.store(0, std::memory_order_release);
}

int KQIntercept_FailAfter(const char* entryName, int skip, int times, int code, int how) {
  const std::size_t i = indexOfName(entryName);
  if (i == kRoutedOperationCount || (how != kKQInterceptThrow && how != kKQInterceptRecord)) return -1;
  if (skip < 0 || static_cast<std::uint64_t>(skip) > kSkipMask) return -1;
  if (times < 1 || static_cast<std::uint64_t>(times) > kTimesMask) return -1;
  const std::uint64_t order = kArmed | (static_cast<std::uint64_t>(skip) << kSkipShift) |
                              (static_cast<std::uint64_t>(times) << kTimesShift) |
                              (static_cast<std::uint64_t>(how) << kHowShift) | static_cast<std::uint32_t>(code);
  sFailures[i].store(order, std::memory_order_release);
  return 0;
}

int KQIntercept_FailNext(const char* entryName, int code, int how) {
  return KQIntercept_FailAfter(entryName, 0, 1, code, how);
}
}
