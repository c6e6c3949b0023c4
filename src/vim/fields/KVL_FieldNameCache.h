/*
 * KVL_FieldNameCache: the snapshot of field names that a field iterator
 * walks. The container adds its stored names, then every computed-field set
 * adds the names it shows; a name that does not begin with the prefix is
 * left out. Each name has a 512-byte slot and the hash of its bytes, so a
 * membership test compares hashes first and texts only on a match.
 *
 * The prefix is the caller's text and is read only while the snapshot is
 * built: it must outlive the adds.
 *
 * Allocation failures (the first block, or a growth) raise
 * VIMOutOfMemoryException (1002) and leave the snapshot as it was.
 *
 * Thread-safety: external synchronisation required; once built it is only
 * read by the iterator that owns it.
 */
#ifndef KVL_FIELDNAMECACHE_H
#define KVL_FIELDNAMECACHE_H

#include <stdint.h>

class KVL_FieldNameCache {
public:
  // A name's slot, terminator included: names of kNameSlotSize bytes or more
  // do not fit.
  static const int kNameSlotSize = 512;
  // Slots are added in blocks of this many names.
  static const int kNamesPerBlock = 50;

  // An empty snapshot of one block. A null prefix takes every name. Raises
  // VIMInvalidParamException (1003) for a prefix that could match no name
  // that fits (kNameSlotSize bytes or more).
  explicit KVL_FieldNameCache(const char* prefix);
  ~KVL_FieldNameCache();

  // Appends name when it begins with the prefix. A null name is ignored; a
  // name too long for a slot is left out (logged), as no operation could
  // take it.
  void addField(const char* name);

  int getCount() const { return mCount; }
  int getCapacity() const { return mCapacity; }
  // The name at index (0 .. getCount() - 1), NUL-terminated.
  const char* getName(int index) const;
  uint32_t getHash(int index) const;
  // Whether name is one of the snapshot's names (exact, byte for byte).
  bool containsField(const char* name) const;
  // Takes out the first of the names equal to name; the later names move
  // down one place. Nothing for a name the snapshot does not hold.
  void removeField(const char* name);

  KVL_FieldNameCache(const KVL_FieldNameCache&) = delete;
  KVL_FieldNameCache& operator=(const KVL_FieldNameCache&) = delete;

private:
  void grow();
  // The index of the first name equal to name; -1 when there is none.
  int indexOf(const char* name) const;

  const char* mPrefix;
  int mPrefixLength;
  char* mNames;
  uint32_t* mHashes;
  int mCapacity;
  int mBlocks;
  int mCount;
};

#endif
