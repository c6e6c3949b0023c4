// String map: entries packed from slot 0, each entry's name and value in one block.
#include "KQHashMap.h"

#include <errno.h>

#include <algorithm>
#include <cstddef>

#include "KQException.h"
#include "KQUtils.h"
#include "KQXMLCodec.h"
#include "kqos.h"

namespace {

// Slots of the first growth; later growths add twice the slot count.
const int kFirstSlots = 2;
// _put uses this factor. A full map adds twice its slot count, so 2 slots become 6, then 18.
const int kGrowthFactor = 2;
// Input counts of the codec that mean "up to the terminating zero".
const int kZeroTerminated = -1;

// Returned for an out-of-range or empty slot instead of null.
const char kEmpty[] = "";

// The five predefined XML entities and the characters they stand for.
struct XMLEntity {
  const char* text;
  int length;
  char character;
};
// Each entry holds an entity's text, its length for kq_strncmp, and the character it decodes to.
const XMLEntity kXMLEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

// Only A to Z are folded, so names compare the same way in any locale.
char toLowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal texts of equal length, ignoring the case of ASCII letters only.
bool namesMatch(const char* stored, const char* wanted) {
  // The loop stops at the first difference or when both texts end together. "Host" matches "host"
  // but not "hosts".
  for (;; ++stored, ++wanted) {
    if (toLowerASCII(*stored) != toLowerASCII(*wanted)) {
      return false;
    }
    if (*stored == '\0') {
      return true;
    }
  }
}

// Decodes the XML entities of text in place, in one pass: decoded
// characters are not read again; the decoded length.
size_t decodeXMLEntities(char* text) {
  char* out = text;
  const char* in = text;
  while (*in != '\0') {
    bool decoded = false;
    // An '&' that starts none of the five entities is copied unchanged.
    if (*in == '&') {
      for (const XMLEntity& entity : kXMLEntities) {
        // On a match the entity becomes one character and its text is skipped. Because decoded
        // characters are not read again, "&amp;lt;" becomes "&lt;", not "<".
        if (kq_strncmp(in, entity.text, entity.length) == 0) {
          *out++ = entity.character;
          in += entity.length;
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) {
      *out++ = *in++;
    }
  }
  *out = '\0';
  // The returned length excludes the NUL, and the text may now be shorter than before.
  return static_cast<size_t>(out - text);
}

// Converts a UTF-16 text for storage; null when it cannot be converted.
char* utf16ToStoredText(const unsigned short* text) {
  try {
    // Any exception thrown by the conversion is turned into a null return.
    return KQConvertUTF16ToUTF8(text, kZeroTerminated, 1, KQUtils::isReadOfInvalidXMLAllowed());
  } catch (...) {
    return nullptr;
  }
}

[[noreturn]] void throwMapOutOfMemory() {
  KQOutOfMemException failure(ENOMEM);
  KQ_THROW_LOGGED(failure);
}

// Whether the size bytes at pairs are count pairs of NUL-terminated texts.
bool holdsPairs(const char* pairs, size_t size, int count) {
  // The bytes must end in a NUL and hold exactly two NULs per pair. For example, "a\0b\0" with
  // size 4 is one pair.
  return size > 0 && pairs[size - 1] == '\0' &&
         std::count(pairs, pairs + size, '\0') == 2 * static_cast<std::ptrdiff_t>(count);
}

// The block "name\0value\0" of a new entry; null when memory runs out.
char* makeBlock(const char* name, size_t nameLength, const char* value, size_t valueLength) {
  // The lengths are given explicitly, so name and value need not end there. Each part gets its own
  // NUL, and the value starts at nameLength + 1.
  char* block = static_cast<char*>(kq_malloc(nameLength + 1 + valueLength + 1));
  if (block != nullptr) {
    kq_memcpy(block, name, nameLength);
    block[nameLength] = '\0';
    kq_memcpy(block + nameLength + 1, value, valueLength);
    block[nameLength + 1 + valueLength] = '\0';
  }
  return block;
}

}  // namespace

KQHashMap::KQHashMap() : mSlotCount(0), mEntryCount(0), mEntries(nullptr), mPairsBlock(nullptr) {}

// A copy gets its own blocks and no pairs block. Entries from the other map's pairs block are
// allocated separately.
KQHashMap::KQHashMap(const KQHashMap& other)
    : mSlotCount(other.mSlotCount),
      mEntryCount(other.mEntryCount),
      mEntries(copyEntries(other.mEntries, other.mSlotCount, other.mEntryCount)),
      mPairsBlock(nullptr) {}

KQHashMap& KQHashMap::operator=(const KQHashMap& other) {
  if (this == &other) {
    return *this;
  }
  // The entries are copied before anything is released, so an out-of-memory throw leaves this map
  // unchanged.
  Entry* entries = copyEntries(other.mEntries, other.mSlotCount, other.mEntryCount);
  releaseMem();
  mSlotCount = other.mSlotCount;
  mEntryCount = other.mEntryCount;
  mEntries = entries;
  return *this;
}

KQHashMap::~KQHashMap() { releaseMem(); }

KQHashMap* KQHashMap::createInstance() { return new KQHashMap(); }

// Every copy gets a block of its own.
KQHashMap::Entry* KQHashMap::copyEntries(const Entry* source, int slotCount, int copyCount) {
  if (slotCount == 0) {
    return nullptr;
  }
  // Slots past copyCount stay zeroed and read as empty, with a null name.
  Entry* copy = static_cast<Entry*>(kq_calloc(static_cast<size_t>(slotCount), sizeof(Entry)));
  if (copy == nullptr) {
    throwMapOutOfMemory();
  }
  for (int i = 0; i < copyCount; ++i) {
    const Entry& entry = source[i];
    if (entry.name == nullptr) {
      continue;
    }
    // The value offset is taken from the source entry, so name and value keep their layout in the
    // new block.
    const size_t valueOffset = static_cast<size_t>(entry.value - entry.name);
    const size_t blockSize = valueOffset + kq_strlen(entry.value) + 1;
    char* block = static_cast<char*>(kq_malloc(blockSize));
    if (block == nullptr) {
      // The blocks already copied are freed, together with the array, before the throw.
      freeEntries(copy, slotCount);
      throwMapOutOfMemory();
    }
    kq_memcpy(block, entry.name, blockSize);
    copy[i] = Entry{block, block + valueOffset, false};
  }
  return copy;
}

void KQHashMap::freeEntries(Entry* entries, int count) {
  if (entries == nullptr) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    freeBlock(entries[i]);
  }
  kq_free(entries);
}

void KQHashMap::freeBlock(const Entry& entry) {
  // Entries inside the shared pairs block are not freed one by one; releaseMem frees that block.
  if (!entry.inPairsBlock) {
    kq_free(entry.name);
  }
}

void KQHashMap::releaseMem() {
  freeEntries(mEntries, mSlotCount);
  mEntries = nullptr;
  kq_free(mPairsBlock);
  mPairsBlock = nullptr;
}

const char* KQHashMap::getName(int index) const {
  // An out-of-range index or an empty slot gives the empty text, never null.
  if (index < 0 || index >= mSlotCount || mEntries[index].name == nullptr) {
    return kEmpty;
  }
  return mEntries[index].name;
}

const char* KQHashMap::getValue(int index) const {
  if (index < 0 || index >= mSlotCount || mEntries[index].name == nullptr) {
    return kEmpty;
  }
  return mEntries[index].value;
}

int KQHashMap::findSlot(const char* name) const {
  if (name == nullptr) {
    return -1;
  }
  // The search runs linearly over the packed entries, ignores ASCII case, and returns the first
  // match.
  for (int i = 0; i < mEntryCount; ++i) {
    if (namesMatch(mEntries[i].name, name)) {
      return i;
    }
  }
  return -1;
}

const char* KQHashMap::getValue(const char* name) const {
  int slot = findSlot(name);
  // Unlike getValue(int), a missing name gives null here.
  return slot < 0 ? nullptr : mEntries[slot].value;
}

void KQHashMap::resize(int count) {
  // count is the room wanted beyond the live entries: 3 entries and a count of 4 ask for 7 slots.
  // A map that already has enough slots is left unchanged.
  int wanted = mEntryCount + count;
  if (mSlotCount >= wanted) {
    return;
  }
  Entry* entries = static_cast<Entry*>(kq_calloc(static_cast<size_t>(wanted), sizeof(Entry)));
  if (entries == nullptr) {
    // The map keeps its slots; the put that asked for room fails.
    return;
  }
  if (mEntryCount > 0) {
    // Only live entries are copied; calloc leaves the other slots empty.
    kq_memcpy(entries, mEntries, static_cast<size_t>(mEntryCount) * sizeof(Entry));
  }
  kq_free(mEntries);
  mEntries = entries;
  mSlotCount = wanted;
}

int KQHashMap::_put(Entry entry) {
  if (mEntryCount >= mSlotCount) {
    // A full map asks for 2 slots the first time, and after that for twice its slot count more.
    resize(mSlotCount == 0 ? kFirstSlots : kGrowthFactor * mSlotCount);
  }
  // The map is still full only when resize could not allocate.
  if (mEntryCount >= mSlotCount) {
    return -1;
  }
  // Entries are packed from slot 0, so the first free slot is the next one.
  const int slot = mEntryCount;
  mEntries[slot] = entry;
  ++mEntryCount;
  return slot;
}

int KQHashMap::put(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) {
    return -1;
  }
  // There is no check for an existing name. Putting the same name twice stores two entries, and
  // findSlot returns the first.
  return put(name, kq_strlen(name), value, kq_strlen(value));
}

