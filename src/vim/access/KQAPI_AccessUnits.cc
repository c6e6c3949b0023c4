/*
 * Converts retention periods between milliseconds and whole seconds, copies texts into fixed
 * buffers either cut or whole, and maps VIM log verbosities to core filters and back; no call
 * keeps anything for the next.
 */
#include "KQAPI_AccessUnits.h"

#include <limits>

#include "KQError.h"
#include "KQLogging.h"
#include "VIMOrvalaException.h"
#include "kq_os.h"

namespace {

// The largest count of seconds whose milliseconds still fit a long long: max / 1000 =
// 9223372036854775.
constexpr long long kLongestSecondsInMillis = std::numeric_limits<long long>::max() / KQAPI_AccessUnits::kMillisPerSecond;

// A UTF-8 continuation byte has 10 as its top two bits, so masking with 0xC0 leaves 0x80; 0xA9
// passes, the lead byte 0xC3 does not.
bool unitsIsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

long long KQAPI_AccessUnits::secondsFromMillis(long long milliseconds) {
  if (milliseconds <= 0) return milliseconds;
  // Rounds up. 1500 gives 1 + 1 = 2, while 2000 gives 2 + 0 = 2.
  return milliseconds / kMillisPerSecond + (milliseconds % kMillisPerSecond != 0 ? 1 : 0);
}

long long KQAPI_AccessUnits::millisFromSeconds(long long seconds) {
  if (seconds <= 0) return seconds;
  // The check comes before the multiplication, so the product can never overflow.
  if (seconds > kLongestSecondsInMillis) throw VIMOrvalaException(KQ_OUT_OF_BOUNDS_ERR);
  return seconds * kMillisPerSecond;
}

bool KQAPI_AccessUnits::copyCut(char* destination, size_t size, const char* text) {
  const char* source = text != nullptr ? text : "";
  const size_t length = kq_strlen(source);
  size_t kept = length;
  // There is no room for the NUL, so size - 1 bytes are kept (size must be at least 1). The loop
  // then steps back while the first dropped byte is a continuation byte: "aé" (61 C3 A9) with size
  // 3 keeps only "a".
  if (kept >= size) {
    kept = size - 1;
    while (kept > 0 && unitsIsContinuationByte(source[kept])) --kept;
  }
  kq_memcpy(destination, source, kept);
  destination[kept] = '\0';
  return kept == length;
}

bool KQAPI_AccessUnits::copyWhole(char* destination, size_t size, const char* text) {
  const char* source = text != nullptr ? text : "";
  const size_t length = kq_strlen(source);
  // The copy needs length + 1 bytes for the NUL; without them, destination is left as it was.
  if (length >= size) return false;
  kq_memcpy(destination, source, length + 1);
  return true;
}

int KQAPI_AccessUnits::logFilterForVerbosity(long long verbosity) {
  // Only exactly 1 and 5 map to a filter; 2 to 4 give 0.
  if (verbosity == kVerbosityErrors) return static_cast<int>(KQLogging::EXCEPTION);
  if (verbosity == kVerbosityAll) return static_cast<int>(KQLogging::ALL);
  return 0;
}

long long KQAPI_AccessUnits::verbosityForLogFilter(int filter) { return filter != 0 ? kVerbosityAll : 0; }
