// The scratch ring and the texts of integers.
#include "VIM_Utils.h"

#include "KQMutex.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"
#include "kq_os.h"

namespace {

// Ring room for the decimal or hexadecimal text of a 64-bit integer.
const int64_t kRingIntTextSize = 22;

}  // namespace

static_assert(VIM_Utils::kIntTextSize == KQ_LLTOA_SIZE, "the integer text is the OS layer's");

char VIM_Utils::sBuffer[kScratchRingSize];
char* VIM_Utils::sNextPtr = nullptr;
KQMutex VIM_Utils::sMutex;

const char VIM_Utils::TOO_LARGE_STRING[] = "-";
const char VIM_Utils::VIM_NULL_STRING[] = "(nil)";

bool VIM_Utils::isDigit(char c) { return c >= '0' && c <= '9'; }

char* VIM_Utils::getStaticMemoryReference(int64_t size) {
  if (size < 0 || size > kScratchRingSize) {
    return nullptr;
  }
  StCriticalSection guard(&sMutex);
  char* start = sNextPtr != nullptr ? sNextPtr : sBuffer;
  // Measured as room left, so that no pointer past the ring is ever formed.
  const int64_t room = kScratchRingSize - (start - sBuffer);
  if (size < room) {
    sNextPtr = start + size;
    return start;
  }
  sNextPtr = sBuffer + size;
  return sBuffer;
}

const char* VIM_Utils::ringCopy(const char* text) {
  const size_t length = kq_strlen(text);
  char* copy = getStaticMemoryReference(static_cast<int64_t>(length) + 1);
  if (copy == nullptr) {
    copy = getStaticMemoryReference(sizeof(TOO_LARGE_STRING));
    kq_memcpy(copy, TOO_LARGE_STRING, sizeof(TOO_LARGE_STRING));
    return copy;
  }
  kq_memcpy(copy, text, length + 1);
  return copy;
}

void VIM_Utils::xamIntToString(int64_t value, char* out) { kq_lltoa(value, out); }

const char* VIM_Utils::toString(int64_t value) {
  char* out = getStaticMemoryReference(kRingIntTextSize);
  xamIntToString(value, out);
  return out;
}

const char* VIM_Utils::toHexString(int64_t value) {
  char* out = getStaticMemoryReference(kRingIntTextSize);
  kq_snprintf(out, kRingIntTextSize, "%llx", static_cast<unsigned long long>(value));
  return out;
}

int64_t VIM_Utils::stringToXamInt(const char* text, bool lenient) {
  if (text == nullptr) {
    return 0;
  }
  // Unsigned, so that a number beyond 64 bits wraps as the caller expects
  // rather than overflowing.
  uint64_t value = 0;
  bool negative = false;
  bool started = false;
  for (const char* p = text; *p != '\0'; ++p) {
    const signed char c = static_cast<signed char>(*p);
    if (!started && c <= ' ') {
      continue;
    }
    if (!started && (c == '+' || c == '-')) {
      negative = c == '-';
      started = true;
      continue;
    }
    started = true;
    if (isDigit(*p)) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      continue;
    }
    if (!lenient) {
      throw VIMInvalidParamException();
    }
    break;
  }
  return static_cast<int64_t>(negative ? 0 - value : value);
}
