// Tagged-field packet: the wire-form buffer, the field scan, typed stores and
// readers, and the text rendering.
#include "KQSmartPacket.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>

#include <cstring>
#include <memory>

#include "ArrayTemplate.h"
#include "KQBasicStringBuffer.h"
#include "KQException.h"
#include "KQHashMap.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "StMalloc.h"
#include "kqos.h"

// Written at kMagicOffset of every packet head and required by checkMagic. An empty nested packet
// is stored as these bytes alone.
const char* const SP_MAGIC = "KSQ2";

// Defined here, not inline in the class: an inline variable becomes a unique
// symbol that keeps the library from ever being unloaded.
const char KQSmartPacket::kUnreadableText[] = "unreadable";

namespace {

// Head layout: packet marker at offset 0, a 32-bit big-endian length at kLengthOffset, and the
// magic at kMagicOffset. The length counts the bytes after kMarkerAndLengthSize.
const int kMagicLength = 4;
const int kLengthOffset = 4;
const int kMagicOffset = 8;
const int kMarkerLength = 4;
// Offsets inside a field head.
const int kFieldTypeOffset = 2;
// A field head is a 16-bit code, then the type byte at offset 2, then a 24-bit value length at
// offset 3, all big-endian. The value follows directly.
const int kFieldLengthOffset = 3;
// The buffer grows in steps of this many bytes.
const int kGrowStep = 512;
// GetLong accepts each integer type only with exactly these lengths.
const int kInt16Size = 2;
const int kInt32Size = 4;
const int kInt64Size = 8;
const int kBoolSize = 1;
// What a rendering names when the fields cannot be walked any further.
const char kRestOfPacket[] = "rest of packet";
// Field 0 of a string or integer array holds the element count.
const short kCountCode = 0;
// GetString(code, flag) hands out 4 bytes per value byte plus 4.
const int kTextBlockFactor = 4;

// A whole wire packet begins with kPacketMarkerBytes, and fromBytes uses them to tell such a
// packet from bytes that start at the magic. Here the EOF marker is only handed out by
// GetEOFMarker.
const unsigned char kPacketMarkerBytes[kMarkerLength] = {0x01, 0x2C, 0x75, 0x98};
const unsigned char kEOFMarkerBytes[kMarkerLength] = {0x01, 0x2B, 0x39, 0x97};

// Indexed by field type.
const char* const kTypeNames[] = {"invalid", "integer", "string",  "bytearray",   "stringarray", "stringmatrix",
                                  "packet",  "long",    "boolean", "packetarray", "short"};

// Each throw helper takes the caller's line, so the logged exception points at the failing check
// rather than at the helper.
[[noreturn]] void throwPacketOutOfMemory(long line) {
  KQOutOfMemException failure(ENOMEM);
  KQThrowLogged(failure, __FILE__, line);
}

[[noreturn]] void throwPacketParameter(const char* message, long line) {
  KQParameterException failure(0);
  failure.SetMessage("%s", message);
  KQThrowLogged(failure, __FILE__, line);
}

[[noreturn]] void throwPacketData(const char* message, long line) {
  KQPacketDataException failure(0);
  failure.SetMessage("%s", message);
  KQThrowLogged(failure, __FILE__, line);
}

// A reader asked for a value its field cannot give (wrong type or length).
[[noreturn]] void throwWrongValue(long line) {
  KQSDKInternalException failure(0);
  KQThrowLogged(failure, __FILE__, line);
}

// Sizes are computed in long long and refused above INT_MAX, because capacities and lengths are
// kept as int. A non-positive size is refused as well. Both cases, and a failed kq_malloc, throw
// KQOutOfMemException.
unsigned char* allocate(long long size, long line) {
  if (size <= 0 || size > INT_MAX) {
    throwPacketOutOfMemory(line);
  }
  void* block = kq_malloc(static_cast<size_t>(size));
  if (block == nullptr) {
    throwPacketOutOfMemory(line);
  }
  return static_cast<unsigned char*>(block);
}

// Compares addresses as integers. The result is true only for a pointer in [block, block + size),
// and never for a null block.
bool pointsInto(const unsigned char* pointer, const unsigned char* block, int size) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  return block != nullptr && at >= start && at < start + static_cast<uintptr_t>(size);
}

// Fills nested with a string array: field 0 the count, fields 1..count the
// texts textAt(0) .. textAt(count - 1). Element codes wrap as 16-bit codes do
// on the wire.
template <class TextAt>
void fillStringArray(KQSmartPacket& nested, int count, TextAt textAt) {
  // For count 2 with texts "x" and "y": field 0 holds 2, field 1 holds "x" and field 2 holds "y".
  nested.store(kCountCode, count);
  for (int i = 0; i < count; ++i) {
    nested.store(static_cast<short>(i + 1), textAt(i));
  }
}

}  // namespace

// ---- Construction -----------------------------------------------------------

KQSmartPacket::KQSmartPacket() : mBuffer(nullptr), mCapacity(0), mUsedLen(0) { rewind(); }

// Starts unallocated so copyFrom builds a buffer of its own.
KQSmartPacket::KQSmartPacket(const KQSmartPacket& other) : mBuffer(nullptr), mCapacity(0), mUsedLen(0) {
  rewind();
  copyFrom(other);
}

