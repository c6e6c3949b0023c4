/*
 * KVL_XSetMaker: the XSet factory the XSystems of applications use
 * (KVL_XSetFactory.h says what each operation does). It makes KVL_XSet
 * objects with the XSet's own constructors; a temporary XSet is ended by
 * retire(), which deletes it at once as it was never registered.
 *
 * Thread-safety: keeps no state; instance() is one object for the process.
 */
#ifndef KVL_XSETMAKER_H
#define KVL_XSETMAKER_H

#include "KVL_XSetFactory.h"

class KVL_XSetMaker final : public KVL_XSetFactory {
public:
  // Never destroyed: XSystems may still reach it while the process ends.
  static KVL_XSetMaker& instance();

  VIM_Interface* createXSet(KVL_XSystem* xsystem, const char* mode) override;
  VIM_Interface* openXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* mode) override;
  VIM_Interface* copyXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* mode) override;

  void deleteXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid) override;
  void holdXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* holdId) override;
  void releaseXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* holdId) override;
  void accessXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, int64_t mask, bool* granted) override;
  void isXSetRetained(KVL_XSystem* xsystem, const KVL_XUID& xuid, bool* retained) override;

private:
  KVL_XSetMaker() = default;
};

#endif
