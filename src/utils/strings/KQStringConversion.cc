/*
 * Turns values into short-lived texts for traces and messages, reads and writes KQLong numbers,
 * masks secrets, and converts UTF-8 to and from other forms. Most toString forms place their
 * result in a shared static ring handed out by getStaticMemoryReference under a mutex. The ring
 * restarts at its beginning when a piece does not fit, so a returned text stays valid only until
 * later requests wrap over it. A null input yields "NULL" and a text that finds no room yields
 * "-". The UTF-8 converters copy the codec's allocated result into the caller's array and leave
 * the block with StMalloc.
 */
#include "KQStringConversion.h"

#include "KQBasicStringBuffer.h"
#include "KQException.h"
#include "KQMutex.h"
#include "KQXMLCodec.h"
#include "StCriticalSection.h"
#include "StMalloc.h"
#include "kqos.h"

#include <errno.h>
#include <stdint.h>

// convert_from_wchar reinterprets wide text as int, and bytesText treats it element by element
// like int arrays.
static_assert(sizeof(wchar_t) == sizeof(int), "wide text is handled as UCS-4");

namespace {

const char kNullText[] = "NULL";
const char kTrueText[] = "true";
const char kFalseText[] = "false";
// Stands for a text that does not fit into the ring.
const char kNoRoomText[] = "-";

// Ring space taken by a number text (a KQLong needs at most 21 bytes).
const int kNumberTextSize = 22;

// removePercent cuts texts longer than kLongestFormatText to their first
// kCutTextPrefix bytes followed by kCutMarker, in a piece of kCutTextSize.
const int kLongestFormatText = 2048;
// With the 15-byte marker (NUL included), a cut text takes 999 + 15 = 1014 bytes of its 1025-byte
// piece.
const int kCutTextPrefix = 999;
const int kCutTextSize = 1025;
const char kCutMarker[] = "...<truncated>";

// 2^63 - 1, the largest KQLong.
const unsigned long long kLargestKQLong = 9223372036854775807ULL;
const int kDecimalBase = 10;

// Bytes up to this value (taken as signed) before a number are blanks.
const signed char kLastBlank = 0x20;

// A ring copy of length bytes of text and a NUL; "-" without room.
const char* ringCopy(const char* text, size_t length) {
  // The length plus the NUL must fit in the ring; a length of kRingSize - 1 still fits, as a piece
  // that fills the whole ring.
  if (length >= static_cast<size_t>(KQStringConversion::kRingSize)) {
    return kNoRoomText;
  }
  char* copy = KQStringConversion::getStaticMemoryReference(static_cast<int>(length) + 1);
  if (copy == nullptr) {
    return kNoRoomText;
  }
  kq_memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

const char* numberText(KQLong value) {
  // "-9223372036854775808" is 20 characters plus a NUL, which fits in the 22 bytes taken.
  char* text = KQStringConversion::getStaticMemoryReference(kNumberTextSize);
  if (text == nullptr) {
    return kNoRoomText;
  }
  KQStringConversion::KQLongToString(value, text);
  return text;
}

// One byte (the low 8 bits) per element of a zero-terminated array.
template <class T>
const char* bytesText(const T* values) {
  size_t length = 0;
  // The array must be zero-terminated; the length excludes the terminator.
  while (values[length] != 0) {
    ++length;
  }
  if (length >= static_cast<size_t>(KQStringConversion::kRingSize)) {
    return kNoRoomText;
  }
  char* text = KQStringConversion::getStaticMemoryReference(static_cast<int>(length) + 1);
  if (text == nullptr) {
    return kNoRoomText;
  }
  for (size_t i = 0; i < length; ++i) {
    // Keeps only the low byte, so 0x20AC becomes 0xAC.
    text[i] = static_cast<char>(values[i] & 0xFF);
  }
  text[length] = '\0';
  return text;
}

// The trace renders both arguments through toString, so it takes ring space too.
[[noreturn]] void refuseKQLong(const char* text, unsigned char partial) {
  KQParameterException failure(0);
  failure.SetMessage("Not a valid KQLong value");
  failure.addTrace("KQStringConversion::stringToKQLong(%s,%s)", KQStringConversion::toString(text),
                   KQStringConversion::toString(partial));
  KQ_THROW_LOGGED(failure);
}

// Copies at most outCount - 1 elements of the converted text and a zero.
template <class Out, class Converted>
void copyConverted(Converted* converted, Out* out, int outCount) {
  // The holder is made before the null check, so the converted block is in its care on every exit.
  StMalloc holder(converted);
  if (converted == nullptr) {
    KQ_THROW_LOGGED(KQOutOfMemException(0));
  }
  int i = 0;
  // outCount - 1 leaves room for the terminator: with outCount 4 and "hello", out gets "hel" and
  // 0, and with outCount 1 it gets only 0.
  while (i < outCount - 1 && converted[i] != 0) {
    out[i] = static_cast<Out>(converted[i]);
    ++i;
  }
  out[i] = 0;
}

}  // namespace

// Ring storage for all returned texts; sNextPtr marks the next free byte and sMutex serialises its
// update.
char KQStringConversion::sBuffer[KQStringConversion::kRingSize];
char* KQStringConversion::sNextPtr = nullptr;
KQMutex KQStringConversion::sMutex;

// ---- The ring -------------------------------------------------------------

char* KQStringConversion::getStaticMemoryReference(int n) {
  // Zero is accepted and returns the current position. A request of exactly kRingSize gets the
  // whole ring.
  if (n < 0 || n > kRingSize) {
    return nullptr;
  }
  StCriticalSection guard(&sMutex);
  // Set on first use, so the ring starts at sBuffer.
  if (sNextPtr == nullptr) {
    sNextPtr = sBuffer;
  }
  const int used = static_cast<int>(sNextPtr - sBuffer);
  char* text;
  // A piece that would end exactly at the ring's end wraps as well.
  if (n < kRingSize - used) {
    text = sNextPtr;
  } else {
    text = sBuffer;
  }
  sNextPtr = text + n;
  return text;
}

// ---- Texts of values ------------------------------------------------------

const char* KQStringConversion::toString() { return kNullText; }

const char* KQStringConversion::toString(const char* text) {
  if (text == nullptr) {
    return kNullText;
  }
  // Copies the bytes into the ring, so a later change to the caller's text does not show in the
  // result.
  return ringCopy(text, kq_strlen(text));
}

namespace {

// The masked copy of text (kq_malloc, the caller frees it); null when
// memory runs out.
char* maskedCopy(const char* text) {
  // Matched case-insensitively, so "Secret=" and "SECRET=" are masked too.
  static const char kSecretKey[] = "secret=";
  static const size_t kSecretKeyLength = sizeof kSecretKey - 1;
  static const char kValueEnd = ',';
  const size_t maskLength = kq_strlen(KQStringConversion::kMaskedSecret);
  // A masked value is never longer than kMaskedSecret more than the text.
  size_t room = kq_strlen(text) + 1;
  for (const char* at = text; *at != '\0'; ++at) {
    if (kq_strncasecmp(at, kSecretKey, kSecretKeyLength) == 0) {
      room += maskLength;
    }
  }
  char* out = static_cast<char*>(kq_malloc(room));
  if (out == nullptr) {
    return nullptr;
  }
  size_t used = 0;
  const char* at = text;
  while (*at != '\0') {
    // The key keeps its original case. Its value is skipped up to the next comma, and that comma
    // is then copied as an ordinary byte: for "a=1,Secret=xy,b", the output is "a=1,Secret=" then
    // the mask then ",b".
    if (kq_strncasecmp(at, kSecretKey, kSecretKeyLength) != 0) {
      out[used++] = *at++;
      continue;
    }
    kq_memcpy(out + used, at, kSecretKeyLength);
    used += kSecretKeyLength;
    kq_memcpy(out + used, KQStringConversion::kMaskedSecret, maskLength);
    used += maskLength;
    at += kSecretKeyLength;
    while (*at != '\0' && *at != kValueEnd) {
      ++at;
    }
  }
  out[used] = '\0';
  return out;
}

}  // namespace

void KQStringConversion::maskSecrets(const char* text, KQBasicStringBuffer& out) {
  // Cleared first, so a null text leaves out empty.
  out.clear();
  if (text == nullptr) {
    return;
  }
  char* copy = maskedCopy(text);
  if (copy == nullptr) {
    KQOutOfMemException failure(ENOMEM);
    throw failure;
  }
  // The heap copy is freed whether or not strcpy throws.
  try {
    out.strcpy(copy);
  } catch (...) {
    kq_free(copy);
    throw;
  }
  kq_free(copy);
}

const char* KQStringConversion::toMaskedString(const char* text) {
  if (text == nullptr) {
    return kNullText;
  }
  char* copy = maskedCopy(text);
  if (copy == nullptr) {
    return kNoRoomText;
  }
  // The heap copy is freed whichever ring result comes back.
  const char* ring = ringCopy(copy, kq_strlen(copy));
  kq_free(copy);
  return ring;
}

// The second argument is ignored.
const char* KQStringConversion::toString(const char* text, KQLong) { return toString(text); }

const char* KQStringConversion::toString(const KQBasicStringBuffer* buffer) {
  if (buffer == nullptr) {
    return kNullText;
  }
  return toString(buffer->toStringConst());
}

// Any nonzero flag gives "true".
const char* KQStringConversion::toString(unsigned char flag) { return flag ? kTrueText : kFalseText; }

const char* KQStringConversion::toString(short value) { return numberText(value); }

const char* KQStringConversion::toString(int value) { return numberText(value); }

const char* KQStringConversion::toString(KQLong value) { return numberText(value); }

const char* KQStringConversion::toString(const KQLong* value) {
  if (value == nullptr) {
    return kNullText;
  }
  return numberText(*value);
}

const char* KQStringConversion::toString(const unsigned short* values, unsigned char asText) {
  if (values == nullptr) {
    return kNullText;
  }
  // With asText set, every element up to the zero gives one byte; otherwise only the first element
  // is printed as a number.
  return asText ? bytesText(values) : numberText(values[0]);
}

const char* KQStringConversion::toString(const short* values, unsigned char asText) {
  if (values == nullptr) {
    return kNullText;
  }
  return asText ? bytesText(values) : numberText(values[0]);
}

const char* KQStringConversion::toString(const int* values, unsigned char asText) {
  if (values == nullptr) {
    return kNullText;
  }
  return asText ? bytesText(values) : numberText(values[0]);
}

const char* KQStringConversion::toString(const wchar_t* text) {
  if (text == nullptr) {
    return kNullText;
  }
  return bytesText(text);
}

// Doubles each '%' so the text can be passed where a printf-style format is expected and print as
// itself. Texts longer than kLongestFormatText are cut first.
const char* KQStringConversion::removePercent(const char* text) {
  if (text == nullptr) {
    return kNullText;
  }
  size_t length = kq_strlen(text);
  // A 3000-byte text keeps its first 999 bytes plus the marker, giving length 1013.
  if (length > static_cast<size_t>(kLongestFormatText)) {
    char* cut = getStaticMemoryReference(kCutTextSize);
    if (cut == nullptr) {
      return kNoRoomText;
    }
    kq_memcpy(cut, text, kCutTextPrefix);
    // sizeof takes the marker's NUL along, which terminates the cut text.
    kq_memcpy(cut + kCutTextPrefix, kCutMarker, sizeof(kCutMarker));
    text = cut;
    length = kq_strlen(cut);
  }
  size_t percents = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '%') {
      ++percents;
    }
  }
  if (percents == 0) {
    return ringCopy(text, length);
  }
  // Sized from the text actually copied (after any cut), so that a cut
  // text does not take ring space for the bytes it dropped.
  const size_t needed = length + percents + 1;
  if (needed > static_cast<size_t>(kRingSize)) {
    return kNoRoomText;
  }
  char* doubled = getStaticMemoryReference(static_cast<int>(needed));
  if (doubled == nullptr) {
    return kNoRoomText;
  }
  char* out = doubled;
  for (size_t i = 0; i < length; ++i) {
    *out++ = text[i];
    if (text[i] == '%') {
      *out++ = '%';
    }
  }
  *out = '\0';
  return doubled;
}

