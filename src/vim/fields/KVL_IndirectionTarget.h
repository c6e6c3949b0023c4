/*
 * KVL_IndirectionTarget: what an indirection object needs of the XSystem,
 * XSet or XStream it stands for, so that open-handle tracking does not depend
 * on those classes.
 *
 * Ownership: the indirection never deletes its target. When a closed object's
 * last child goes, the indirection calls destroyObject() and the object's
 * owner (the handle layer) disposes of it, so that a call still running on
 * another thread finishes on live memory. The destructor is protected for
 * that reason: nobody deletes a target through this interface.
 *
 * Thread-safety: assertNotAbandoned and assertNotCorrupted run with the
 * indirection's count lock held, so a release cannot come in between; they
 * may ask the parent's indirection, never their own (its lock is not
 * recursive). destroyObject runs on whichever thread let the last child go,
 * with no count lock held, possibly while a call on the object itself is
 * still running (a close that races with its last child): the owner must
 * keep the memory until such calls have returned. The object's destructor
 * calls releaseParent on its indirection.
 */
#ifndef KVL_INDIRECTIONTARGET_H
#define KVL_INDIRECTIONTARGET_H

class KVL_IndirectionTarget {
public:
  // 1 XSystem, 2 XSet, 3 XStream.
  virtual int getType() const = 0;
  // "KVL_XSystem", "KVL_XSet" or "KVL_XStream_Instance"; used in log lines.
  virtual const char* getTypeString() const = 0;

  // Each raises the VIM exception of the object's type when it applies.
  virtual void assertNotAbandoned() = 0;
  virtual void assertNotCorrupted() = 0;

  // Hands the object to its owner for destruction; called once, when the
  // object was closed with children open and its last child has gone.
  virtual void destroyObject() = 0;

protected:
  ~KVL_IndirectionTarget() = default;
};

#endif
