/*
 * KQLongObj: a 64-bit value held on the heap so that it can live in the
 * pointer arrays (ArrayTemplate) of the system; two objects compare by value.
 *
 * Thread-safety: external synchronisation required.
 */
#ifndef KQLONGOBJ_H
#define KQLONGOBJ_H

#include "KQLong.h"

class KQLongObj {
public:
  explicit KQLongObj(KQLong value = 0) : mValue(value) {}

  KQLong getValue() const { return mValue; }
  void setValue(KQLong value) { mValue = value; }

  bool operator==(const KQLongObj& other) const { return mValue == other.mValue; }
  bool operator!=(const KQLongObj& other) const { return mValue != other.mValue; }

private:
  KQLong mValue;
};

#endif
