/*
 * KVL_XSetFieldTagIndex: where the field tags of an XSet's two clips stand,
 * so that a field's tag is found in a few core calls however many fields
 * the XSet has, instead of a walk over every tag of its clips.
 *
 * For each clip it keeps the tags directly under the clip's top tag, in the
 * clip's order, each with a handle of its own (an anchor), and the first
 * tag of each name (the binding clip's before the nonbinding clip's, as a
 * walk finds them). A field's tag is handed out as a new handle: the
 * sibling of the anchor before it, or the first child of the clip's top
 * tag; it is checked by its name before it goes out. A name it does not
 * hold is absent once no clip has a tag after the last one it knows.
 *
 * It is built by one walk of both clips on the first lookup, and then kept
 * right by what the XSet tells it of its changes to the clips' tags: a tag
 * added at the end of a clip's tags (a field made, a field moved to the
 * other clip, an XStream's truncated copy of its tag) and the tag of a name
 * taken out (a field deleted, the source of a move, the XStream's old tag).
 * Whatever it cannot vouch for makes it forget all and answer "not known",
 * and the caller walks the clips itself: a clip whose tags hold tags of
 * their own (a walk would find those too), a name that two tags have whose
 * first is taken out, a handle that answers another name than the one
 * expected or a tag after the last one it knows (a change it was not told
 * of), a failing core call. The next
 * lookup builds it anew.
 *
 * Ownership: the index owns its anchors. An anchor counts on its clip,
 * which the core does not close while it is in use: forget() before a clip
 * the index has seen is closed or replaced.
 *
 * Thread-safety: thread-safe. Its mutex is a leaf: taken inside the XSet's
 * mutexes, around the core's calls on the clips' tags (held in memory,
 * never a wait for the cluster), and nothing is taken while it is held but
 * the core's clip data mutex.
 */
#ifndef KVL_XSETFIELDTAGINDEX_H
#define KVL_XSETFIELDTAGINDEX_H

#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "KQMutex.h"

class KQClip;
class KQTag;

class KVL_XSetFieldTagIndex {
public:
  enum class Lookup { kFound, kAbsent, kNotKnown };

  KVL_XSetFieldTagIndex() = default;
  // Closes the anchors.
  ~KVL_XSetFieldTagIndex();

  // The tag of name in the binding clip, else in the nonbinding clip (null
  // while there is none): kFound with *tag a new handle, which the caller
  // closes, and *inBinding telling which clip holds it; kAbsent when
  // neither does; kNotKnown (*tag null) when the index cannot tell. Builds
  // the index first when it has none, or none for these clips.
  Lookup find(KQClip* binding, KQClip* nonbinding, const char* name, KQTag** tag, bool* inBinding);
  // A tag named name was just added at the end of the tags of clip, the
  // binding clip or not.
  void added(KQClip* clip, bool binding, const char* name);
  // The tag of name that find hands out was just taken out of its clip.
  void removed(const char* name);
  // Drops everything, anchors closed; the next find builds it again.
  void forget();

  KVL_XSetFieldTagIndex(const KVL_XSetFieldTagIndex&) = delete;
  KVL_XSetFieldTagIndex& operator=(const KVL_XSetFieldTagIndex&) = delete;

private:
  // One tag under a clip's top tag. A name too long to be read whole is
  // kept for the order only and never matches (named false).
  struct Entry {
    std::string name;
    bool named;
    KQTag* anchor;
  };
  // The binding clip is side 0, the nonbinding clip side 1.
  struct Side {
    KQClip* clip = nullptr;
    KQTag* top = nullptr;
    std::list<Entry> tags;
  };
  struct Place {
    int side;
    std::list<Entry>::iterator entry;
  };
  static const int kBindingSide = 0;
  static const int kNonbindingSide = 1;

  // The *Locked steps run with mMutex held; the core's failures pass on.
  void forgetLocked() noexcept;
  // False (nothing kept) when a tag holds tags of its own.
  bool buildLocked(KQClip* binding, KQClip* nonbinding);
  void openSideLocked(int side, KQClip* clip);
  // Appends the tag the anchor stands for to side; false when its name
  // cannot be read whole or it holds tags.
  void appendLocked(int side, KQTag* anchor, const std::string& name, bool named);
  // Whether no tag follows the last one each clip is known to hold: an
  // answer of absence stands only then, as tags are added at the end.
  bool endsWhereKnownLocked();
  // A new handle on the entry's tag, null when the tag there does not bear
  // its name.
  KQTag* handleLocked(int side, std::list<Entry>::iterator entry);

  KQMutex mMutex;  // guards all below
  bool mBuilt = false;
  Side mSides[2];
  // The first tag of each name, and the names more than one tag bears.
  std::unordered_map<std::string, Place> mFirst;
  std::unordered_set<std::string> mRepeated;
};

#endif