KQSmartPacket& KQSmartPacket::operator=(const KQSmartPacket& other) {
  if (this != &other) {
    // Reuses this buffer when the source's bytes fit below its capacity. The strict < keeps the
    // spare byte that grow insists on.
    if (mBuffer != nullptr && other.mBuffer != nullptr && other.mUsedLen < mCapacity) {
      // A packet filled anew from a template for every message (the data
      // packets of a blob) keeps its buffer: no allocation per message.
      std::memcpy(mBuffer, other.mBuffer, other.mUsedLen);
      mUsedLen = other.mUsedLen;
      rewind();
      return *this;
    }
    // Otherwise the copy is built first, so a failed allocation leaves this packet unchanged, and
    // then its buffer is taken. Nulling copy.mBuffer keeps the copy's destructor from freeing it.
    KQSmartPacket copy(other);
    kq_free(mBuffer);
    mBuffer = copy.mBuffer;
    mCapacity = copy.mCapacity;
    mUsedLen = copy.mUsedLen;
    copy.mBuffer = nullptr;
    rewind();
  }
  return *this;
}

KQSmartPacket::~KQSmartPacket() { kq_free(mBuffer); }

void KQSmartPacket::copyFrom(const KQSmartPacket& other) {
  // Copying a packet that never allocated still leaves this one holding an empty head.
  if (other.mBuffer == nullptr) {
    grow(0);
    return;
  }
  // This buffer is null here, so grow allocates at least other.mUsedLen plus both heads and the
  // memcpy fits.
  grow(other.mUsedLen);
  std::memcpy(mBuffer, other.mBuffer, other.mUsedLen);
  mUsedLen = other.mUsedLen;
  rewind();
}

// Returns to the unallocated state: findField then finds nothing, and fetchNext throws.
void KQSmartPacket::deleteMemory() {
  kq_free(mBuffer);
  mBuffer = nullptr;
  mCapacity = 0;
  mUsedLen = 0;
  rewind();
}

// Clears all fields but keeps the allocation, rewriting the marker and magic. The length field
// stays zero until toBytes writes it.
void KQSmartPacket::resetMemory() {
  if (mBuffer == nullptr) {
    return;
  }
  kq_memset(mBuffer, 0, mCapacity);
  kq_memcpy(mBuffer, kPacketMarkerBytes, kMarkerLength);
  kq_memcpy(mBuffer + kMagicOffset, SP_MAGIC, kMagicLength);
  mUsedLen = kHeadSize;
  rewind();
}

// Puts the cursor before the first field: fetchNext starts at mValueOffset + mValueLen, which is
// kHeadSize here. Every layout change calls this so no stale offset survives. Since kNoCode is
// refused as a request, setFetchCursor's shortcut cannot match afterwards.
void KQSmartPacket::rewind() {
  mCurrentCode = kNoCode;
  mCurrentType = kTypeInvalid;
  mValueOffset = kHeadSize;
  mValueLen = 0;
}

// Ensures room for one more field head plus n value bytes. A first buffer rounds n plus both heads
// down to a 512 step and adds one step: a total of 1000 gives 1024, and exactly 1024 gives 1536.
// An existing buffer grows from its capacity the same way: capacity 512 with need 600 gives 1024.
void KQSmartPacket::grow(int n) {
  if (n < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "n >= 0");
  }
  if (mBuffer == nullptr) {
    const long long capacity =
        ((static_cast<long long>(n) + kHeadSize + kFieldHeadSize) / kGrowStep) * kGrowStep + kGrowStep;
    unsigned char* block = allocate(capacity, __LINE__);
    kq_memset(block, 0, kHeadSize);
    kq_memcpy(block, kPacketMarkerBytes, kMarkerLength);
    kq_memcpy(block + kMagicOffset, SP_MAGIC, kMagicLength);
    mBuffer = block;
    mCapacity = static_cast<int>(capacity);
    mUsedLen = kHeadSize;
  } else {
    const long long need = static_cast<long long>(mUsedLen) + kFieldHeadSize + n;
    if (mCapacity < need) {
      const long long capacity = mCapacity + ((need - mCapacity) / kGrowStep) * kGrowStep + kGrowStep;
      unsigned char* block = allocate(capacity, __LINE__);
      // The whole old capacity is copied, so bytes past mUsedLen also survive.
      kq_memcpy(block, mBuffer, mCapacity);
      kq_free(mBuffer);
      mBuffer = block;
      mCapacity = static_cast<int>(capacity);
    }
  }
  // Guarantees at least one free byte past the used bytes.
  if (mUsedLen >= mCapacity) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mUsedLen < mCapacity");
  }
}

// ---- Byte helpers -----------------------------------------------------------

void KQSmartPacket::putInt16(unsigned char* at, int value) {
  // Big-endian: 0x1234 is written as 12 34. Higher bits of value are dropped.
  at[0] = static_cast<unsigned char>(value >> 8);
  at[1] = static_cast<unsigned char>(value);
}

// Only the low 24 bits are written, which is why lengths are checked against kMaxValueLength
// before this.
void KQSmartPacket::putInt24(unsigned char* at, int value) {
  at[0] = static_cast<unsigned char>(value >> 16);
  at[1] = static_cast<unsigned char>(value >> 8);
  at[2] = static_cast<unsigned char>(value);
}

void KQSmartPacket::putInt32(unsigned char* at, int value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < kInt32Size; ++i) {
    at[i] = static_cast<unsigned char>(bits >> (8 * (kInt32Size - 1 - i)));
  }
}

void KQSmartPacket::putInt64(unsigned char* at, KQLong value) {
  const uint64_t bits = static_cast<uint64_t>(value);
  for (int i = 0; i < kInt64Size; ++i) {
    at[i] = static_cast<unsigned char>(bits >> (8 * (kInt64Size - 1 - i)));
  }
}

// Sign-extends: the bytes FF FE read as -2.
int KQSmartPacket::getInt16(const unsigned char* at) {
  return static_cast<int16_t>(static_cast<uint16_t>((at[0] << 8) | at[1]));
}

