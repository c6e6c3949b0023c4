/*
 * Keeps a prefix-filtered list of names in fixed 512-byte slots of one growable block, with a
 * parallel table of each name's hash. Adds append at the end, so the order is the order of the
 * adds. Lookups scan from the front and compare hashes before texts. Both tables grow together,
 * one block of 50 names at a time.
 */
#include "KVL_FieldNameCache.h"

#include <string.h>

#include "KQException.h"
#include "KQLogging.h"
#include "VIM_Exceptions.h"
#include "VIM_FastHash.h"
#include "kq_os.h"

KVL_FieldNameCache::KVL_FieldNameCache(const char* prefix)
    : mPrefix(prefix),
      mPrefixLength(0),
      mNames(nullptr),
      mHashes(nullptr),
      mCapacity(kNamesPerBlock),
      mBlocks(1),
      mCount(0) {
  // A null or empty prefix leaves mPrefixLength at 0, which addField takes as no filter.
  if (prefix != nullptr) {
    const size_t length = strnlen(prefix, kNameSlotSize);
    if (length >= static_cast<size_t>(kNameSlotSize)) {
      throw VIMInvalidParamException();
    }
    mPrefixLength = static_cast<int>(length);
  }
  mNames = static_cast<char*>(kq_malloc(static_cast<size_t>(kNamesPerBlock) * kNameSlotSize));
  mHashes = static_cast<uint32_t*>(kq_malloc(sizeof(uint32_t) * kNamesPerBlock));
  // A throw here ends construction, so the destructor will not free what the first allocation got.
  if (mNames == nullptr || mHashes == nullptr) {
    kq_free(mNames);
    kq_free(mHashes);
    throw VIMOutOfMemoryException();
  }
}

KVL_FieldNameCache::~KVL_FieldNameCache() {
  kq_free(mNames);
  kq_free(mHashes);
}

void KVL_FieldNameCache::addField(const char* name) {
  if (name == nullptr) {
    return;
  }
  // Only the prefix's bytes are compared: with prefix "ab.", "ab.c" is kept and "ab" is left out.
  if (mPrefixLength > 0 && strncmp(name, mPrefix, static_cast<size_t>(mPrefixLength)) != 0) {
    return;
  }
  const size_t length = strnlen(name, kNameSlotSize);
  if (length >= static_cast<size_t>(kNameSlotSize)) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_FieldNameCache] a field name of %d bytes or more is left out of the list", kNameSlotSize);
    return;
  }
  // The tables are full after 50 adds; the 51st grows both to 100 slots.
  if (mCount == mCapacity) {
    grow();
  }
  memcpy(mNames + static_cast<size_t>(mCount) * kNameSlotSize, name, length + 1);
  // Hashed over the same bytes that indexOf hashes, the terminator excluded, so equal names give
  // equal hashes.
  mHashes[mCount] = VIM_FastHash::getHash(name, static_cast<unsigned>(length));
  ++mCount;
}

// Both tables grow before either is replaced, so a failure leaves the
// snapshot whole.
void KVL_FieldNameCache::grow() {
  const int blocks = mBlocks + 1;
  const int capacity = blocks * kNamesPerBlock;
  char* names = static_cast<char*>(kq_realloc(mNames, static_cast<size_t>(capacity) * kNameSlotSize));
  if (names == nullptr) {
    throw VIMOutOfMemoryException();
  }
  // Stored before the hash table grows. If that growth then fails, mCapacity still holds the old
  // size, so adds stay within slots both tables have.
  mNames = names;
  uint32_t* hashes = static_cast<uint32_t*>(kq_realloc(mHashes, sizeof(uint32_t) * static_cast<size_t>(capacity)));
  if (hashes == nullptr) {
    throw VIMOutOfMemoryException();
  }
  mHashes = hashes;
  mBlocks = blocks;
  mCapacity = capacity;
}

const char* KVL_FieldNameCache::getName(int index) const {
  if (index < 0 || index >= mCount) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mCount>index");
  }
  return mNames + static_cast<size_t>(index) * kNameSlotSize;
}

uint32_t KVL_FieldNameCache::getHash(int index) const {
  if (index < 0 || index >= mCount) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mCount>index");
  }
  return mHashes[index];
}

int KVL_FieldNameCache::indexOf(const char* name) const {
  if (name == nullptr) {
    return -1;
  }
  const size_t length = strnlen(name, kNameSlotSize);
  if (length >= static_cast<size_t>(kNameSlotSize)) {
    return -1;
  }
  const uint32_t hash = VIM_FastHash::getHash(name, static_cast<unsigned>(length));
  for (int i = 0; i < mCount; ++i) {
    if (mHashes[i] == hash && strcmp(mNames + static_cast<size_t>(i) * kNameSlotSize, name) == 0) {
      return i;
    }
  }
  return -1;
}

bool KVL_FieldNameCache::containsField(const char* name) const { return indexOf(name) >= 0; }

void KVL_FieldNameCache::removeField(const char* name) {
  const int index = indexOf(name);
  if (index < 0) {
    return;
  }
  // The number of names after index: with 5 names and index 1, three slots and three hashes move
  // down one place.
  const size_t later = static_cast<size_t>(mCount - index - 1);
  memmove(mNames + static_cast<size_t>(index) * kNameSlotSize,
          mNames + static_cast<size_t>(index + 1) * kNameSlotSize, later * kNameSlotSize);
  memmove(mHashes + index, mHashes + index + 1, later * sizeof(uint32_t));
  --mCount;
}
