/*
 * KVL_FieldIterator: the object behind an XIterator handle, a snapshot of
 * the field names of one XSystem or XSet that begin with a prefix, taken
 * when it is opened: stored names newest first, then the computed names in
 * the order the object's computed-field sets give them. Fields created or
 * deleted later are not seen.
 *
 * From construction to destruction it counts as an open iterator on its
 * object's indirection, which holds back the object's close (1034).
 * hasNext, getNext and containsField first raise the object's corrupted or
 * abandoned status when that applies.
 *
 * Ownership: made by KVL_FieldContainer::openFieldIterator and ended only
 * by retire() (VIM_HandleObject). It is handed up as the address of this
 * class, which the entry layer registers for a handle.
 * Thread-safety: thread-safe. The cursor has a leaf lock of its own, so
 * two threads walking one iterator each get a different name; the snapshot
 * is never written after construction.
 */
#ifndef KVL_FIELDITERATOR_H
#define KVL_FIELDITERATOR_H

#include <memory>

#include "KQMutex.h"
#include "KVL_FieldNameCache.h"
#include "VIM_HandleObject.h"

class KVL_FieldContainer;
class KVL_IndirectionObject;
class VIM_Interface;

class KVL_FieldIterator : public VIM_HandleObject {
public:
  // Fills the snapshot through container's cache(). Raises 1003 for a
  // prefix that cannot fit a name, 1002 when memory runs out, and what the
  // container's cache raises; nothing is counted on the container then.
  KVL_FieldIterator(KVL_FieldContainer* container, const char* prefix);
  ~KVL_FieldIterator() override;

  void hasNext(bool& result);
  // The name at the cursor, then the cursor moves on; after the last name
  // the empty text.
  void getNext(char (&name)[KVL_FieldNameCache::kNameSlotSize]);
  bool containsField(const char* name);

  // Whether owner holds the field name: an iterator over name opened
  // through owner.openFieldIterator (with owner's own checks, whose
  // failures pass on) answers, and is retired on every path. 1002 when no
  // iterator results.
  static bool holds(VIM_Interface& owner, const char* name);

  // The snapshot, for tests and the XSystem's questions.
  const KVL_FieldNameCache& getSnapshot() const { return *mSnapshot; }

private:
  void assertParentUsable();

  std::unique_ptr<KVL_FieldNameCache> mSnapshot;
  // Guarded by mCursorLock.
  int mCursor;
  KQMutex mCursorLock;
  // Shared so that the count can be taken back even after the object was
  // closed with this iterator still open.
  std::shared_ptr<KVL_IndirectionObject> mIndirection;
};

#endif
