/*
 * KVL_XSet_PolicyItems: how the policy manager reads, removes and takes in
 * the retention items of a binding clip, the same way in every part of it.
 *
 * Reads never fail: a missing or unreadable item reads as missing (the
 * manager ignores read errors of the stored state). A removal of a missing
 * item is no error; any other failure passes on, as the call layer's
 * converted exception. A stored text too long for one of the manager's
 * buffers is refused, never cut: a cut datetime or class name would name
 * another.
 *
 * Thread-safety: no state; the clip is the caller's (the manager's rules).
 */
#ifndef KVL_XSET_POLICYITEMS_H
#define KVL_XSET_POLICYITEMS_H

#include <stdint.h>

#include "KVL_XSet_PolicyManager.h"

class KQClip;
class KQStringBuffer;

class KVL_XSet_PolicyItems {
public:
  // The descriptor item (section "meta"); false, value empty, when the
  // clip has none or it cannot be read.
  static bool readMeta(KQClip* clip, const char* name, KQStringBuffer& value);
  // The mutable attribute (direct read); empty when missing or unreadable.
  static void readMutable(KQClip* clip, const char* name, KQStringBuffer& value);
  // Removes the descriptor item (section "meta").
  static void removeMeta(KQClip* clip, const char* name);
  // A stored duration's seconds as milliseconds; -1 (infinite) and -2 (the
  // pool's default) as they are. False, and millis -1, for seconds whose
  // milliseconds do not fit: such an item retains longer than anything the
  // core holds.
  static bool millisFromStoredSeconds(int64_t seconds, int64_t& millis);
  // Copies the stored text of item into field when it fits whole; else
  // logs it at verbosity 1 and leaves field as it was.
  static bool takeText(char (&field)[KVL_XSet_PolicyManager::kTextSize], const char* text, const char* item);

  KVL_XSet_PolicyItems() = delete;
};

#endif