// Unsigned: FF FF FF reads as 16777215, so a length read from the wire is never negative.
int KQSmartPacket::getUInt24(const unsigned char* at) { return (at[0] << 16) | (at[1] << 8) | at[2]; }

int KQSmartPacket::getInt32(const unsigned char* at) {
  uint32_t bits = 0;
  for (int i = 0; i < kInt32Size; ++i) {
    bits = (bits << 8) | at[i];
  }
  return static_cast<int32_t>(bits);
}

KQLong KQSmartPacket::getInt64(const unsigned char* at) {
  uint64_t bits = 0;
  for (int i = 0; i < kInt64Size; ++i) {
    bits = (bits << 8) | at[i];
  }
  return static_cast<int64_t>(bits);
}

// ---- Storing ----------------------------------------------------------------

void KQSmartPacket::refuseDuplicate(short code) {
  // findField scans from the first field, leaving the cursor on the duplicate or at the end.
  if (findField(code)) {
    throwPacketParameter("cannot store duplicate codes", __LINE__);
  }
}

// The order of checks decides which error is reported, so a duplicate code is reported even when
// the value is null.
void KQSmartPacket::storeField(short code, int type, const unsigned char* value, int length) {
  refuseDuplicate(code);
  if (value == nullptr) {
    throwPacketParameter("cannot store NULL", __LINE__);
  }
  if (length > kMaxValueLength) {
    throwPacketParameter("data overflow", __LINE__);
  }
  if (length < 0) {
    throwPacketParameter("invalid length", __LINE__);
  }
  // The value may be a part of this packet (GetData), which grow can move.
  const bool inside = pointsInto(value, mBuffer, mCapacity);
  // The value's offset is kept because grow may replace mBuffer. The pointer is rebuilt from that
  // offset afterwards.
  const ptrdiff_t insideOffset = inside ? value - mBuffer : 0;
  grow(length);
  if (inside) {
    value = mBuffer + insideOffset;
  }
  unsigned char* at = mBuffer + mUsedLen;
  putInt16(at, code);
  at[kFieldTypeOffset] = static_cast<unsigned char>(type);
  putInt24(at + kFieldLengthOffset, length);
  // memmove is used because the value may come from this same buffer.
  std::memmove(at + kFieldHeadSize, value, length);
  mUsedLen += kFieldHeadSize + length;
}

// Stored as a 4-byte big-endian integer field. Each store wrapper adds its own signature to the
// trace of a failure and rethrows it.
void KQSmartPacket::store(short code, int value) {
  try {
    unsigned char bytes[kInt32Size];
    putInt32(bytes, value);
    storeField(code, kTypeInteger, bytes, kInt32Size);
  } catch (KQException& e) {
    e.addTrace("KQSmartPacket::store(%s,-)", KQStringConversion::toString(code));
    throw;
  }
}

// Widened and stored as a 4-byte integer, not as a boolean.
void KQSmartPacket::store(short code, unsigned char value) { store(code, static_cast<int>(value)); }

// With asBool zero this is the plain integer store. Otherwise any nonzero value is stored as the
// one-byte boolean 1.
void KQSmartPacket::store(short code, int value, int asBool) {
  if (asBool == 0) {
    store(code, value);
    return;
  }
  try {
    const unsigned char byte = value != 0 ? 1 : 0;
    storeField(code, kTypeBoolean, &byte, kBoolSize);
  } catch (KQException& e) {
    e.addTrace("KQSmartPacket::store(%s,-,-)", KQStringConversion::toString(code));
    throw;
  }
}

void KQSmartPacket::store(short code, KQLong value) {
  try {
    unsigned char bytes[kInt64Size];
    putInt64(bytes, value);
    storeField(code, kTypeLong, bytes, kInt64Size);
  } catch (KQException& e) {
    e.addTrace("KQSmartPacket::store(%s,-)", KQStringConversion::toString(code));
    throw;
  }
}

void KQSmartPacket::store(short code, const char* text) {
  try {
    // A text too long for the 24-bit length is reported as such, not cut.
    int length = 0;
    if (text != nullptr) {
      const size_t textLength = kq_strlen(text);
      length = textLength > static_cast<size_t>(kMaxValueLength) ? kMaxValueLength + 1 : static_cast<int>(textLength);
    }
    // A null text reaches storeField with length 0 and is refused there as NULL.
    storeField(code, kTypeString, reinterpret_cast<const unsigned char*>(text), length);
  } catch (KQException& e) {
    e.addTrace("KQSmartPacket::store(%s,-)", KQStringConversion::toString(code));
    throw;
  }
}

void KQSmartPacket::store(short code, const KQBasicStringBuffer* text) {
  // A null buffer pointer passes on as a null text and is refused the same way.
  store(code, text != nullptr ? text->toStringConst() : static_cast<const char*>(nullptr));
}

void KQSmartPacket::store(short code, const unsigned char* data, int length) {
  try {
    storeField(code, kTypeByteArray, data, length);
  } catch (KQException& e) {
    e.addTrace("KQSmartPacket::store(%s,-,-)", KQStringConversion::toString(code));
    throw;
  }
}

