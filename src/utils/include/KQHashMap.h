/*
 * String map used for metadata, attributes and option sets. Names are compared
 * ignoring case; put() does not look for an existing name, so a name may occur
 * more than once (lookups find the first in slot order; replace() changes the
 * first). Entries always occupy slots 0 to size() - 1, in the order they were
 * added; removing one closes the gap.
 *
 * The map owns copies of every name and value (UTF-8, from kq_malloc). An
 * entry's name and value share one block; the entries of the map's first
 * putPairs batch all share one, which lives as long as the map.
 *
 * Thread-safety: external synchronisation required.
 */
#ifndef KQHASHMAP_H
#define KQHASHMAP_H

#include <cstddef>

#include "KQUtilsExport.h"

class KQUTILS_API KQHashMap {
public:
  KQHashMap();
  // Deep copies.
  KQHashMap(const KQHashMap& other);
  KQHashMap& operator=(const KQHashMap& other);
  ~KQHashMap();

  // A new empty map on the heap; the caller deletes it.
  static KQHashMap* createInstance();

  int size() const { return mEntryCount; }

  // Name or value at a slot; "" (never null) for a bad index or a free slot.
  const char* getName(int index) const;
  const char* getValue(int index) const;
  // Value of the first entry whose name matches ignoring case, or null.
  const char* getValue(const char* name) const;

  // Adds copies of name and value; returns the slot, or -1 (null argument,
  // no memory).
  int put(const char* name, const char* value);
  // The same for texts whose lengths (without their NULs) the caller knows.
  int put(const char* name, size_t nameLength, const char* value, size_t valueLength);
  // Puts count entries given one after the other as "name\0value\0" in the
  // size bytes of pairs, like count calls of put but copied at once. Returns
  // the number put: count, 0 when the size bytes are not exactly count
  // pairs, fewer when memory runs out.
  int putPairs(const char* pairs, size_t size, int count);
  // Replaces the value of the first entry named name, or adds the entry.
  // A null name or value changes nothing.
  void replace(const char* name, const char* value);
  // Removes the first entry named name; returns the slot it had, or -1.
  int remove(const char* name);
  // Puts list[0]=list[1], list[2]=list[3], ... over count rounded down to
  // even; returns the number of entries put.
  int putList(const char** list, int count);
  // Puts every separator-delimited name of names (empty ones included) with
  // value; stops at the first failure; returns the number put.
  int putList(const char* names, const char* value, char separator);
  // Puts a UTF-16 name and value (zero-terminated); the value's five XML
  // entities are decoded. Returns the slot, or -1.
  int rawPut(const unsigned short* name, const unsigned short* value);
  // Gives the map private copies of all its strings without releasing the
  // ones it held (they belong to whatever else still refers to them).
  void makeUnique();
  // Makes room for count further entries.
  void resize(int count);

private:
  // value follows the name's NUL. name starts the entry's own block, or lies
  // in mPairsBlock (inPairsBlock). Both are null in a free slot.
  struct Entry {
    char* name;
    char* value;
    bool inPairsBlock;
  };

  // Takes ownership of entry's block; returns the slot or -1 (the block is
  // then still the caller's).
  int _put(Entry entry);
  void releaseMem();
  int findSlot(const char* name) const;
  // A zeroed array of slotCount entries holding copies of the first
  // copyCount entries of source; null for a slot count of 0. Throws
  // KQOutOfMemException when memory runs out.
  static Entry* copyEntries(const Entry* source, int slotCount, int copyCount);
  static void freeEntries(Entry* entries, int count);
  // Frees the entry's own block (none in the pairs block).
  static void freeBlock(const Entry& entry);

  int mSlotCount;
  int mEntryCount;
  Entry* mEntries;
  // The block of the first putPairs batch, or null.
  char* mPairsBlock;
};

#endif