int KQHashMap::put(const char* name, size_t nameLength, const char* value, size_t valueLength) {
  if (name == nullptr || value == nullptr) {
    return -1;
  }
  char* block = makeBlock(name, nameLength, value, valueLength);
  if (block == nullptr) {
    return -1;
  }
  const int slot = _put(Entry{block, block + nameLength + 1, false});
  // When no slot was found, the block is not kept.
  if (slot == -1) {
    kq_free(block);
  }
  return slot;
}

int KQHashMap::putPairs(const char* pairs, size_t size, int count) {
  // Null, malformed or empty input adds nothing and returns 0.
  if (pairs == nullptr || count <= 0 || !holdsPairs(pairs, size, count)) {
    return 0;
  }
  if (mPairsBlock != nullptr) {
    // The map holds one pairs block: later batches are put entry by entry.
    int added = 0;
    // Stops at the first failed put and returns the number of entries added.
    for (const char* name = pairs; added < count; ++added) {
      const char* value = name + kq_strlen(name) + 1;
      if (put(name, value) == -1) {
        break;
      }
      name = value + kq_strlen(value) + 1;
    }
    return added;
  }
  resize(count);
  char* block = static_cast<char*>(kq_malloc(size));
  // All count entries must fit after resize; otherwise nothing is added and 0 is returned.
  if (mSlotCount - mEntryCount < count || block == nullptr) {
    kq_free(block);
    return 0;
  }
  // The bytes are copied into one block. Each entry points into that block and is flagged
  // inPairsBlock.
  kq_memcpy(block, pairs, size);
  char* name = block;
  for (int i = 0; i < count; ++i) {
    char* value = name + kq_strlen(name) + 1;
    mEntries[mEntryCount++] = Entry{name, value, true};
    name = value + kq_strlen(value) + 1;
  }
  mPairsBlock = block;
  return count;
}