// A nested packet is stored as a byte array of its bytes past the marker and length, starting at
// the magic, which is the form fromBytes and GetSmartPacket accept back. Storing a packet into
// itself copies it first, because the append writes into the same buffer being read.
void KQSmartPacket::store(short code, const KQSmartPacket& inner) {
  try {
    KQSmartPacket selfCopy;
    const KQSmartPacket* source = &inner;
    if (source == this) {
      selfCopy = *this;
      source = &selfCopy;
    }
    if (source->mBuffer == nullptr || source->mUsedLen < kHeadSize) {
      // A packet never filled travels as the empty packet: the magic alone.
      storeField(code, kTypeByteArray, reinterpret_cast<const unsigned char*>(SP_MAGIC), kMagicLength);
    } else {
      storeField(code, kTypeByteArray, source->mBuffer + kMarkerAndLengthSize, source->mUsedLen - kMarkerAndLengthSize);
    }
  } catch (KQException& e) {
    e.addTrace("KQSmartPacket::store(%s,-)", KQStringConversion::toString(code));
    throw;
  }
}

// Stores a map as two parallel string arrays, where element i of one names element i of the other.
// Both codes are checked before anything is built. If the second store fails, the first field is
// removed, so no half of a pair is left behind.
void KQSmartPacket::store(short nameCode, short valueCode, const KQHashMap* map) {
  try {
    refuseDuplicate(nameCode);
    refuseDuplicate(valueCode);
    if (nameCode == valueCode) {
      throwPacketParameter("cannot store duplicate codes", __LINE__);
    }
    if (map == nullptr) {
      throwPacketParameter("cannot store nothing", __LINE__);
    }
    KQSmartPacket names;
    fillStringArray(names, map->size(), [map](int i) { return map->getName(i); });
    KQSmartPacket values;
    fillStringArray(values, map->size(), [map](int i) { return map->getValue(i); });
    store(nameCode, names);
    try {
      store(valueCode, values);
    } catch (...) {
      deleteField(nameCode);
      throw;
    }
  } catch (KQException& e) {
    e.addTrace("KQSmartPacket::store(%s,%s)", KQStringConversion::toString(nameCode),
               KQStringConversion::toString(valueCode));
    throw;
  }
}

// An array with no elements stores nothing and returns without error, though the duplicate and
// null checks still run first.
void KQSmartPacket::store(short code, const ArrayTemplate<char>* strings) {
  try {
    refuseDuplicate(code);
    if (strings == nullptr) {
      throwPacketParameter("cannot store NULL", __LINE__);
    }
    if (strings->size() <= 0) {
      return;
    }
    KQSmartPacket nested;
    fillStringArray(nested, strings->size(), [strings](int i) { return static_cast<const char*>((*strings)[i]); });
    store(code, nested);
  } catch (KQException& e) {
    e.addTrace("KQSmartPacket::store(%s,-)", KQStringConversion::toString(code));
    throw;
  }
}

// Splits on every separator and keeps empty pieces. "a,,b" gives count 3 with "a", "" and "b", and
// an empty text gives count 1 with one empty element. The count is taken first, then each piece is
// cut in place in a private copy.
void KQSmartPacket::store(short code, const KQBasicStringBuffer* text, char separator) {
  try {
    refuseDuplicate(code);
    if (text == nullptr) {
      throwPacketParameter("cannot store NULL", __LINE__);
    }
    StMalloc copy(kq_strdup(text->toStringConst()));
    char* pieces = static_cast<char*>(copy.Get());
    if (pieces == nullptr) {
      throwPacketOutOfMemory(__LINE__);
    }
    int count = 1;
    for (const char* p = pieces; *p != '\0'; ++p) {
      if (*p == separator) {
        ++count;
      }
    }
    KQSmartPacket nested;
    nested.store(kCountCode, count);
    char* piece = pieces;
    for (int i = 1; i <= count; ++i) {
      char* end = piece;
      while (*end != '\0' && *end != separator) {
        ++end;
      }
      // The last piece ends at the terminator, so piece is not advanced and the loop ends on the
      // count.
      const bool last = *end == '\0';
      *end = '\0';
      nested.store(static_cast<short>(i), piece);
      if (!last) {
        piece = end + 1;
      }
    }
    store(code, nested);
  } catch (KQException& e) {
    e.addTrace("KQSmartPacket::store(%s,-,-)", KQStringConversion::toString(code));
    throw;
  }
}

// ---- Set: replace or store ----------------------------------------------------

void KQSmartPacket::removeIfPresent(short code) {
  // Checks before deleting because deleteField throws on a missing code. This way Set never trips
  // the duplicate check.
  if (GetExists(code)) {
    deleteField(code);
  }
}

// Each Set removes any field with the code, then appends the new value at the end, so a replaced
// field moves after all the others.
void KQSmartPacket::Set(short code, int value) {
  removeIfPresent(code);
  store(code, value);
}

void KQSmartPacket::Set(short code, KQLong value) {
  removeIfPresent(code);
  store(code, value);
}

void KQSmartPacket::Set(short code, const char* text) {
  removeIfPresent(code);
  store(code, text);
}

void KQSmartPacket::Set(short code, const KQBasicStringBuffer* text) {
  removeIfPresent(code);
  store(code, text);
}

void KQSmartPacket::Set(short code, const unsigned char* data, int length) {
  removeIfPresent(code);
  store(code, data, length);
}

void KQSmartPacket::Set(short code, const KQSmartPacket& inner) {
  // A self-set copies first, because removing the field would change the packet about to be
  // stored.
  if (&inner == this) {
    const KQSmartPacket copy(inner);
    Set(code, copy);
    return;
  }
  removeIfPresent(code);
  store(code, inner);
}

// Both codes are removed before storing, so the pair replaces whatever either code held.
void KQSmartPacket::Set(short nameCode, short valueCode, const KQHashMap* map) {
  removeIfPresent(nameCode);
  removeIfPresent(valueCode);
  store(nameCode, valueCode, map);
}

void KQSmartPacket::Set(short code, const KQBasicStringBuffer* text, char separator) {
  removeIfPresent(code);
  store(code, text, separator);
}

