/*
 * Private to the digest routers: one loaded outside digest library (see
 * KQDigestLibInterface.h) and the contexts routed through it.
 *
 * A library is reference counted: the router holds one reference while the
 * library is its current one, and every context the library created holds
 * one, so that a library is closed only once it is neither current nor
 * serving a context. Each routed context remembers the implementation that
 * created it (a library, or the built-in code), whatever is loaded or
 * unloaded later.
 *
 * Thread-safety: loading, unloading and taking the current library run under
 * the router's mutex; references are counted atomically; a routed context is
 * used by one thread at a time.
 */
#ifndef KQDIGESTLIBRARY_H
#define KQDIGESTLIBRARY_H

#include <stddef.h>

#include <atomic>

#include "KQLogging.h"
#include "KQLong.h"

class KQMutex;

class KQDigestLibrary {
public:
  enum EntryPoint { kCreateContext, kCreatePartialContext, kUpdate, kFinal, kDeleteContext, kEntryPointCount };

  // What tells one digest's libraries apart.
  struct Description {
    const char* name;  // in log lines: "MD5", "SHA256"
    const char* symbols[kEntryPointCount];
    KQLogging::component_t component;  // of the symbol log lines
    int openFailure;                   // result for a library that cannot be opened
    int symbolFailure;                 // result for a library without a required symbol
  };

  // Results of load besides the description's failures.
  static constexpr int kLoaded = 0;
  static constexpr int kAlreadyLoaded = -2;
  static constexpr int kNoPath = -4;

  // Loads path as the current library of a router, under mutex. 0, or one
  // of the failures; every failure leaves the built-in code in use.
  static int load(const Description& description, const char* path, KQMutex& mutex, KQDigestLibrary*& current);
  // Detaches the current library; it closes when its last context is
  // deleted. The result of kq_dlclose when it closes now, else 0.
  static int unload(KQMutex& mutex, KQDigestLibrary*& current);
  // The current library with a reference for the caller, or NULL.
  static KQDigestLibrary* acquire(KQMutex& mutex, KQDigestLibrary* const& current);
  // Drops one reference; the last one closes the library. The result of
  // kq_dlclose when it closes, else 0.
  int release();

  bool offers(EntryPoint entryPoint) const { return mEntryPoints[entryPoint] != nullptr; }
  // The raw address of an entry point, for the typed ones of each digest.
  void* symbol(EntryPoint entryPoint) const { return mEntryPoints[entryPoint]; }

  void* createContext() const;
  int update(void* ctx, const void* data, size_t length) const;
  int finish(unsigned char* digest, void* ctx) const;
  int deleteContext(void* ctx) const;

private:
  KQDigestLibrary(void* handle, void* const (&entryPoints)[kEntryPointCount]);

  void* mHandle;
  void* mEntryPoints[kEntryPointCount];
  std::atomic<int> mReferences;
};

// A context handle as the routers hand it out: the implementation that
// created it (NULL for the built-in code) and that implementation's context.
struct KQRoutedContext {
  KQDigestLibrary* library;
  void* context;

  // A new handle for context, which library (holding a reference for it) or
  // the built-in code created. NULL when context is NULL or memory runs out;
  // context is then deleted with deleteBuiltIn or by the library, and the
  // reference released.
  static KQRoutedContext* wrap(KQDigestLibrary* library, void* context, int (*deleteBuiltIn)(void*));
  // Deletes the inner context (with deleteBuiltIn for a built-in one) and
  // the handle, and releases the library's reference; the deletion's result.
  static int dispose(KQRoutedContext* handle, int (*deleteBuiltIn)(void*));
};

#endif