// ---- Numbers --------------------------------------------------------------

void KQStringConversion::KQLongToString(KQLong value, char* out) {
  if (value == 0) {
    out[0] = '0';
    out[1] = '\0';
    return;
  }
  char* next = out;
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  if (value < 0) {
    *next++ = '-';
    // Unsigned negation also handles the minimum KQLong: its magnitude 2^63 is exact in unsigned
    // long long.
    magnitude = 0ULL - magnitude;
  }
  unsigned long long power = 1;
  // Finds the largest power of ten not above the magnitude. For 407 that is 100, and the loop
  // below then writes 4, 0 and 7.
  while (magnitude / power >= static_cast<unsigned long long>(kDecimalBase)) {
    power *= kDecimalBase;
  }
  for (; power > 0; power /= kDecimalBase) {
    *next++ = static_cast<char>('0' + (magnitude / power) % kDecimalBase);
  }
  *next = '\0';
}

KQLong KQStringConversion::stringToKQLong(const char* text, unsigned char partial) {
  if (text == nullptr) {
    return 0;
  }
  const char* next = text;
  // Bytes from 0x80 up are negative as signed char and are skipped as blanks too.
  while (*next != '\0' && static_cast<signed char>(*next) <= kLastBlank) {
    ++next;
  }
  bool negative = false;
  // Only one sign is taken. An empty or sign-only text returns 0 without error.
  if (*next == '+' || *next == '-') {
    negative = *next == '-';
    ++next;
  }
  // The magnitude may reach 2^63 only for a negative value.
  const unsigned long long limit = negative ? kLargestKQLong + 1 : kLargestKQLong;
  unsigned long long magnitude = 0;
  for (; *next != '\0'; ++next) {
    // Without partial, any non-digit throws. With partial, the digits read so far are the value,
    // so "12ab" gives 12.
    if (*next < '0' || *next > '9') {
      if (!partial) {
        refuseKQLong(text, partial);
      }
      break;
    }
    const unsigned digit = static_cast<unsigned>(*next - '0');
    // This keeps magnitude * 10 + digit within the limit. For "9223372036854775808", magnitude
    // 922337203685477580 exceeds (limit - 8) / 10 = 922337203685477579 and throws, while with a
    // '-' the limit is one higher and it passes.
    if (magnitude > (limit - digit) / kDecimalBase) {
      refuseKQLong(text, partial);
    }
    magnitude = magnitude * kDecimalBase + digit;
  }
  if (negative) {
    // 0 - 2^63 wraps to the bit pattern of the minimum KQLong.
    return static_cast<KQLong>(0ULL - magnitude);
  }
  return static_cast<KQLong>(magnitude);
}