// ---- The field cursor -----------------------------------------------------------

short KQSmartPacket::readFieldAt(int offset) {
  // Received bytes decide these lengths: nothing is read before it is known
  // to lie inside the packet.
  if (offset > mUsedLen - kFieldHeadSize) {
    // The head itself must fit: offset plus the field head size may not pass mUsedLen.
    KQPacketDataException failure(0);
    failure.SetMessage("field head at offset %d runs past the end of the packet (%d bytes)", offset, mUsedLen);
    failure.addTrace("KQSmartPacket.fetchNext");
    KQ_THROW_LOGGED(failure);
  }
  const unsigned char* head = mBuffer + offset;
  const int length = getUInt24(head + kFieldLengthOffset);
  // Then the value must fit after the head. With mUsedLen 100, a head at 90 and a field head of h
  // bytes, any length above 100 - 90 - h is refused.
  if (length > mUsedLen - offset - kFieldHeadSize) {
    KQPacketDataException failure(0);
    failure.SetMessage("field length %d at offset %d runs past the end of the packet (%d bytes)", length, offset,
                       mUsedLen);
    failure.addTrace("KQSmartPacket.fetchNext");
    KQ_THROW_LOGGED(failure);
  }
  // The cursor moves onto the field only after both checks pass.
  mCurrentCode = static_cast<short>(getInt16(head));
  mCurrentType = head[kFieldTypeOffset];
  mValueOffset = offset + kFieldHeadSize;
  mValueLen = length;
  return mCurrentCode;
}

short KQSmartPacket::fetchFirst() {
  rewind();
  return fetchNext();
}

// Steps on from the end of the current value. At or past mUsedLen there are no more fields, and
// kNoCode is returned.
short KQSmartPacket::fetchNext() {
  if (mBuffer == nullptr) {
    KQSDKInternalException failure(0);
    failure.addTrace("KQSmartPacket.fetchNext");
    KQ_THROW_LOGGED(failure);
  }
  const int next = mValueOffset + mValueLen;
  if (next >= mUsedLen) {
    return kNoCode;
  }
  return readFieldAt(next);
}

// A linear scan from the first field. On success the cursor rests on the first field with the
// code, which GetData, GetLong and the other readers then use. A miss leaves the cursor at the
// end.
bool KQSmartPacket::findField(short code) {
  if (code == kNoCode) {
    KQParameterException failure(0);
    failure.SetMessage("invalid code requested");
    failure.addTrace("KQSmartPacket.findField(%s)", KQStringConversion::toString(code));
    KQ_THROW_LOGGED(failure);
  }
  if (mBuffer == nullptr) {
    return false;
  }
  for (short found = fetchFirst(); found != kNoCode; found = fetchNext()) {
    if (found == code) {
      return true;
    }
  }
  return false;
}

void KQSmartPacket::setFetchCursor(short code) {
  if (code == kNoCode) {
    KQParameterException failure(0);
    failure.SetMessage("invalid code requested");
    failure.addTrace("KQSmartPacket.setFetchCursor(%s)", KQStringConversion::toString(code));
    KQ_THROW_LOGGED(failure);
  }
  // Shortcut: when the cursor already sits on a field with this code, no rescan is done. During
  // toString's walk this is the field just read, even when an earlier field shares its code.
  if (mBuffer != nullptr && mCurrentCode == code) {
    return;
  }
  if (!findField(code)) {
    KQRequiredPacketFieldMissingException failure(0);
    failure.SetMessage("field id=%ld missing", static_cast<long>(code));
    failure.addTrace("KQSmartPacket.setFetchCursor(%s)", KQStringConversion::toString(code));
    KQ_THROW_LOGGED(failure);
  }
}

// ---- Reading ------------------------------------------------------------------

bool KQSmartPacket::GetExists(short code) { return findField(code); }

// Returns the type of the first field with the code, or kTypeInvalid when there is none.
int KQSmartPacket::GetFieldType(short code) { return findField(code) ? mCurrentType : static_cast<int>(kTypeInvalid); }

// Points into this packet's buffer, so it is only valid until the next store, Set, delete or
// regrowth moves or shifts the bytes.
unsigned char* KQSmartPacket::GetData(short code) {
  setFetchCursor(code);
  return mBuffer + mValueOffset;
}

int KQSmartPacket::GetDataLen(short code) {
  setFetchCursor(code);
  return mValueLen;
}

// GetLong first, then its low 32 bits: a long of 0x100000005 reads as 5.
int KQSmartPacket::GetInt(short code) {
  // Every integer type reads as its 64-bit value; an int32 is its low half.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(GetLong(code))));
}

// An absent field gives defaultValue, but a present field of a non-integer type still throws.
int KQSmartPacket::GetInt(short code, int defaultValue) { return findField(code) ? GetInt(code) : defaultValue; }

// Each integer type is accepted only at its exact length: integer 4 bytes, long 8, boolean 1 (low
// bit only), short 2 (sign-extended). Any other type or length throws KQSDKInternalException.
KQLong KQSmartPacket::GetLong(short code) {
  setFetchCursor(code);
  const unsigned char* value = mBuffer + mValueOffset;
  switch (mCurrentType) {
    case kTypeInteger:
      if (mValueLen == kInt32Size) {
        return getInt32(value);
      }
      break;
    case kTypeLong:
      if (mValueLen == kInt64Size) {
        return getInt64(value);
      }
      break;
    case kTypeBoolean:
      if (mValueLen == kBoolSize) {
        return value[0] & 1;
      }
      break;
    case kTypeShort:
      if (mValueLen == kInt16Size) {
        return getInt16(value);
      }
      break;
    default:
      break;
  }
  throwWrongValue(__LINE__);
}