void KQHashMap::replace(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) {
    return;
  }
  int slot = findSlot(name);
  if (slot < 0) {
    put(name, value);
    return;
  }
  // The entry keeps the name it was stored with.
  Entry& entry = mEntries[slot];
  // The stored name's length is the distance from the name to its value, minus the name's NUL.
  const size_t nameLength = static_cast<size_t>(entry.value - entry.name) - 1;
  char* block = makeBlock(entry.name, nameLength, value, kq_strlen(value));
  if (block == nullptr) {
    // Unlike put, a failed allocation here throws. The old entry is freed only after the new block
    // exists.
    throwMapOutOfMemory();
  }
  freeBlock(entry);
  entry = Entry{block, block + nameLength + 1, false};
}

int KQHashMap::remove(const char* name) {
  int slot = findSlot(name);
  if (slot < 0) {
    return -1;
  }
  // The entries after the removed slot move down one place and the last slot is cleared, so
  // entries stay packed. Text inside a pairs block stays until releaseMem.
  freeBlock(mEntries[slot]);
  for (int i = slot; i < mEntryCount - 1; ++i) {
    mEntries[i] = mEntries[i + 1];
  }
  mEntries[mEntryCount - 1] = Entry{nullptr, nullptr, false};
  --mEntryCount;
  // Returns the index the removed entry had.
  return slot;
}

int KQHashMap::putList(const char** list, int count) {
  if (list == nullptr) {
    return 0;
  }
  int added = 0;
  // Items are read as name and value pairs, and an odd last item is ignored. A failed put, such as
  // one with a null item, is skipped without stopping the loop.
  for (int i = 0; i + 1 < count; i += 2) {
    if (put(list[i], list[i + 1]) != -1) {
      ++added;
    }
  }
  return added;
}

int KQHashMap::putList(const char* names, const char* value, char separator) {
  if (names == nullptr || value == nullptr) {
    return 0;
  }
  const size_t valueLength = kq_strlen(value);
  int added = 0;
  const char* piece = names;
  for (;;) {
    // Each piece between separators becomes a name with the same value. "a,b" with ',' adds a and
    // b, and "a,,b" also adds an empty name.
    const char* end = kq_strchr(piece, separator);
    const size_t length = end != nullptr ? static_cast<size_t>(end - piece) : kq_strlen(piece);
    if (put(piece, length, value, valueLength) == -1) {
      // Stops at the first failed put.
      break;
    }
    ++added;
    if (end == nullptr) {
      break;
    }
    piece = end + 1;
  }
  return added;
}

int KQHashMap::rawPut(const unsigned short* name, const unsigned short* value) {
  if (name == nullptr || value == nullptr) {
    return -1;
  }
  char* storedName = utf16ToStoredText(name);
  // The value is converted only when the name was.
  char* storedValue = storedName != nullptr ? utf16ToStoredText(value) : nullptr;
  int slot = -1;
  if (storedName != nullptr && storedValue != nullptr) {
    // Entities are decoded in the value only; the name is stored as converted.
    const size_t valueLength = decodeXMLEntities(storedValue);
    slot = put(storedName, kq_strlen(storedName), storedValue, valueLength);
  }
  // put copies both texts into its own block, so the converted texts are freed whatever the
  // outcome.
  kq_free(storedName);
  kq_free(storedValue);
  return slot;
}

void KQHashMap::makeUnique() {
  // The previous blocks and array stay with whoever shares them.
  mEntries = copyEntries(mEntries, mSlotCount, mSlotCount);
  mPairsBlock = nullptr;
}
