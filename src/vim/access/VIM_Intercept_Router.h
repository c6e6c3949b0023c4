/*
 * The one way from the VIM to the core's internal API. Each routed operation
 * has the core function's name, arguments and result; it calls an intercept
 * library's entry for it when such a library is loaded and exports one, and
 * the core's function otherwise. Nothing is checked or caught here: results,
 * thrown core exceptions and the thread's last error reach the caller as the
 * called function left them.
 *
 * Thread-safety: routed calls take no lock. The loaded library and its entry
 * cells are atomics; a cell, once resolved (found or missing), keeps its value
 * for the life of the loaded library. Loading and unloading are serialised by
 * a KQMutex (a leaf: nothing else is locked under it). Unloading while calls
 * are in flight is the caller's fault: the VIM never unloads.
 */
#ifndef VIM_INTERCEPT_ROUTER_H
#define VIM_INTERCEPT_ROUTER_H

#include "VIM_RoutedOperations.h"

class VIM_Intercept_Router {
 public:
  static constexpr int kLoaded = 0;
  static constexpr int kAlreadyLoaded = -2;
  static constexpr int kNoPath = -4;
  static constexpr int kOpenFailed = -8;

#define VIM_ROUTER_DECLARE(Op, Ret, Params, Args) static Ret Op Params;
#define VIM_ROUTER_DECLARE_SPECIAL(Op, Ret, Params, Args, EntryName) static Ret Op Params;
  VIM_FOR_EACH_ROUTED_OPERATION(VIM_ROUTER_DECLARE)
  VIM_FOR_EACH_SPECIAL_ROUTED_OPERATION(VIM_ROUTER_DECLARE_SPECIAL)
#undef VIM_ROUTER_DECLARE
#undef VIM_ROUTER_DECLARE_SPECIAL

  // Loads the intercept library at path: kLoaded, kAlreadyLoaded (one is
  // loaded and replace is 0; nothing changes), kNoPath, kOpenFailed.
  static int setLibPath(const char* path, unsigned char replace);
  // Unloads the library (routing returns to the core); 0 when none is loaded,
  // else the result of closing it.
  static int unloadImplementingLib();

  static bool isLoaded();

  enum class EntryState { kUnresolved, kFound, kMissing };
  // What the loaded library's cell for op holds; kUnresolved without a library.
  static EntryState entryState(VIM_RoutedIndex op);
  // How many entry look-ups were made in the process so far.
  static long long lookupCount();

  ~VIM_Intercept_Router();

  VIM_Intercept_Router(const VIM_Intercept_Router&) = delete;
  VIM_Intercept_Router& operator=(const VIM_Intercept_Router&) = delete;

 private:
  VIM_Intercept_Router() = default;

  // The loaded library's entry for op, looked up under entryName on first
  // use; null when no library is loaded or the library lacks the entry.
  static void* route(VIM_RoutedIndex op, const char* entryName);
};

#endif
