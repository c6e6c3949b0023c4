/*
 * Caches, for an XSet's binding and nonbinding clips, the ordered top-level children of each
 * clip's top tag, so that a field's tag can be found by name without walking the clips. find
 * builds the index lazily; added and removed keep it current; forget drops it. Any disagreement
 * with the clips also drops it, so find answers kNotKnown and the next find rebuilds it. Each
 * Entry owns an open anchor handle. mFirst points at each name's first entry, with binding first,
 * and mRepeated holds names seen more than once. Public methods take mMutex, and the Locked
 * helpers expect it held.
 */
#include "KVL_XSetFieldTagIndex.h"

#include <iterator>

#include "KQAPI_Access.h"
#include "KVL_XSet.h"
#include "StCriticalSection.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"

namespace {

// The tag's name into name; false when it is longer than any field name
// and was cut.
bool fieldTagIndexNameOf(KQTag* tag, std::string& name) {
  char text[KVL_XSet::kTagNameBufferSize] = {};
  int length = KVL_XSet::kTagNameBufferSize;
  // For example, with a 64-byte buffer and a stored name of 70 characters, text keeps 63 of them
  // and length comes back as 71, so the check 71 == 64 fails and the name counts as cut.
  KQAPI_Access::KQTag_GetTagName(tag, KVL_XSet::kTagNameBufferSize, text, &length);
  text[KVL_XSet::kTagNameBufferSize - 1] = '\0';
  name = text;
  // length counts the whole stored name and its NUL, also when it was cut.
  return static_cast<size_t>(length) == name.size() + 1;
}

// Closes a handle of the index's own (null closes nothing); a refusal is
// logged by the guard.
void fieldTagIndexClose(KQTag* tag) noexcept { StKQTag closing(tag); }

}  // namespace

KVL_XSetFieldTagIndex::~KVL_XSetFieldTagIndex() { forgetLocked(); }

KVL_XSetFieldTagIndex::Lookup KVL_XSetFieldTagIndex::find(KQClip* binding, KQClip* nonbinding, const char* name,
                                                          KQTag** tag, bool* inBinding) {
  *tag = nullptr;
  *inBinding = false;
  StCriticalSection guard(&mMutex);
  try {
    // Clips other than the pair the index was built from make every cached place wrong, so it is
    // dropped and rebuilt for the new pair.
    if (mBuilt && (mSides[kBindingSide].clip != binding || mSides[kNonbindingSide].clip != nonbinding)) {
      forgetLocked();
    }
    if (!mBuilt && !buildLocked(binding, nonbinding)) {
      return Lookup::kNotKnown;
    }
    const auto first = mFirst.find(name);
    if (first == mFirst.end()) {
      // A name missing from mFirst is absent only if no tag follows the last known one on either
      // side. Otherwise a tag arrived unreported, and the index is dropped.
      if (endsWhereKnownLocked()) {
        return Lookup::kAbsent;
      }
      forgetLocked();
      return Lookup::kNotKnown;
    }
    // A fresh handle is derived from the predecessor's anchor and its name is rechecked, so a
    // stale index yields kNotKnown, never a wrong tag. The entry keeps its own anchor.
    KQTag* found = handleLocked(first->second.side, first->second.entry);
    if (found == nullptr) {
      forgetLocked();
      return Lookup::kNotKnown;
    }
    *tag = found;
    *inBinding = first->second.side == kBindingSide;
    return Lookup::kFound;
  } catch (const VIM_Exception&) {
    // Clip errors, including openSideLocked refusing a clip without contents, become kNotKnown.
    // Other exceptions drop the index and propagate.
    forgetLocked();
    return Lookup::kNotKnown;
  } catch (...) {
    forgetLocked();
    throw;
  }
}

void KVL_XSetFieldTagIndex::added(KQClip* clip, bool binding, const char* name) {
  StCriticalSection guard(&mMutex);
  // An unbuilt index ignores the notice, since its next build walks the clips anyway.
  if (!mBuilt) {
    return;
  }
  const int side = binding ? kBindingSide : kNonbindingSide;
  try {
    // A side that had no clip at build time is opened now, while a different clip on a built side
    // invalidates everything.
    if (mSides[side].clip == nullptr) {
      openSideLocked(side, clip);
    } else if (mSides[side].clip != clip) {
      forgetLocked();
      return;
    }
    Side& s = mSides[side];
    // An added tag comes after every other: the sibling of the last one.
    KQTag* tag = s.tags.empty() ? KQAPI_Access::KQTag_GetFirstChild(s.top)
                                : KQAPI_Access::KQTag_GetSibling(s.tags.back().anchor);
    std::string read;
    bool whole = false;
    try {
      whole = tag != nullptr && fieldTagIndexNameOf(tag, read);
    } catch (...) {
      fieldTagIndexClose(tag);
      throw;
    }
    // The tag after the last known one must carry exactly the added name; otherwise the clip
    // changed without the index being told.
    if (!whole || read != name) {
      fieldTagIndexClose(tag);
      forgetLocked();
      return;
    }
    appendLocked(side, tag, read, true);
  } catch (const VIM_Exception&) {
    forgetLocked();
  } catch (...) {
    forgetLocked();
    throw;
  }
}