KQLong KQSmartPacket::GetLong(short code, KQLong defaultValue) {
  return findField(code) ? GetLong(code) : defaultValue;
}

unsigned char KQSmartPacket::GetBool(short code) { return static_cast<unsigned char>(GetInt(code) & 1); }

// Unlike GetBool(code), this reads the low bit of the value's first byte whatever the field type.
// An empty value throws.
unsigned char KQSmartPacket::GetBool(short code, unsigned char defaultValue) {
  if (!findField(code)) {
    return defaultValue;
  }
  if (mValueLen < kBoolSize) {
    throwPacketData("empty value where a flag was expected", __LINE__);
  }
  return mBuffer[mValueOffset] & 1;
}

// A field of another type leaves out untouched and raises no error. A missing field throws.
void KQSmartPacket::GetString(short code, KQBasicStringBuffer& out) {
  setFetchCursor(code);
  if (mCurrentType == kTypeString) {
    out.strncpy(reinterpret_cast<const char*>(mBuffer + mValueOffset), mValueLen);
  }
}

// Copies at most *size - 1 bytes and terminates them, then sets *size to the full length + 1. With
// a 10-byte value and *size 4, buffer gets 3 bytes and a terminator, and *size becomes 11.
void KQSmartPacket::GetString(short code, char* buffer, int* size) {
  if (buffer == nullptr || size == nullptr || *size < 1) {
    throwPacketParameter("invalid buffer", __LINE__);
  }
  setFetchCursor(code);
  if (mCurrentType != kTypeString) {
    throwWrongValue(__LINE__);
  }
  const int copied = mValueLen < *size - 1 ? mValueLen : *size - 1;
  kq_memcpy(buffer, mBuffer + mValueOffset, copied);
  buffer[copied] = '\0';
  *size = mValueLen + 1;
}

// Reads through a narrow buffer of *size bytes, then converts at most that many wide characters.
// *size ends as the full narrow length + 1, as the call above leaves it.
void KQSmartPacket::GetString(short code, wchar_t* buffer, int* size) {
  if (buffer == nullptr || size == nullptr || *size < 1) {
    throwPacketParameter("invalid buffer", __LINE__);
  }
  const int wideCount = *size;
  StMalloc narrow(wideCount, 0);
  kq_memset(narrow.Get(), 0, wideCount);
  GetString(code, static_cast<char*>(narrow.Get()), size);
  kq_mbstowcs(buffer, static_cast<const char*>(narrow.Get()), wideCount);
}

// Returns a new zero-filled block of 4 * length + 4 bytes, so the text is always terminated, and
// the caller frees it. A 0-byte value gives a 4-byte empty string. The flag is unused.
char* KQSmartPacket::GetString(short code, unsigned char /*flag*/) {
  setFetchCursor(code);
  const long long blockSize = static_cast<long long>(kTextBlockFactor) * mValueLen + kTextBlockFactor;
  unsigned char* block = allocate(blockSize, __LINE__);
  kq_memset(block, 0, blockSize);
  char* text = reinterpret_cast<char*>(block);
  kq_strncpy(text, reinterpret_cast<const char*>(mBuffer + mValueOffset), mValueLen);
  return text;
}

// The caller owns the returned buffer. The unique_ptr frees it if strncpy throws.
KQStringBuffer* KQSmartPacket::GetString(short code) {
  setFetchCursor(code);
  const unsigned char* value = mBuffer + mValueOffset;
  const int length = mValueLen;
  std::unique_ptr<KQStringBuffer> text(new KQStringBuffer(length));
  text->strncpy(reinterpret_cast<const char*>(value), length);
  return text.release();
}

// Returns the value's length in bytes for any field type, and also writes it to length when given.
int KQSmartPacket::GetStringLen(short code, int* length) {
  setFetchCursor(code);
  if (length != nullptr) {
    *length = mValueLen;
  }
  return mValueLen;
}

// Rebuilds a standalone packet from the stored bytes: the marker, a zero length field, then the
// value from the magic on. Returns out's used length, which is the value length plus
// kMarkerAndLengthSize.
int KQSmartPacket::GetSmartPacket(short code, KQSmartPacket& out) {
  setFetchCursor(code);
  const int length = mValueLen;
  // At least a whole head, so that a short (lying) value still leaves a
  // buffer every operation can look at.
  const long long size = static_cast<long long>(length) + kMarkerAndLengthSize;
  const long long capacity = size < kHeadSize ? kHeadSize : size;
  unsigned char* block = allocate(capacity, __LINE__);
  kq_memset(block, 0, capacity);
  kq_memcpy(block, kPacketMarkerBytes, kMarkerLength);
  kq_memcpy(block + kMarkerAndLengthSize, mBuffer + mValueOffset, length);
  // out may be this packet: its buffer is released only after the copy.
  kq_free(out.mBuffer);
  out.mBuffer = block;
  out.mCapacity = static_cast<int>(capacity);
  out.mUsedLen = static_cast<int>(size);
  out.rewind();
  return out.mUsedLen;
}

// Unpacks a nested array and returns the element count from its field 0. A zero or negative count
// gives 0.
int KQSmartPacket::openArray(short code, KQSmartPacket& nested) {
  GetSmartPacket(code, nested);
  const int count = nested.GetInt(kCountCode);
  if (count <= 0) {
    return 0;
  }
  // Each element needs at least a field head: a larger count is a lie that
  // must not decide the size of an allocation.
  const int room = (nested.mUsedLen - kHeadSize) / kFieldHeadSize;
  // For example, if the nested bytes past the head leave room for 3 field heads, any count above 3
  // fails here.
  if (count > room) {
    KQPacketDataException failure(0);
    failure.SetMessage("element count %d exceeds what the packet holds", count);
    KQ_THROW_LOGGED(failure);
  }
  return count;
}

