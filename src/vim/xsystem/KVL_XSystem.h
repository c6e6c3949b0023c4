/*
 * KVL_XSystem: the object behind an XSystem handle. It owns the indirection
 * through which its XSets, XStreams, field iterators and asynchronous
 * operations count themselves, and is the root of that tree (its
 * indirection has no parent).
 *
 * Built so far: close, abandon, error tokens, and the field operations of
 * its field container: its stored fields live in memory for the XSystem's
 * life, before any connection. Connection, identity, its computed fields and
 * XSet access come with their own classes; until then those operations
 * answer 1005 like every VIM_Interface default.
 *
 * Ownership: made by VIM_CreateXSystem and ended only by retire()
 * (VIM_HandleObject): by close() when no child is counted, else by the
 * indirection when the last child of a closed XSystem goes.
 *
 * Thread-safety: thread-safe; the counts and flags it relies on are the
 * indirection's.
 */
#ifndef KVL_XSYSTEM_H
#define KVL_XSYSTEM_H

#include <stdint.h>

#include <memory>

#include "KVL_FieldContainer.h"
#include "KVL_IndirectionObject.h"
#include "KVL_IndirectionTarget.h"
#include "VIM_HandleObject.h"

class KVL_XSystem : public KVL_FieldContainer, public KVL_IndirectionTarget, public VIM_HandleObject {
public:
  static const int kType = KVL_FieldContainer::kXSystemObject;

  // Unconnected. Throws VIMOutOfMemoryException when its indirection cannot
  // be made.
  KVL_XSystem();
  ~KVL_XSystem() override;

  // The token of status (VIM_Status); whether the status is known.
  bool getErrorToken(int status, char* token) override;
  // From now on open children no longer hold back a close.
  void abandon() override;
  // Refused with 1034 while XSets, XStreams or iterators are open (unless
  // abandoned). Retires the object at once when nothing is counted on it,
  // else leaves that to the last child. The caller must not use the object
  // afterwards except through a handle pin it holds.
  void close() override;

  // Operations of this class beyond VIM_Interface, answered by later work.
  using VIM_Interface::connect;
  virtual void connect(const char* connection);
  virtual void copyXSet(const char* xuid, const char* mode, int64_t* xset);

  int getType() const override { return kType; }
  const char* getTypeString() const override { return "KVL_XSystem"; }
  void assertNotAbandoned() override;
  void assertNotCorrupted() override;
  void destroyObject() override;
};

#endif