int KQStringConversion::get_length(const int* length) {
  // A null pointer or a value that is zero or negative gives 1.
  if (length != nullptr && *length > 0) {
    return *length;
  }
  return 1;
}

// ---- UTF-8 and the other forms --------------------------------------------

void KQStringConversion::validate_utf8(const char* text) {
  if (text == nullptr) {
    return;
  }
  // A null text passes; otherwise a text that KQValidUTF8 rejects throws KQInvalidXMLException.
  if (!KQValidUTF8(text, -1)) {
    KQ_THROW_LOGGED(KQInvalidXMLException(0));
  }
}

void KQStringConversion::convert_to_utf32(char* utf8, int* out, int outCount, unsigned char allowInvalid) {
  // With no room, nothing is written, not even a terminator.
  if (outCount <= 0) {
    return;
  }
  copyConverted(KQConvertUTF8ToUCS4(utf8, -1, 0, allowInvalid), out, outCount);
}

void KQStringConversion::convert_to_wchar(char* utf8, wchar_t* out, int outCount, unsigned char allowInvalid) {
  if (outCount <= 0) {
    return;
  }
  copyConverted(KQConvertUTF8ToUCS4(utf8, -1, 0, allowInvalid), out, outCount);
}

void KQStringConversion::convert_to_utf16(char* utf8, unsigned short* out, int outCount, unsigned char allowInvalid) {
  if (outCount <= 0) {
    return;
  }
  copyConverted(KQConvertUTF8ToUTF16(utf8, -1, 0, allowInvalid), out, outCount);
}

void KQStringConversion::convert_to_char(char* utf8, char* out, int outCount, unsigned char allowInvalid) {
  if (outCount <= 0) {
    return;
  }
  copyConverted(KQConvertUTF8ToLatin1(utf8, -1, 0, allowInvalid), out, outCount);
}

char* KQStringConversion::convert_from_wchar(const wchar_t* text, unsigned char allowInvalid) {
  // Safe to reinterpret because of the size check on wchar_t above.
  return KQConvertUCS4ToUTF8(reinterpret_cast<const int*>(text), -1, 1, allowInvalid);
}

char* KQStringConversion::convert_from_char(const char* latin1, unsigned char allowInvalid) {
  return KQConvertLatin1ToUTF8(latin1, -1, 1, allowInvalid);
}

char* KQStringConversion::convert_from_charA(const char* latin1, unsigned char allowInvalid) {
  // Behaves exactly like convert_from_char.
  return convert_from_char(latin1, allowInvalid);
}
