/*
 * KQAPIHandles: the checks of the handles that several files of the flat
 * functions take, with their texts, kept once so that a handle is refused
 * with the same text whichever function it is handed to.
 *
 * Each check raises KQWrongReferenceException with its text for a null
 * handle, logged with the caller's position (KQAPIFrame::requireHandle).
 *
 * Thread-safety: keeps no state; any thread may use it.
 */
#ifndef KQAPIHANDLES_H
#define KQAPIHANDLES_H

#include "KQAPIFrame.h"

class KQBasicGenericStream;
class KQClip;
class KQPool;
class KQTag;

inline constexpr char kPoolIsNull[] = "Pool reference is NULL";
inline constexpr char kClipIsNull[] = "Clip reference is NULL";
inline constexpr char kTagIsNull[] = "Tag reference is NULL";
inline constexpr char kStreamIsNull[] = "Stream reference is NULL";

inline void requirePool(const KQPool* pool, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  KQAPIFrame::requireHandle(pool, kPoolIsNull, file, line);
}
inline void requireClip(const KQClip* clip, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  KQAPIFrame::requireHandle(clip, kClipIsNull, file, line);
}
inline void requireTag(const KQTag* tag, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  KQAPIFrame::requireHandle(tag, kTagIsNull, file, line);
}
inline void requireStream(const KQBasicGenericStream* stream, const char* file = __builtin_FILE(),
                          int line = __builtin_LINE()) {
  KQAPIFrame::requireHandle(stream, kStreamIsNull, file, line);
}

#endif
