// Reference handles for the flat interface.
#include "KQRefPointer.h"

#include <stdint.h>

#include "KQException.h"
#include "KQLogging.h"
#include "KQStringConversion.h"

namespace {

// On 32-bit builds a handle packs a checksum and a type above the address; on wider builds the
// handle is the plain pointer.
const bool kNarrowPointers = sizeof(void*) == 4;

// Handle layout: bits 0–31 hold the address, 32–47 the checksum, 48–55 the type, and 56–63 must
// stay zero.
const int kChecksumShift = 32;
const int kTypeShift = 48;
const int kReservedShift = 56;
const uint64_t kAddressMask = 0xFFFFFFFFu;
const uint64_t kChecksumMask = 0xFFFFu;
const uint64_t kTypeMask = 0xFFu;

[[noreturn]] void throwWrongReference(long line, const char* message, KQLong ref, unsigned char type) {
  KQWrongReferenceException failure(0);
  failure.SetMessage("%s", message);
  // On wide builds a zero ref is shown as NULL; on narrow builds its number is printed.
  if (ref == 0 && !kNarrowPointers) {
    failure.addTrace("RefToPointer(NULL,%s)", KQStringConversion::toString(static_cast<int>(type)));
  } else {
    failure.addTrace("RefToPointer(%s,%s)", KQStringConversion::toString(ref),
                     KQStringConversion::toString(static_cast<int>(type)));
  }
  KQThrowLogged(failure, __FILE__, line);
}

}  // namespace

// Adds the high 16 address bits to the low ones and keeps 16 bits. For example, 0x12345678 gives
// 0x5678 + 0x1234 = 0x68AC.
unsigned short KQRefPointer::CalcChecksum(const void* pointer) {
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
  return static_cast<unsigned short>((address + (address >> 16)) & kChecksumMask);
}

KQLong KQRefPointer::PointerToRef(const void* pointer, unsigned char type) {
  uint64_t handle = reinterpret_cast<uintptr_t>(pointer);
  // A null pointer stays a zero handle, so RefToPointer reports it as a NULL reference instead of
  // checking its checksum.
  if (kNarrowPointers && pointer != nullptr) {
    handle |= static_cast<uint64_t>(CalcChecksum(pointer)) << kChecksumShift;
    handle |= static_cast<uint64_t>(type) << kTypeShift;
  }
  if (KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::REFS)) {
    if (kNarrowPointers) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::REFS, "PointerToRef(%p,%ld) -> %s", pointer,
                     static_cast<long>(type), KQStringConversion::toString(static_cast<KQLong>(handle)));
    } else {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::REFS, "PointerToRef(%p,%ld)", pointer, static_cast<long>(type));
    }
  }
  return static_cast<KQLong>(handle);
}

void* KQRefPointer::RefToPointer(KQLong ref, unsigned char type) {
  const uint64_t handle = static_cast<uint64_t>(ref);
  // On narrow builds only the low 32 bits are the address; the checksum and type bits are stripped
  // before use.
  void* const pointer =
      reinterpret_cast<void*>(static_cast<uintptr_t>(kNarrowPointers ? handle & kAddressMask : handle));
  if (KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::REFS)) {
    if (kNarrowPointers) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::REFS, "RefToPointer(%s,%ld) -> %p",
                     KQStringConversion::toString(ref), static_cast<long>(type), pointer);
    } else {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::REFS, "RefToPointer(%p,%ld)", pointer, static_cast<long>(type));
    }
  }
  // The checks run after the logging, so a refused ref is still logged.
  if (ref == 0) throwWrongReference(__LINE__, "Reference is NULL", ref, type);
  if (kNarrowPointers) {
    if ((handle >> kReservedShift) != 0) throwWrongReference(__LINE__, "Reference is wrong", ref, type);
    // A type of 0 from the caller skips the type check, though the checksum is still checked.
    if (type != 0 && type != ((handle >> kTypeShift) & kTypeMask)) {
      throwWrongReference(__LINE__, "Type is wrong", ref, type);
    }
    // The checksum is recomputed from the address bits, so a handle whose address or checksum bits
    // were altered is refused.
    if (((handle >> kChecksumShift) & kChecksumMask) != CalcChecksum(pointer)) {
      throwWrongReference(__LINE__, "Checksum is wrong", ref, type);
    }
  }
  return pointer;
}
