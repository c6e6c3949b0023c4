/*
 * An array of owned strings built from delimited lists ("a,b,c"). The
 * strings belong to the array from the moment they are appended and are
 * destroyed with it, last first.
 *
 * Failures: 1002 (VIMOutOfMemoryException) when a list cannot be copied;
 * the core's KQOutOfMemException when a string or the array cannot grow
 * (the strings appended before stay).
 *
 * Thread-safety: external synchronisation required; its owner serialises
 * access.
 */
#ifndef KVL_SMARTSTRINGARRAY_H
#define KVL_SMARTSTRINGARRAY_H

#include "ArrayTemplate.h"
#include "KQStringBuffer.h"

class KVL_SmartStringArray : public ArrayTemplate<KQStringBuffer> {
public:
  KVL_SmartStringArray();
  // An array of the non-empty pieces of list (see addListToBack).
  KVL_SmartStringArray(const char* list, const char* delimiters);
  ~KVL_SmartStringArray() override;

  // Appends, in order, each non-empty piece of list between any of the
  // delimiter characters. A null list or null delimiters append nothing.
  void addListToBack(const char* list, const char* delimiters);
  // The index of the first element equal to text (byte-wise); -1 when there
  // is none or text is null.
  int findStringElement(const char* text) const;
  // The index of the first element at or after start (a negative start
  // counts as 0) that begins with prefix; -1 when there is none or prefix
  // is null.
  int findStringElementByPrefix(const char* prefix, int start) const;
  // Replaces out with the elements joined by delimiter (null joins with
  // nothing); an empty array gives the empty text.
  void generateList(const char* delimiter, KQStringBuffer& out) const;
};

#endif