// Returns a new array of buffers with element i taken from field i + 1. An empty array gives
// nullptr with count 0. count is set only once every element has been read.
KQBasicStringBuffer* KQSmartPacket::GetStrArray(short code, int& count) {
  count = 0;
  KQSmartPacket nested;
  const int elements = openArray(code, nested);
  if (elements <= 0) {
    return nullptr;
  }
  KQBasicStringBuffer* array = KQBasicStringBuffer::createArray(elements);
  try {
    for (int i = 0; i < elements; ++i) {
      // A non-string element leaves its buffer empty, since GetString(code, out) ignores other
      // types.
      nested.GetString(static_cast<short>(i + 1), array[i]);
    }
  } catch (...) {
    delete[] array;
    throw;
  }
  count = elements;
  return array;
}

// Each element is a block from GetString(code, flag). StMalloc holds it until push_back has taken
// the pointer, so a throw before then frees it. Release the result with deleteStrArrayTemplate.
ArrayTemplate<char>* KQSmartPacket::GetStrArray(short code, int& count, unsigned char flag) {
  count = 0;
  KQSmartPacket nested;
  const int elements = openArray(code, nested);
  if (elements <= 0) {
    return nullptr;
  }
  std::unique_ptr<ArrayTemplate<char>> array(new ArrayTemplate<char>(1, kFreeElements));
  for (int i = 0; i < elements; ++i) {
    StMalloc text(nested.GetString(static_cast<short>(i + 1), flag));
    array->push_back(static_cast<char*>(text.Get()));
    text.release();
  }
  count = elements;
  return array.release();
}

KQLong* KQSmartPacket::GetLongArray(short code, int& count) {
  count = 0;
  KQSmartPacket nested;
  const int elements = openArray(code, nested);
  if (elements <= 0) {
    return nullptr;
  }
  // allocate refuses any product of elements and sizeof(KQLong) above INT_MAX. StMalloc frees the
  // block if an element throws.
  StMalloc values(allocate(static_cast<long long>(elements) * sizeof(KQLong), __LINE__));
  KQLong* array = static_cast<KQLong*>(values.Get());
  for (int i = 0; i < elements; ++i) {
    array[i] = nested.GetLong(static_cast<short>(i + 1));
  }
  count = elements;
  // The caller owns the block and frees it with deleteLongArray.
  return static_cast<KQLong*>(values.release());
}

void KQSmartPacket::deleteLongArray(KQLong* values) { kq_free(values); }

void KQSmartPacket::deleteStrArrayTemplate(ArrayTemplate<char>* strings) { delete strings; }

// ---- Editing ------------------------------------------------------------------

void KQSmartPacket::deleteField(short code) {
  // Only the first field with the code is cut out, head and value, by moving the rest of the
  // packet down. A missing code throws.
  setFetchCursor(code);
  const int start = mValueOffset - kFieldHeadSize;
  const int end = mValueOffset + mValueLen;
  std::memmove(mBuffer + start, mBuffer + end, mUsedLen - end);
  mUsedLen -= end - start;
  // Offsets after the cut are stale, so the cursor returns to the start.
  rewind();
}

// Keeps the head and the capacity. An unallocated packet stays unallocated.
void KQSmartPacket::deleteAllFields() {
  if (mBuffer != nullptr) {
    mUsedLen = kHeadSize;
    rewind();
  }
}

// ---- Whole packets ------------------------------------------------------------

void KQSmartPacket::toBytes(void** data, int* length) {
  // Writes the length field and hands out the internal buffer itself, not a copy, so it is only
  // valid until the packet changes. An unallocated packet first becomes an empty one.
  if (mBuffer == nullptr) {
    grow(0);
  }
  putInt32(mBuffer + kLengthOffset, mUsedLen - kMarkerAndLengthSize);
  *data = mBuffer;
  *length = mUsedLen;
}

// Writes a byte-array field head for a value the caller sends separately, and sets the length
// field as if those value bytes followed. mUsedLen is not advanced. For mUsedLen 40 and length
// 1000, the caller sends the first 40-plus-head bytes of data and then the 1000 value bytes.
void KQSmartPacket::toBytesBeforeValue(short code, int length, void** data, int* headLength) {
  refuseDuplicate(code);
  if (length > kMaxValueLength) {
    throwPacketParameter("data overflow", __LINE__);
  }
  if (length < 0) {
    throwPacketParameter("invalid length", __LINE__);
  }
  // grow(0) makes room for exactly the field head that is written next.
  grow(0);
  unsigned char* at = mBuffer + mUsedLen;
  putInt16(at, code);
  at[kFieldTypeOffset] = static_cast<unsigned char>(kTypeByteArray);
  putInt24(at + kFieldLengthOffset, length);
  const int head = mUsedLen + kFieldHeadSize;
  putInt32(mBuffer + kLengthOffset, head + length - kMarkerAndLengthSize);
  *data = mBuffer;
  *headLength = head;
}

