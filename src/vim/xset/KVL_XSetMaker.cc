#include "KVL_XSetMaker.h"

#include <memory>

#include "KVL_XSet.h"
#include "VIM_Exceptions.h"

namespace {

// An XSet that is never handed out: ended when the guard goes, unless the
// XSet ended itself (release()).
KVL_XSetTemporary xsetMakerOpenTemporary(KVL_XSystem* xsystem, const KVL_XUID& xuid) {
  return KVL_XSetTemporary(new KVL_XSet(xsystem, xuid, KVL_XSet::UNRESTRICTED_MODE_STR, false));
}

}  // namespace

KVL_XSetMaker& KVL_XSetMaker::instance() {
  static KVL_XSetMaker* const sMaker = new KVL_XSetMaker();
  return *sMaker;
}

VIM_Interface* KVL_XSetMaker::createXSet(KVL_XSystem* xsystem, const char* mode) {
  return new KVL_XSet(xsystem, mode);
}

VIM_Interface* KVL_XSetMaker::openXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* mode) {
  return new KVL_XSet(xsystem, xuid, mode, false);
}

VIM_Interface* KVL_XSetMaker::copyXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* mode) {
  return new KVL_XSet(xsystem, xuid, mode, true);
}

void KVL_XSetMaker::deleteXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid) {
  KVL_XSetTemporary xset;
  try {
    xset = xsetMakerOpenTemporary(xsystem, xuid);
  } catch (const VIM_Exception& e) {
    // A delete that failed after the binding clip went leaves the XUID's
    // alias, and no XSet opens to delete it: it goes here, or never.
    if (e.getStatus() == VIMXSetInaccessibleException::kStatus && xuid.isValid()) {
      KVL_XSet::deleteAliasesOf(xsystem, xuid);
    }
    throw;
  }
  xset->deleteXSet();
  // A delete that succeeds closes the XSet, which ends it.
  xset.release();
}

void KVL_XSetMaker::holdXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* holdId) {
  xsetMakerOpenTemporary(xsystem, xuid)->hold(holdId);
}

void KVL_XSetMaker::releaseXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* holdId) {
  xsetMakerOpenTemporary(xsystem, xuid)->release(holdId);
}

void KVL_XSetMaker::accessXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, int64_t mask, bool* granted) {
  xsetMakerOpenTemporary(xsystem, xuid)->access(mask, granted);
}

void KVL_XSetMaker::isXSetRetained(KVL_XSystem* xsystem, const KVL_XUID& xuid, bool* retained) {
  xsetMakerOpenTemporary(xsystem, xuid)->isRetained(retained);
}
