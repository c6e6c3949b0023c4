/*
 * KVL_XSetFactory: how the XSystem reaches XSets, whose class sits in a
 * layer above it. The XSystem makes no XSet itself: it asks the factory
 * installed on it (KVL_XSystem::setXSetFactory), whose one implementation
 * lives with the XSet (KVL_XSetMaker) and is installed by whoever makes
 * XSystems for applications.
 *
 * XUIDs are the 80 bytes an application passes, taken as a binary XUID;
 * what they name (an XSet of this system, a foreign XUID with an alias, a
 * plain clip id) is the XSet's business.
 *
 * New XSets: counted on the XSystem by their own construction; the caller
 * gets the XSet's VIM_Interface view (the entry layer gives it a handle) and owns
 * it from then on: it registers it or retires it. A construction that fails
 * leaves nothing made and passes its status on.
 *
 * Work by XUID: runs on a temporary XSet opened in "unrestricted" mode,
 * never handed out, which is ended on every path before the call returns.
 *
 * Raises the XSet's statuses. Thread-safety: an implementation keeps no
 * state; any thread may call it for any XSystem it is installed on.
 */
#ifndef KVL_XSETFACTORY_H
#define KVL_XSETFACTORY_H

#include <stdint.h>

class KVL_XSystem;
class KVL_XUID;
class VIM_Interface;

class KVL_XSetFactory {
public:
  // A new XSet in mode.
  virtual VIM_Interface* createXSet(KVL_XSystem* xsystem, const char* mode) = 0;
  // The XSet that xuid names, opened in mode.
  virtual VIM_Interface* openXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* mode) = 0;
  // A copy of it, which its first commit writes as a new XSet.
  virtual VIM_Interface* copyXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* mode) = 0;

  // The XSet's own operations, by XUID.
  // An XUID whose XSet no longer opens because it is gone (1030), as after a
  // delete that failed once its binding clip went, still loses its aliases
  // before the 1030 passes on.
  virtual void deleteXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid) = 0;
  virtual void holdXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* holdId) = 0;
  virtual void releaseXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* holdId) = 0;
  virtual void accessXSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, int64_t mask, bool* granted) = 0;
  virtual void isXSetRetained(KVL_XSystem* xsystem, const KVL_XUID& xuid, bool* retained) = 0;

protected:
  ~KVL_XSetFactory() = default;
};

#endif