// Accepts either a whole wire packet that starts with the marker, whose length field must equal
// length - kMarkerAndLengthSize, or bare bytes that start at the magic, to which a marker and
// length field are added. Either way the magic must follow.
void KQSmartPacket::fromBytes(const void* data, int length) {
  // Earlier content is dropped first, even when the new bytes are refused.
  deleteMemory();
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (bytes == nullptr || length < kMagicLength) {
    throwPacketData("packet too short", __LINE__);
  }
  if (kq_memcmp(bytes, kPacketMarkerBytes, kMarkerLength) == 0) {
    if (length < kHeadSize) {
      throwPacketData("packet too short", __LINE__);
    }
    mBuffer = allocate(length, __LINE__);
    kq_memcpy(mBuffer, bytes, length);
    mCapacity = length;
    mUsedLen = length;
    if (getInt32(mBuffer + kLengthOffset) != length - kMarkerAndLengthSize) {
      throwPacketData("wrong length field", __LINE__);
    }
  } else {
    const long long size = static_cast<long long>(length) + kMarkerAndLengthSize;
    mBuffer = allocate(size, __LINE__);
    kq_memcpy(mBuffer, kPacketMarkerBytes, kMarkerLength);
    putInt32(mBuffer + kLengthOffset, length);
    kq_memcpy(mBuffer + kMarkerAndLengthSize, bytes, length);
    mCapacity = static_cast<int>(size);
    mUsedLen = static_cast<int>(size);
  }
  checkMagic();
}

void KQSmartPacket::checkMagic() {
  if (mBuffer == nullptr || mUsedLen < kHeadSize || kq_memcmp(mBuffer + kMagicOffset, SP_MAGIC, kMagicLength) != 0) {
    KQPacketDataException failure(0);
    failure.addTrace("KQSmartPacket.checkMagic");
    KQ_THROW_LOGGED(failure);
  }
}

// Also true for an allocated packet that holds only its head.
bool KQSmartPacket::IsEmpty() const { return mBuffer == nullptr || mUsedLen <= kHeadSize; }

const unsigned char* KQSmartPacket::GetEOFMarker() { return kEOFMarkerBytes; }

// ---- Text -----------------------------------------------------------------------

char* KQSmartPacket::GetFieldName(long code, char* buffer, unsigned size) {
  // With no room, buffer is returned unchanged. One byte gets just the terminator. Otherwise
  // "fieldcode=" and the code are written within size - 1 bytes.
  if (buffer == nullptr || size == 0) {
    return buffer;
  }
  if (size == 1) {
    buffer[0] = '\0';
  } else {
    kq_snprintf(buffer, size - 1, "fieldcode=%ld", code);
  }
  return buffer;
}

// Appends one line: two spaces, the name, type= and value=. Integer types show their number,
// strings their text, and other types only their length in bytes. A type outside the name table
// appends nothing.
void KQSmartPacket::toString(KQStringBuffer& text, int code, int type) {
  if (type < kTypeInvalid || type > kTypeShort) {
    return;
  }
  const short fieldCode = static_cast<short>(code);
  char name[kFieldNameSize];
  name[0] = '\0';
  GetFieldName(code, name, sizeof(name));
  char number[kNumberTextSize];
  text.strcat("  ");
  text.strcat(name);
  text.strcat(" type=");
  text.strcat(kTypeNames[type]);
  text.strcat(" value=");
  switch (type) {
    case kTypeInteger:
    case kTypeLong:
    case kTypeBoolean:
    case kTypeShort:
      // GetLong's cursor shortcut reads the field the walk is currently on.
      kq_snprintf(number, sizeof(number), "%lld", GetLong(fieldCode));
      text.strcat(number);
      break;
    case kTypeString: {
      KQStringBuffer value;
      value.strncpy(reinterpret_cast<const char*>(GetData(fieldCode)), GetDataLen(fieldCode));
      text.strcat(value.toStringConst());
      break;
    }
    default:
      kq_snprintf(number, sizeof(number), "%ld", static_cast<long>(GetDataLen(fieldCode)));
      text.strcat(number);
      break;
  }
  text.strcat("\n");
}

void KQSmartPacket::appendUnreadable(KQStringBuffer& text, const char* what) {
  text.strcat("  ");
  text.strcat(what);
  text.strcat(" ");
  text.strcat(kUnreadableText);
  text.strcat("\n");
}

// The caller owns the returned text, and print frees it through StMalloc. An unallocated packet
// renders as "invalid packet.".
char* KQSmartPacket::toString() {
  KQStringBuffer text;
  if (mBuffer == nullptr) {
    text.strcpy("invalid packet.\n");
    return text.release(0);
  }
  text.strcpy("SmartPacket\n");
  // The walk keeps its own position: a field's rendering may move the cursor.
  int offset = kHeadSize;
  while (offset < mUsedLen) {
    short code = kNoCode;
    try {
      code = readFieldAt(offset);
    } catch (const KQException&) {
      // A field head or length that runs past the end: nothing after it
      // can be found.
      appendUnreadable(text, kRestOfPacket);
      break;
    }
    // A field whose wire code equals kNoCode also ends the walk.
    if (code == kNoCode) {
      break;
    }
    const int type = mCurrentType;
    offset = mValueOffset + mValueLen;
    // Renderings go to log lines, and a value a peer sent malformed must not
    // make the logging caller fail: such a field is marked and the rest of
    // the packet still rendered.
    try {
      KQStringBuffer line;
      toString(line, code, type);
      text.strcat(line.toStringConst());
    } catch (const KQException&) {
      char name[kFieldNameSize];
      name[0] = '\0';
      GetFieldName(code, name, sizeof(name));
      // Forces termination whatever GetFieldName wrote.
      name[sizeof(name) - 1] = '\0';
      appendUnreadable(text, name);
    }
  }
  // The renderings moved the cursor, so it is put back at the start.
  rewind();
  return text.release(0);
}

void KQSmartPacket::print() {
  StMalloc text(toString());
  kq_printf("%s", static_cast<const char*>(text.Get()));
}
