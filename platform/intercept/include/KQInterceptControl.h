/*
 * The test controls of our intercept stand-in, libKQIntercept64.so: a library
 * of the shape the VIM's router looks for, whose entries ("_I" plus the
 * routed operation's name) count their calls and forward to the core. It is
 * built for tests only and never installed: an intercept library sees every
 * core call, credentials included.
 *
 * Tests reach these functions by opening the same file the router loaded
 * (kq_dlopen of the same path gives the same library) and looking them up by
 * the names below.
 *
 * Thread-safety: every control and every entry may be called from any thread.
 * A failure ordered with KQIntercept_FailNext is taken by the next call of the
 * entry, on whichever thread makes it; those ordered with
 * KQIntercept_FailAfter by the calls that follow the ones it lets pass.
 */
#ifndef KQINTERCEPTCONTROL_H
#define KQINTERCEPTCONTROL_H

#define KQINTERCEPT_API __attribute__((visibility("default")))

// How an ordered failure reaches the caller.
enum KQInterceptFailure {
  // The entry throws a KQException carrying the code.
  kKQInterceptThrow = 0,
  // The entry records the code as the calling thread's last error (as the
  // core's own recording functions do) and returns a zero result.
  kKQInterceptRecord = 1
};

extern "C" {

// Calls of the named entry since the library was loaded or the counts were
// reset; -1 for a name that is no entry of the stand-in's list.
KQINTERCEPT_API long long KQIntercept_CallCount(const char* entryName);
// Sets every count to 0 and drops failures not taken yet.
KQINTERCEPT_API void KQIntercept_ResetCounts();
// The next call of the named entry fails with the core code instead of
// forwarding (how: a KQInterceptFailure). 0 when ordered; -1 for an unknown
// entry name or way of failing.
KQINTERCEPT_API int KQIntercept_FailNext(const char* entryName, int code, int how);
// The next skip calls of the named entry forward as usual, the times calls
// after them fail with the code (skip 0, times 1 is KQIntercept_FailNext).
// An order replaces the one of the entry not taken yet. -1 also for a skip
// outside 0..32767 or times outside 1..255.
KQINTERCEPT_API int KQIntercept_FailAfter(const char* entryName, int skip, int times, int code, int how);
}

#define KQINTERCEPT_CALL_COUNT_NAME "KQIntercept_CallCount"
#define KQINTERCEPT_RESET_COUNTS_NAME "KQIntercept_ResetCounts"
#define KQINTERCEPT_FAIL_NEXT_NAME "KQIntercept_FailNext"
#define KQINTERCEPT_FAIL_AFTER_NAME "KQIntercept_FailAfter"

typedef long long (*KQInterceptCallCountFn)(const char* entryName);
typedef void (*KQInterceptResetCountsFn)();
typedef int (*KQInterceptFailNextFn)(const char* entryName, int code, int how);
typedef int (*KQInterceptFailAfterFn)(const char* entryName, int skip, int times, int code, int how);

#endif
