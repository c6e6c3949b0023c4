/*
 * KQRefPointer: turns object pointers into the 64-bit reference handles that
 * the flat interface hands to applications, and checks them on the way back.
 *
 * Where pointers are 32 bits wide a handle is the address (bits 0-31), a
 * checksum of it (bits 32-47, see CalcChecksum), a type byte naming the kind
 * of object (bits 48-55) and zeros (bits 56-63). Where pointers are 64 bits
 * wide the handle is the address itself, without type or checksum. The
 * handle of NULL is 0.
 *
 * Thread-safety: all members are static and keep no state.
 */
#ifndef KQREFPOINTER_H
#define KQREFPOINTER_H

#include "KQLong.h"
#include "KQUtilsExport.h"

class KQUTILS_API KQRefPointer {
public:
  static KQLong PointerToRef(const void* pointer, unsigned char type);
  // The pointer of a handle. Throws KQWrongReferenceException: "Reference
  // is NULL" for 0; with 32-bit pointers also "Reference is wrong" (bits
  // 56-63 set), "Type is wrong" (type not 0 and not the handle's type) and
  // "Checksum is wrong".
  static void* RefToPointer(KQLong ref, unsigned char type);
  // The low 16 bits of (address + (address >> 16)) over the low 32 bits of
  // the address.
  static unsigned short CalcChecksum(const void* pointer);
};

#endif
