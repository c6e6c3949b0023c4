/*
 * Keeps a growable NUL-terminated UTF-8 text in a heap block, tracking its byte length, block
 * capacity, character count, an error code and an ASCII-only flag; a buffer may have no block at
 * all, which readers treat as empty text. Byte input is copied straight in, while UTF-16 and UCS-4
 * input is converted to UTF-8 and passed through appendConverted or replaceByConverted. Block
 * sizes come from getBlockSize, and blocks grow through grow, which copies and frees the old one.
 * A failed growth or conversion leaves mError set, and the appending and copying mutators start
 * with checkNoError, so they throw while it stays set; grow resets it on entry. Most public
 * methods add a trace line to a KQException before rethrowing it.
 */
#include "KQBasicStringBuffer.h"

#include "KQConstStringBuffer.h"
#include "KQException.h"
#include "KQStringConversion.h"
#include "KQStringFailures.h"
#include "KQUtils.h"
#include "KQXMLCodec.h"
#include "StMalloc.h"
#include "kqos.h"

#include <limits.h>
#include <stdint.h>

namespace {

// Block sizes: fixed steps up to kLargestStepBlock, then multiples of
// kBlockGranule.
const int kSmallestBlock = 64;
const int kLargestStepBlock = 512;
const int kBlockGranule = 256;
// A printf-style text that does not fit grows its block by this much.
const int kFormatGrowth = 256;
// mError after a failed block growth.
const int kGrowthFailedError = 12;

const char kEmptyText[] = "";

// Read anew on each conversion and count, so a change of the KQUtils setting applies from the next
// call.
unsigned char allowInvalidXML() { return KQUtils::isReadOfInvalidXMLAllowed(); }

// A one-character ring text for trace lines.
const char* oneCharText(char c) {
  // When no static text is available, the trace shows "-" instead.
  char* text = KQStringConversion::getStaticMemoryReference(2);
  if (text == nullptr) {
    return "-";
  }
  text[0] = c;
  text[1] = '\0';
  return text;
}

// Number of bytes before the first NUL, looking at no more than limit bytes.
int boundedLength(const char* text, int limit) {
  // Finds the real end of a text that may hold NULs before its stored length, and bounds reads of
  // a caller's text in strncpy.
  int n = 0;
  while (n < limit && text[n] != '\0') {
    ++n;
  }
  return n;
}

// Unbounded: the UTF-16 or UCS-4 text must end with a zero unit.
template <class T>
int unitCount(const T* text) {
  int n = 0;
  while (text[n] != 0) {
    ++n;
  }
  return n;
}

}  // namespace

// ---- Construction ---------------------------------------------------------

void KQBasicStringBuffer::init() {
  // A buffer starts with no block; readers treat a null mBuffer as empty text.
  mAsciiOnly = 0;
  mBuffer = nullptr;
  mCapacity = 0;
  mLength = 0;
  mCharCount = 0;
  mError = 0;
}

KQBasicStringBuffer::KQBasicStringBuffer() { init(); }

KQBasicStringBuffer::KQBasicStringBuffer(int capacity) {
  init();
  // A negative capacity leaves no block; 0 still allocates the smallest block of 64 bytes.
  if (capacity >= 0) {
    grow(capacity, 1);
  }
}

KQBasicStringBuffer::KQBasicStringBuffer(const char* text) {
  init();
  // A null text leaves no block. "abc" gets a 64-byte block and mLength 3.
  if (text != nullptr) {
    const int length = static_cast<int>(kq_strlen(text));
    grow(length + 1, 1);
    kq_memcpy(mBuffer, text, length + 1);
    mLength = length;
    countCharacters();
  }
}

KQBasicStringBuffer::KQBasicStringBuffer(const unsigned short* utf16) {
  init();
  if (utf16 != nullptr) {
    // The -1 length makes the converter stop at the terminator; replaceByConverted frees the
    // converted text.
    initFromConverted(KQConvertUTF16ToUTF8(utf16, -1, 1, allowInvalidXML()));
  }
}