void KVL_XSetFieldTagIndex::removed(const char* name) {
  StCriticalSection guard(&mMutex);
  if (!mBuilt) {
    return;
  }
  const auto first = mFirst.find(name);
  // Another tag of the name would come first now, which only a walk finds;
  // a tag the index did not know is a change it was not told of.
  if (first == mFirst.end() || mRepeated.count(name) != 0) {
    forgetLocked();
    return;
  }
  // Erasing from a std::list leaves the other iterators held in mFirst valid. The anchor is closed
  // only after its entry is unlinked.
  KQTag* anchor = first->second.entry->anchor;
  mSides[first->second.side].tags.erase(first->second.entry);
  mFirst.erase(first);
  fieldTagIndexClose(anchor);
}

void KVL_XSetFieldTagIndex::forget() {
  StCriticalSection guard(&mMutex);
  forgetLocked();
}

// Runs from the destructor and from error paths, so it must not throw.
void KVL_XSetFieldTagIndex::forgetLocked() noexcept {
  for (Side& side : mSides) {
    for (Entry& entry : side.tags) {
      fieldTagIndexClose(entry.anchor);
    }
    side.tags.clear();
    fieldTagIndexClose(side.top);
    side.top = nullptr;
    side.clip = nullptr;
  }
  mFirst.clear();
  mRepeated.clear();
  mBuilt = false;
}

bool KVL_XSetFieldTagIndex::buildLocked(KQClip* binding, KQClip* nonbinding) {
  KQClip* const clips[] = {binding, nonbinding};
  for (int side : {kBindingSide, kNonbindingSide}) {
    if (clips[side] == nullptr) {
      continue;
    }
    openSideLocked(side, clips[side]);
    for (KQTag* next = KQAPI_Access::KQTag_GetFirstChild(mSides[side].top); next != nullptr;) {
      KQTag* anchor = next;
      std::string name;
      bool named = false;
      bool nested = false;
      try {
        named = fieldTagIndexNameOf(anchor, name);
        StKQTag child(KQAPI_Access::KQTag_GetFirstChild(anchor));
        nested = child.get() != nullptr;
      } catch (...) {
        fieldTagIndexClose(anchor);
        throw;
      }
      // A field tag with children of its own is a layout the index does not model, so the build is
      // abandoned.
      if (nested) {
        fieldTagIndexClose(anchor);
        forgetLocked();
        return false;
      }
      // A cut name still gets an entry, which keeps sibling positions in step, but appendLocked
      // leaves it out of mFirst, so it is never found.
      appendLocked(side, anchor, name, named);
      next = KQAPI_Access::KQTag_GetSibling(anchor);
    }
  }
  mBuilt = true;
  return true;
}

void KVL_XSetFieldTagIndex::openSideLocked(int side, KQClip* clip) {
  KQTag* top = KQAPI_Access::KQClip_GetTopTag(clip);
  if (top == nullptr) {
    // A clip without contents holds no field: nothing the index could
    // answer for.
    throw VIMInvalidParamException();
  }
  mSides[side].clip = clip;
  mSides[side].top = top;
}

// Takes ownership of anchor and closes it if push_back fails.
void KVL_XSetFieldTagIndex::appendLocked(int side, KQTag* anchor, const std::string& name, bool named) {
  std::list<Entry>& tags = mSides[side].tags;
  try {
    tags.push_back(Entry{name, named, anchor});
  } catch (...) {
    fieldTagIndexClose(anchor);
    throw;
  }
  if (!named) {
    return;
  }
  const Place place{side, std::prev(tags.end())};
  const auto first = mFirst.find(name);
  if (first == mFirst.end()) {
    mFirst.emplace(name, place);
    return;
  }
  // For example, when a name known only in the nonbinding clip is later added to the binding clip,
  // mFirst moves to the binding entry. A later removed of that name then drops the index.
  mRepeated.insert(name);
  // The binding clip's tag comes first, as a walk of the clips finds it.
  if (side == kBindingSide && first->second.side == kNonbindingSide) {
    first->second = place;
  }
}

bool KVL_XSetFieldTagIndex::endsWhereKnownLocked() {
  for (Side& side : mSides) {
    if (side.clip == nullptr) {
      continue;
    }
    // StKQTag closes the probe tag again.
    StKQTag after(side.tags.empty() ? KQAPI_Access::KQTag_GetFirstChild(side.top)
                                    : KQAPI_Access::KQTag_GetSibling(side.tags.back().anchor));
    if (after.get() != nullptr) {
      return false;
    }
  }
  return true;
}

KQTag* KVL_XSetFieldTagIndex::handleLocked(int side, std::list<Entry>::iterator entry) {
  Side& s = mSides[side];
  // The first entry is reached from the top tag, and any other as the sibling of its predecessor's
  // anchor. A null result means the clip now holds fewer tags.
  KQTag* tag = entry == s.tags.begin() ? KQAPI_Access::KQTag_GetFirstChild(s.top)
                                       : KQAPI_Access::KQTag_GetSibling(std::prev(entry)->anchor);
  if (tag == nullptr) {
    return nullptr;
  }
  std::string name;
  bool same = false;
  try {
    same = fieldTagIndexNameOf(tag, name) && name == entry->name;
  } catch (...) {
    fieldTagIndexClose(tag);
    throw;
  }
  if (!same) {
    fieldTagIndexClose(tag);
    return nullptr;
  }
  return tag;
}
