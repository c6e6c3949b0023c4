// String map: parallel name and value arrays, entries packed from slot 0.
#include "KQHashMap.h"

#include <errno.h>

#include "KQConstStringBuffer.h"
#include "KQException.h"
#include "KQUtils.h"
#include "KQXMLCodec.h"
#include "kqos.h"

namespace {

// Slots of the first growth; later growths add twice the slot count.
const int kFirstSlots = 2;
const int kGrowthFactor = 2;
// Input counts of the codec that mean "up to the terminating zero".
const int kZeroTerminated = -1;

const char kEmpty[] = "";

// The five predefined XML entities and the characters they stand for.
struct XMLEntity {
  const char* text;
  int length;
  char character;
};
const XMLEntity kXMLEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

bool namesMatch(const char* stored, const char* wanted) {
  KQConstStringBuffer view(stored);
  return view.strcasecmp(wanted, -1) == 0;
}

// Decodes the XML entities of text in place, in one pass: decoded
// characters are not read again.
void decodeXMLEntities(char* text) {
  char* out = text;
  const char* in = text;
  while (*in != '\0') {
    bool decoded = false;
    if (*in == '&') {
      for (const XMLEntity& entity : kXMLEntities) {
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
}

// Converts a UTF-16 text for storage; null when it cannot be converted.
char* utf16ToStoredText(const unsigned short* text) {
  try {
    return KQConvertUTF16ToUTF8(text, kZeroTerminated, 1, KQUtils::isReadOfInvalidXMLAllowed());
  } catch (...) {
    return nullptr;
  }
}

[[noreturn]] void throwOutOfMemory() {
  KQOutOfMemException failure(ENOMEM);
  failure.log(__FILE__, __LINE__);
  throw failure;
}

char** allocSlots(int count) {
  char** slots = static_cast<char**>(kq_malloc(count * sizeof(char*)));
  if (slots != nullptr) {
    kq_memset(slots, 0, count * sizeof(char*));
  }
  return slots;
}

void freeStrings(char** slots, int count) {
  if (slots == nullptr) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    kq_free(slots[i]);
  }
  kq_free(slots);
}

// A zeroed array of slotCount entries holding copies of the first copyCount
// strings of source; null for a slot count of 0. Throws when memory runs out.
char** copyStrings(char* const* source, int slotCount, int copyCount) {
  if (slotCount == 0) {
    return nullptr;
  }
  char** copy = allocSlots(slotCount);
  if (copy == nullptr) {
    throwOutOfMemory();
  }
  for (int i = 0; i < copyCount; ++i) {
    if (source[i] != nullptr) {
      copy[i] = kq_strdup(source[i]);
      if (copy[i] == nullptr) {
        freeStrings(copy, slotCount);
        throwOutOfMemory();
      }
    }
  }
  return copy;
}

}  // namespace

KQHashMap::KQHashMap() : mSlotCount(0), mEntryCount(0), mNames(nullptr), mValues(nullptr) {}

KQHashMap::KQHashMap(const KQHashMap& other)
    : mSlotCount(other.mSlotCount), mEntryCount(other.mEntryCount), mNames(nullptr), mValues(nullptr) {
  mNames = other.copyNameArray();
  try {
    mValues = other.copyValueArray();
  } catch (...) {
    freeStrings(mNames, mSlotCount);
    throw;
  }
}

KQHashMap& KQHashMap::operator=(const KQHashMap& other) {
  if (this == &other) {
    return *this;
  }
  char** names = other.copyNameArray();
  char** values = nullptr;
  try {
    values = other.copyValueArray();
  } catch (...) {
    freeStrings(names, other.mSlotCount);
    throw;
  }
  releaseMem();
  mSlotCount = other.mSlotCount;
  mEntryCount = other.mEntryCount;
  mNames = names;
  mValues = values;
  return *this;
}

KQHashMap::~KQHashMap() { releaseMem(); }

KQHashMap* KQHashMap::createInstance() { return new KQHashMap(); }

void KQHashMap::releaseMem() {
  freeStrings(mNames, mSlotCount);
  freeStrings(mValues, mSlotCount);
  mNames = nullptr;
  mValues = nullptr;
}

char** KQHashMap::copyNameArray() const { return copyStrings(mNames, mSlotCount, mEntryCount); }

char** KQHashMap::copyValueArray() const { return copyStrings(mValues, mSlotCount, mEntryCount); }

const char* KQHashMap::getName(int index) const {
  if (index < 0 || index >= mSlotCount || mNames[index] == nullptr) {
    return kEmpty;
  }
  return mNames[index];
}

const char* KQHashMap::getValue(int index) const {
  if (index < 0 || index >= mSlotCount || mNames[index] == nullptr) {
    return kEmpty;
  }
  return mValues[index];
}

int KQHashMap::findSlot(const char* name) const {
  if (name == nullptr) {
    return -1;
  }
  for (int i = 0; i < mSlotCount; ++i) {
    if (mNames[i] != nullptr && namesMatch(mNames[i], name)) {
      return i;
    }
  }
  return -1;
}

const char* KQHashMap::getValue(const char* name) const {
  int slot = findSlot(name);
  return slot < 0 ? nullptr : mValues[slot];
}

void KQHashMap::resize(int count) {
  int wanted = mEntryCount + count;
  if (mSlotCount >= wanted) {
    return;
  }
  char** names = allocSlots(wanted);
  char** values = allocSlots(wanted);
  if (names == nullptr || values == nullptr) {
    // The map keeps its slots; the put that asked for room fails.
    kq_free(names);
    kq_free(values);
    return;
  }
  int moved = 0;
  for (int i = 0; i < mEntryCount; ++i) {
    if (mNames[i] != nullptr) {
      names[moved] = mNames[i];
      values[moved] = mValues[i];
      ++moved;
    } else {
      kq_free(mValues[i]);
    }
  }
  kq_free(mNames);
  kq_free(mValues);
  mNames = names;
  mValues = values;
  mSlotCount = wanted;
  mEntryCount = moved;
}

int KQHashMap::_put(char* name, char* value) {
  if (mEntryCount >= mSlotCount) {
    resize(mSlotCount == 0 ? kFirstSlots : kGrowthFactor * mSlotCount);
  }
  if (mSlotCount == 0) {
    return -1;
  }
  int slot = 0;
  while (slot < mSlotCount && mNames[slot] != nullptr) {
    ++slot;
  }
  if (slot == mSlotCount || name == nullptr) {
    return -1;
  }
  mNames[slot] = name;
  if (value == nullptr) {
    mNames[slot] = nullptr;
    return -1;
  }
  mValues[slot] = value;
  ++mEntryCount;
  return slot;
}

int KQHashMap::put(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) {
    return -1;
  }
  char* nameCopy = kq_strdup(name);
  char* valueCopy = kq_strdup(value);
  int slot = -1;
  if (nameCopy != nullptr && valueCopy != nullptr) {
    slot = _put(nameCopy, valueCopy);
  }
  if (slot == -1) {
    kq_free(nameCopy);
    kq_free(valueCopy);
  }
  return slot;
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
  char* valueCopy = kq_strdup(value);
  if (valueCopy == nullptr) {
    throwOutOfMemory();
  }
  kq_free(mValues[slot]);
  mValues[slot] = valueCopy;
}

int KQHashMap::remove(const char* name) {
  int slot = findSlot(name);
  if (slot < 0) {
    return -1;
  }
  kq_free(mNames[slot]);
  kq_free(mValues[slot]);
  for (int i = slot; i < mSlotCount - 1; ++i) {
    mNames[i] = mNames[i + 1];
    mValues[i] = mValues[i + 1];
  }
  mNames[mSlotCount - 1] = nullptr;
  mValues[mSlotCount - 1] = nullptr;
  --mEntryCount;
  return slot;
}

int KQHashMap::putList(const char** list, int count) {
  if (list == nullptr) {
    return 0;
  }
  int added = 0;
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
  char* valueCopy = kq_strdup(value);
  if (valueCopy == nullptr) {
    return 0;
  }
  int added = 0;
  const char* piece = names;
  for (;;) {
    const char* end = kq_strchr(piece, separator);
    int length = end != nullptr ? static_cast<int>(end - piece) : static_cast<int>(kq_strlen(piece));
    char* name = static_cast<char*>(kq_malloc(length + 1));
    if (name != nullptr) {
      kq_memcpy(name, piece, length);
      name[length] = '\0';
    }
    char* pieceValue = kq_strdup(valueCopy);
    if (name == nullptr || pieceValue == nullptr || _put(name, pieceValue) == -1) {
      kq_free(name);
      kq_free(pieceValue);
      break;
    }
    ++added;
    if (end == nullptr) {
      break;
    }
    piece = end + 1;
  }
  kq_free(valueCopy);
  return added;
}

int KQHashMap::rawPut(const unsigned short* name, const unsigned short* value) {
  if (name == nullptr || value == nullptr) {
    return -1;
  }
  char* storedName = utf16ToStoredText(name);
  char* storedValue = storedName != nullptr ? utf16ToStoredText(value) : nullptr;
  if (storedName == nullptr || storedValue == nullptr) {
    kq_free(storedName);
    kq_free(storedValue);
    return -1;
  }
  decodeXMLEntities(storedValue);
  int slot = _put(storedName, storedValue);
  if (slot == -1) {
    kq_free(storedName);
    kq_free(storedValue);
  }
  return slot;
}

void KQHashMap::makeUnique() {
  char** names = copyStrings(mNames, mSlotCount, mSlotCount);
  char** values = nullptr;
  try {
    values = copyStrings(mValues, mSlotCount, mSlotCount);
  } catch (...) {
    freeStrings(names, mSlotCount);
    throw;
  }
  // The previous arrays stay with whoever shares them.
  mNames = names;
  mValues = values;
}