KQBasicStringBuffer::KQBasicStringBuffer(const int* ucs4) {
  init();
  if (ucs4 != nullptr) {
    initFromConverted(KQConvertUCS4ToUTF8(ucs4, -1, 1, allowInvalidXML()));
  }
}

KQBasicStringBuffer::KQBasicStringBuffer(const KQBasicStringBuffer& other) {
  init();
  copy(other);
}

// The int only selects this overload; va_end also runs when formatting throws.
KQBasicStringBuffer::KQBasicStringBuffer(int, const char* format, ...) {
  init();
  va_list args;
  va_start(args, format);
  try {
    va_init(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

KQBasicStringBuffer::KQBasicStringBuffer(const char* format, va_list args) {
  init();
  va_init(format, args);
}

KQBasicStringBuffer::~KQBasicStringBuffer() { kq_free(mBuffer); }

void KQBasicStringBuffer::initFromConverted(char* utf8) {
  try {
    replaceByConverted(utf8);
  } catch (KQException& e) {
    mError = e.getErrorCode();
    throw;
  }
}

// Bytes are taken as characters without being checked.
void KQBasicStringBuffer::setAsciiOnly() {
  mAsciiOnly = 1;
  mCharCount = mLength;
}

void KQBasicStringBuffer::va_init(const char* format, va_list args) {
  if (format == nullptr) {
    return;
  }
  // The first block is sized to fit the format itself; each attempt below reads a fresh copy of
  // args, since a va_list can be read only once.
  int size = getBlockSize(static_cast<int>(kq_strlen(format)) + 1);
  StMalloc block(size, 0);
  // Zero-filled before each attempt so that a failed attempt still leaves
  // a terminated prefix of the text.
  auto format_once = [&]() {
    kq_memset(block.Get(), 0, size);
    va_list attempt;
    va_copy(attempt, args);
    const int written = kq_vsnprintf(static_cast<char*>(block.Get()), size - 1, format, attempt);
    va_end(attempt);
    return written;
  };
  int written = format_once();
  // A cut text reports its full length: grow straight to the first size of
  // the series size + k * kFormatGrowth that holds it. A negative result is
  // a formatting error that no block size cures, so it ends the attempts
  // with the text formatted so far.
  while (written >= size - 1) {
    // Example: size 64 and written 300 add ((300 - 63) / 256 + 1) * 256 = 256, giving 320, whose
    // 319 usable bytes hold the 300 characters.
    size += ((written - (size - 1)) / kFormatGrowth + 1) * kFormatGrowth;
    block.grow(size + 1);
    written = format_once();
  }
  // The block now belongs to the buffer; mLength stops at the first NUL in the formatted text.
  mBuffer = static_cast<char*>(block.release());
  mCapacity = size;
  mLength = static_cast<int>(kq_strlen(mBuffer));
  countCharacters();
}

// ---- Factories ------------------------------------------------------------

KQBasicStringBuffer* KQBasicStringBuffer::createInstance() { return new KQBasicStringBuffer(); }
KQBasicStringBuffer* KQBasicStringBuffer::createInstance(int capacity) { return new KQBasicStringBuffer(capacity); }
KQBasicStringBuffer* KQBasicStringBuffer::createInstance(const char* text) { return new KQBasicStringBuffer(text); }
KQBasicStringBuffer* KQBasicStringBuffer::createInstance(const unsigned short* utf16) {
  return new KQBasicStringBuffer(utf16);
}
KQBasicStringBuffer* KQBasicStringBuffer::createInstance(const int* ucs4) { return new KQBasicStringBuffer(ucs4); }
KQBasicStringBuffer* KQBasicStringBuffer::createInstance(const KQBasicStringBuffer& other) {
  return new KQBasicStringBuffer(other);
}
KQBasicStringBuffer* KQBasicStringBuffer::createInstance(const char* format, va_list args) {
  return new KQBasicStringBuffer(format, args);
}
KQBasicStringBuffer* KQBasicStringBuffer::createNEWInstance() { return new KQBasicStringBuffer(); }
KQBasicStringBuffer* KQBasicStringBuffer::createNEWInstance(int capacity) { return new KQBasicStringBuffer(capacity); }
KQBasicStringBuffer* KQBasicStringBuffer::createNEWInstance(const char* text) { return new KQBasicStringBuffer(text); }
KQBasicStringBuffer* KQBasicStringBuffer::createNEWInstance(const unsigned short* utf16) {
  return new KQBasicStringBuffer(utf16);
}
KQBasicStringBuffer* KQBasicStringBuffer::createNEWInstance(const int* ucs4) { return new KQBasicStringBuffer(ucs4); }
KQBasicStringBuffer* KQBasicStringBuffer::createNEWInstance(const KQBasicStringBuffer& other) {
  return new KQBasicStringBuffer(other);
}
KQBasicStringBuffer* KQBasicStringBuffer::createNEWInstance(const char* format, va_list args) {
  return new KQBasicStringBuffer(format, args);
}
KQBasicStringBuffer* KQBasicStringBuffer::createArray(int n) { return new KQBasicStringBuffer[n]; }

// ---- Block management -----------------------------------------------------

int KQBasicStringBuffer::getBlockSize(int n) {
  if (n <= kSmallestBlock) {
    return kSmallestBlock;
  }
  for (int step = 2 * kSmallestBlock; step <= kLargestStepBlock; step *= 2) {
    if (n < step) {
      return step;
    }
  }
  // Requests too close to INT_MAX to be rounded are taken as they are.
  if (n > INT_MAX - kBlockGranule) {
    return n;
  }
  return (n / kBlockGranule) * kBlockGranule + kBlockGranule;
}

// mError is reset on entry, so any growth that succeeds, as in copy, clears an earlier failure. A
// large enough block is kept as it is; otherwise the new block is allocated before the old one is
// copied and freed, so a failed allocation leaves the text untouched. Blocks never shrink.
void KQBasicStringBuffer::grow(int n, unsigned char roundUp) {
  mError = 0;
  if (mBuffer != nullptr && mCapacity >= n) {
    return;
  }
  try {
    if (roundUp) {
      n = getBlockSize(n);
    }
    StMalloc block(n, 0);
    char* grown = static_cast<char*>(block.release());
    if (mBuffer != nullptr) {
      kq_memcpy(grown, mBuffer, mCapacity);
      kq_free(mBuffer);
    } else {
      // A fresh block must read as empty text.
      grown[0] = '\0';
    }
    mBuffer = grown;
    mCapacity = n;
  } catch (...) {
    mError = kGrowthFailedError;
    throw;
  }
}

void KQBasicStringBuffer::countCharacters() {
  if (mAsciiOnly) {
    mCharCount = mLength;
  } else if (mBuffer == nullptr || mLength == 0) {
    mCharCount = 0;
  } else {
    mCharCount = KQCountCharacters(mBuffer, mLength, 0, allowInvalidXML());
  }
}

// Guards the mutators after a failed growth or conversion; clear does not reset mError.
void KQBasicStringBuffer::checkNoError() const {
  if (mError != 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mError == 0");
  }
}

void KQBasicStringBuffer::checkWideInputAllowed() const {
  // An ASCII-only buffer refuses UTF-16 and UCS-4 input, even a null pointer, because the callers
  // check this before their null tests.
  if (mAsciiOnly) {
    KQ_THROW_LOGGED(KQParameterException(0));
  }
}

void KQBasicStringBuffer::checkBufferAllowed(const KQBasicStringBuffer& other) const {
  // ASCII-only text may go into either kind of buffer, but a plain buffer's text may not go into
  // an ASCII-only one.
  if (mAsciiOnly && !other.mAsciiOnly) {
    KQ_THROW_LOGGED(KQParameterException(0));
  }
}

// Appends m bytes at the first NUL of the text, as kq_strcat would, and keeps
// the length at the new end. The source may lie inside this buffer's block.
void KQBasicStringBuffer::appendBytes(const char* text, int m) {
  // The source's offset is taken before grow, which may free the old block and leave text
  // dangling.
  const uintptr_t start = reinterpret_cast<uintptr_t>(mBuffer);
  const uintptr_t source = reinterpret_cast<uintptr_t>(text);
  const bool inside = mBuffer != nullptr && source >= start && source < start + mCapacity;
  const uintptr_t offset = source - start;
  grow(mLength + m + 1, 1);
  if (inside) {
    text = mBuffer + offset;
  }
  // Appending starts at the first NUL within mLength: "ab\0cd" with mLength 5, plus "x", becomes
  // "abx" with mLength 3.
  const int at = boundedLength(mBuffer, mLength);
  kq_memcpy(mBuffer + at, text, m);
  mBuffer[at + m] = '\0';
  mLength = at + m;
}

void KQBasicStringBuffer::appendConverted(char* utf8) {
  // Takes ownership of the converted text, so it is freed even when appending throws; a null
  // result changes nothing.
  StMalloc converted(utf8);
  if (utf8 == nullptr) {
    return;
  }
  const int m = static_cast<int>(kq_strlen(utf8));
  if (m > 0) {
    appendBytes(utf8, m);
  }
  // The whole text is recounted, not just the appended part.
  countCharacters();
}

// An empty text in a block, for a copy of zero units.
void KQBasicStringBuffer::setEmptyText() {
  // Unlike clear, this makes sure a block exists, so the result is an empty text with a block
  // rather than none.
  grow(1, 1);
  mBuffer[0] = '\0';
  mLength = 0;
  mCharCount = 0;
}

void KQBasicStringBuffer::replaceByConverted(char* utf8) {
  // As in appendConverted, the converted text is freed on return or throw; a null conversion
  // leaves the old text in place.
  StMalloc converted(utf8);
  if (utf8 == nullptr) {
    return;
  }
  const int m = static_cast<int>(kq_strlen(utf8));
  grow(m + 1, 1);
  kq_memcpy(mBuffer, utf8, m + 1);
  mLength = m;
  countCharacters();
}

// ---- Assignment -----------------------------------------------------------

KQBasicStringBuffer& KQBasicStringBuffer::operator=(const KQBasicStringBuffer& other) {
  // A read-only view may not be overwritten.
  if (dynamic_cast<const KQConstStringBuffer*>(this) != nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, kReadOnlyViewCondition);
  }
  copy(other);
  return *this;
}

void KQBasicStringBuffer::copy(const KQBasicStringBuffer& other) {
  if (&other == this) {
    return;
  }
  // A source without a block empties this text but keeps this buffer's block.
  if (other.mBuffer == nullptr) {
    if (mBuffer != nullptr) {
      mBuffer[0] = '\0';
    }
    mLength = 0;
    mCharCount = 0;
    return;
  }
  try {
    // Sized from the source's capacity plus one, so the copy's block is at least as large as the
    // source's.
    grow(other.mCapacity + 1, 1);
  } catch (KQException& e) {
    mError = e.getErrorCode();
    throw;
  }
  // The whole text with its terminator, embedded NULs included, so that
  // the NUL at mLength holds.
  kq_memcpy(mBuffer, other.mBuffer, other.mLength + 1);
  mLength = other.mLength;
  countCharacters();
}

// ---- Appending ------------------------------------------------------------

void KQBasicStringBuffer::strcat(char c) {
  try {
    checkNoError();
    // The byte is checked as a signed value, so bytes from 0x80 up reach KQCodepointIsValid as
    // negatives; ASCII-only buffers skip the check.
    if (!mAsciiOnly && !KQCodepointIsValid(static_cast<signed char>(c))) {
      KQ_THROW_LOGGED(KQInvalidXMLException(0));
    }
    const char text[2] = {c, '\0'};
    grow(mLength + 2, 1);
    // A NUL byte adds nothing, although the block may already have grown.
    if (c != '\0') {
      appendBytes(text, 1);
    }
    countCharacters();
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strcat(%s)", oneCharText(c));
    throw;
  }
}

void KQBasicStringBuffer::strcat(unsigned short unit) {
  try {
    checkNoError();
    checkWideInputAllowed();
    if (!KQCodepointIsValid(unit)) {
      KQ_THROW_LOGGED(KQInvalidXMLException(0));
    }
    const unsigned short text[2] = {unit, 0};
    appendConverted(KQConvertUTF16ToUTF8(text, 1, 1, allowInvalidXML()));
  } catch (KQException& e) {
    // The trace shows only the unit's low byte.
    e.addTrace("KQBasicStringBuffer::strcat(%s)", oneCharText(static_cast<char>(unit & 0xFF)));
    throw;
  }
}

void KQBasicStringBuffer::strcat(int codepoint) {
  try {
    checkNoError();
    checkWideInputAllowed();
    if (!KQCodepointIsValid(codepoint)) {
      KQ_THROW_LOGGED(KQInvalidXMLException(0));
    }
    const int text[2] = {codepoint, 0};
    appendConverted(KQConvertUCS4ToUTF8(text, 1, 1, allowInvalidXML()));
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strcat(%s)", KQStringConversion::toString(codepoint));
    throw;
  }
}

void KQBasicStringBuffer::strcat(const char* text) {
  try {
    checkNoError();
    // A null or empty text is a no-op, but only after the error check.
    if (text == nullptr || text[0] == '\0') {
      return;
    }
    appendBytes(text, static_cast<int>(kq_strlen(text)));
    countCharacters();
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strcat(-)");
    throw;
  }
}

void KQBasicStringBuffer::strcat(const unsigned short* utf16) {
  try {
    checkNoError();
    checkWideInputAllowed();
    if (utf16 == nullptr || utf16[0] == 0) {
      return;
    }
    appendConverted(KQConvertUTF16ToUTF8(utf16, -1, 1, allowInvalidXML()));
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strcat(-)");
    throw;
  }
}

void KQBasicStringBuffer::strcat(const int* ucs4) {
  try {
    checkNoError();
    checkWideInputAllowed();
    if (ucs4 == nullptr || ucs4[0] == 0) {
      return;
    }
    appendConverted(KQConvertUCS4ToUTF8(ucs4, -1, 1, allowInvalidXML()));
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strcat(-)");
    throw;
  }
}

void KQBasicStringBuffer::strcat(const KQBasicStringBuffer& other) {
  try {
    checkNoError();
    checkBufferAllowed(other);
    if (other.mBuffer == nullptr || other.mLength == 0) {
      return;
    }
    // Read before growing: other may be this buffer.
    const int addedChars = other.mCharCount;
    // Bytes from other's first NUL onward are not appended.
    const int m = boundedLength(other.mBuffer, other.mLength);
    if (m > 0) {
      appendBytes(other.mBuffer, m);
    }
    mCharCount += addedChars;
    // An ASCII-only buffer takes its count from the byte length instead.
    if (mAsciiOnly) {
      mCharCount = mLength;
    }
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strcat(-)");
    throw;
  }
}

// ---- Replacing ------------------------------------------------------------

void KQBasicStringBuffer::clear() {
  // Keeps the block, its capacity and mError.
  if (mBuffer != nullptr) {
    mBuffer[0] = '\0';
  }
  mLength = 0;
  mCharCount = 0;
}

void KQBasicStringBuffer::strncpy(const char* text, int n) {
  try {
    checkNoError();
    if (n < 0) {
      KQ_THROW_LOGGED(KQParameterException(0));
    }
    if (text == nullptr) {
      clear();
      return;
    }
    // Same bytes as kq_strncpy, but safe when text lies in this block.
    const int copied = boundedLength(text, n);
    const uintptr_t start = reinterpret_cast<uintptr_t>(mBuffer);
    const uintptr_t source = reinterpret_cast<uintptr_t>(text);
    const bool inside = mBuffer != nullptr && source >= start && source < start + mCapacity;
    const uintptr_t offset = source - start;
    grow(n + 1, 1);
    if (inside) {
      text = mBuffer + offset;
    }
    kq_memcpy(mBuffer, text, copied);
    // A shorter text is padded with NULs to exactly n bytes: strncpy("ab", 4) stores a, b, NUL,
    // NUL with mLength 4.
    kq_memset(mBuffer + copied, 0, n - copied);
    mBuffer[n] = '\0';
    mLength = n;
    countCharacters();
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strncpy(-, %s)", KQStringConversion::toString(n));
    throw;
  }
}

void KQBasicStringBuffer::strncpy(const unsigned short* utf16, int n) {
  try {
    checkNoError();
    checkWideInputAllowed();
    if (n < 0) {
      KQ_THROW_LOGGED(KQParameterException(0));
    }
    if (utf16 == nullptr) {
      clear();
      return;
    }
    // Zero units still give an empty text with a block, whereas a null pointer only clears.
    if (n == 0) {
      setEmptyText();
      return;
    }
    replaceByConverted(KQConvertUTF16ToUTF8(utf16, n, 1, allowInvalidXML()));
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strncpy(-, %s)", KQStringConversion::toString(n));
    throw;
  }
}

void KQBasicStringBuffer::strncpy(const int* ucs4, int n) {
  try {
    checkNoError();
    checkWideInputAllowed();
    if (n < 0) {
      KQ_THROW_LOGGED(KQParameterException(0));
    }
    if (ucs4 == nullptr) {
      clear();
      return;
    }
    if (n == 0) {
      setEmptyText();
      return;
    }
    replaceByConverted(KQConvertUCS4ToUTF8(ucs4, n, 1, allowInvalidXML()));
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strncpy(-, %s)", KQStringConversion::toString(n));
    throw;
  }
}

void KQBasicStringBuffer::strcpy(const char* text) {
  try {
    // A null text clears even while mError is set, since clear skips the error check that strncpy
    // makes.
    if (text == nullptr) {
      clear();
    } else {
      strncpy(text, static_cast<int>(kq_strlen(text)));
    }
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strcpy(-)");
    throw;
  }
}

void KQBasicStringBuffer::strcpy(const unsigned short* utf16) {
  try {
    checkWideInputAllowed();
    if (utf16 == nullptr) {
      clear();
    } else {
      strncpy(utf16, unitCount(utf16));
    }
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strcpy(-)");
    throw;
  }
}

void KQBasicStringBuffer::strcpy(const int* ucs4) {
  try {
    checkWideInputAllowed();
    if (ucs4 == nullptr) {
      clear();
    } else {
      strncpy(ucs4, unitCount(ucs4));
    }
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strcpy(-)");
    throw;
  }
}

void KQBasicStringBuffer::strcpy(const KQBasicStringBuffer& other) {
  try {
    checkNoError();
    checkBufferAllowed(other);
    // An empty or blockless source clears, keeping this buffer's block.
    if (other.mBuffer == nullptr || other.mLength == 0) {
      clear();
      return;
    }
    // Copying onto itself changes nothing. Otherwise mLength bytes are copied, NULs inside
    // included, and the character count is taken over rather than recounted.
    if (&other != this) {
      grow(other.mLength + 1, 1);
      kq_memcpy(mBuffer, other.mBuffer, other.mLength);
      mBuffer[other.mLength] = '\0';
      mLength = other.mLength;
      mCharCount = other.mCharCount;
    }
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::strcpy(-)");
    throw;
  }
}

// ---- Reading --------------------------------------------------------------

const char* KQBasicStringBuffer::toStringConst() const { return mBuffer != nullptr ? mBuffer : kEmptyText; }

int KQBasicStringBuffer::strlen() const { return mLength; }

int KQBasicStringBuffer::getCharacterCount() const { return mCharCount; }

unsigned char KQBasicStringBuffer::isEmpty() const { return mBuffer == nullptr || mLength == 0; }

int KQBasicStringBuffer::getError() const { return mError; }

unsigned char KQBasicStringBuffer::isAsciiStringBuffer() const { return mAsciiOnly; }

// A fresh copy of mLength bytes, NULs inside included, plus a terminator; the caller frees it.
char* KQBasicStringBuffer::toString() const {
  try {
    const int length = mBuffer != nullptr ? mLength : 0;
    StMalloc copied(length + 1, 0);
    char* text = static_cast<char*>(copied.Get());
    if (length > 0) {
      kq_memcpy(text, mBuffer, length);
    }
    text[length] = '\0';
    return static_cast<char*>(copied.release());
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::toString()");
    throw;
  }
}

int* KQBasicStringBuffer::toString32() const {
  try {
    if (mBuffer == nullptr || mLength == 0) {
      // An empty text still yields a block holding one zero unit.
      StMalloc empty(static_cast<int>(sizeof(int)), 0);
      *static_cast<int*>(empty.Get()) = 0;
      return static_cast<int*>(empty.release());
    }
    return KQConvertUTF8ToUCS4(mBuffer, mLength, 1, allowInvalidXML());
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::toString32()");
    throw;
  }
}

unsigned short* KQBasicStringBuffer::toString16() const {
  try {
    // Goes through UCS-4; the intermediate copy is freed on return or throw.
    StMalloc ucs4(toString32());
    return KQConvertUCS4ToUTF16(static_cast<const int*>(ucs4.Get()), -1, 1, allowInvalidXML());
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::toString16()");
    throw;
  }
}

// The argument is the left operand, so the result is positive when text sorts after this buffer. A
// null text gives -1 against a buffer with a block and 0 against one without; a blockless buffer
// gives 1 against any text.
int KQBasicStringBuffer::strcmp(const char* text, int n) const {
  if (text == nullptr) {
    return mBuffer != nullptr ? -1 : 0;
  }
  if (mBuffer == nullptr) {
    return 1;
  }
  if (n < 0) {
    return kq_strcmp(text, mBuffer);
  }
  return kq_strncmp(text, mBuffer, n);
}

int KQBasicStringBuffer::strcasecmp(const char* text, int n) const {
  if (text == nullptr) {
    return mBuffer != nullptr ? -1 : 0;
  }
  if (mBuffer == nullptr) {
    return 1;
  }
  // A negative n uses the argument's whole length, which must equal mLength: a longer text gives 1
  // and a shorter one -1, before any byte is compared.
  if (n < 0) {
    n = static_cast<int>(kq_strlen(text));
  }
  if (n > mLength) {
    return 1;
  }
  if (n < mLength) {
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    const signed char a = static_cast<signed char>(text[i]);
    const signed char b = static_cast<signed char>(mBuffer[i]);
    // Only ASCII letters are folded. For "Abc" against "aBC", each pair matches and the result is
    // 0.
    const bool match =
        a == b || (a >= 'A' && a <= 'Z' && b == a + ('a' - 'A')) || (a >= 'a' && a <= 'z' && b == a - ('a' - 'A'));
    if (!match) {
      return a > b ? 1 : -1;
    }
    // The argument ends at its NUL even when n claims more bytes.
    if (a == '\0') {
      return 0;
    }
  }
  return 0;
}

// Lengths are compared first; then strcmp compares the texts, stopping at the first NUL.
unsigned char KQBasicStringBuffer::equals(const KQBasicStringBuffer& other) const {
  if (mLength != other.mLength) {
    return 0;
  }
  return strcmp(other.mBuffer, -1) == 0;
}

unsigned char KQBasicStringBuffer::equalsIgnoreCase(const KQBasicStringBuffer& other) const {
  if (mLength != other.mLength) {
    return 0;
  }
  return strcasecmp(other.mBuffer, -1) == 0;
}

// ---- Handing out the block ------------------------------------------------

char* KQBasicStringBuffer::release(unsigned char keepNull) {
  try {
    if (dynamic_cast<const KQConstStringBuffer*>(this) != nullptr) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, kReadOnlyViewCondition);
    }
    if (mBuffer == nullptr) {
      if (keepNull) {
        return nullptr;
      }
      StMalloc empty(1, 0);
      *static_cast<char*>(empty.Get()) = '\0';
      return static_cast<char*>(empty.release());
    }
    char* block = mBuffer;
    mBuffer = nullptr;
    mCapacity = 0;
    mLength = 0;
    mCharCount = 0;
    return block;
  } catch (KQException& e) {
    e.addTrace("KQBasicStringBuffer::release()");
    throw;
  }
}
