/*
 * Implements the base job: fixed type and status texts, a process-wide query-job maker, and the
 * status and error texts that the XSet's job fields read. Every status, error and gate flag is
 * read and written under mStateLock. The gate is built from three flags and one condition
 * variable: mWorking brackets the thread's use of the XSet, mCloseUnderway brackets a close that
 * is deciding, and mClosing marks the gate shut for good. Each flag change is made under the lock,
 * and notify_all follows after the lock is let go, so every waiter re-checks its own condition.
 */
#include "KVL_OrvalaJob.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "StCriticalSection.h"

const char KVL_OrvalaJob::sType[] = "UNDEFINED";
const char KVL_OrvalaJob::sQueryType[] = "QUERY";
const char KVL_OrvalaJob::kStatusNew[] = "NEW";
const char KVL_OrvalaJob::kStatusStarting[] = "STARTING";
const char KVL_OrvalaJob::kStatusRunning[] = "RUNNING";
const char KVL_OrvalaJob::kStatusShuttingDown[] = "SHUTTING DOWN";
const char KVL_OrvalaJob::kStatusComplete[] = "COMPLETE";
const char KVL_OrvalaJob::kStatusHalted[] = "HALTED";

namespace {

// Atomic, so setQueryJobMaker and getQueryJobMaker may run on different threads without a lock; it
// stays null until a maker is installed.
std::atomic<KVL_OrvalaJob::QueryJobMaker> sQueryJobMaker{nullptr};

}  // namespace

void KVL_OrvalaJob::setQueryJobMaker(QueryJobMaker maker) { sQueryJobMaker.store(maker); }

KVL_OrvalaJob::QueryJobMaker KVL_OrvalaJob::getQueryJobMaker() { return sQueryJobMaker.load(); }

KVL_OrvalaJob::KVL_OrvalaJob(KVL_XSet* xset)
    : mXSet(xset), mClosing(false), mCloseUnderway(false), mWorking(false), mStatus(), mHasError(false), mError() {
  // mStatus is zeroed by the member initialiser and then set to "NEW"; snprintf always leaves it
  // terminated within kTextSize.
  snprintf(mStatus, sizeof mStatus, "%s", kStatusNew);
}

KVL_OrvalaJob::~KVL_OrvalaJob() = default;

const char* KVL_OrvalaJob::getType() const { return sType; }

bool KVL_OrvalaJob::hasError() const {
  StCriticalSection guard(&mStateLock);
  return mHasError;
}

void KVL_OrvalaJob::submit() {}

void KVL_OrvalaJob::halt() {}

void KVL_OrvalaJob::detachFromXSet() {
  beginClose();
  // A close that always decides true: beginClose waits for the work in hand, and endClose(true)
  // makes every later enterXSetWork answer false.
  endClose(true);
}

void KVL_OrvalaJob::getStatus(char (*status)[kTextSize]) const {
  StCriticalSection guard(&mStateLock);
  memcpy(*status, mStatus, sizeof mStatus);
}

void KVL_OrvalaJob::getError(char (*error)[kTextSize]) const {
  StCriticalSection guard(&mStateLock);
  memcpy(*error, mError, sizeof mError);
}

void KVL_OrvalaJob::setStatus(const char* status) {
  StCriticalSection guard(&mStateLock);
  snprintf(mStatus, sizeof mStatus, "%s", status != nullptr ? status : "");
}

void KVL_OrvalaJob::setError(const char* format, ...) {
  char text[kTextSize] = {};
  va_list arguments;
  va_start(arguments, format);
  // Formatting is done before the lock is taken, into a local buffer; vsnprintf cuts the text at
  // kTextSize - 1 bytes.
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  StCriticalSection guard(&mStateLock);
  memcpy(mError, text, sizeof text);
  mHasError = true;
}

bool KVL_OrvalaJob::isActive() const {
  StCriticalSection guard(&mStateLock);
  return strcmp(mStatus, kStatusStarting) == 0 || strcmp(mStatus, kStatusRunning) == 0 ||
         strcmp(mStatus, kStatusShuttingDown) == 0;
}

// ---- the gate ----

void KVL_OrvalaJob::beginClose() {
  StCriticalSection guard(&mStateLock);
  // Lets another close that is still deciding finish first, so at most one close is underway at a
  // time.
  mGateChanged.wait(mStateLock, [this] { return !mCloseUnderway; });
  // Set before waiting for the work in hand: the thread starts no new work
  // meanwhile, so the wait ends with the result in hand.
  mCloseUnderway = true;
  mGateChanged.wait(mStateLock, [this] { return !mWorking; });
}

void KVL_OrvalaJob::endClose(bool closed) {
  {
    StCriticalSection guard(&mStateLock);
    // With closed false, mClosing keeps its old value, so the gate opens again unless an earlier
    // close already shut it.
    mCloseUnderway = false;
    if (closed) {
      mClosing = true;
    }
  }
  mGateChanged.notify_all();
}

bool KVL_OrvalaJob::isClosing() const {
  StCriticalSection guard(&mStateLock);
  return mClosing;
}

bool KVL_OrvalaJob::enterXSetWork() {
  StCriticalSection guard(&mStateLock);
  // A thread cannot slip in between beginClose and endClose; once the close ends, mClosing decides
  // whether the work may start.
  mGateChanged.wait(mStateLock, [this] { return !mCloseUnderway; });
  if (mClosing) {
    return false;
  }
  mWorking = true;
  return true;
}

void KVL_OrvalaJob::leaveXSetWork() {
  {
    StCriticalSection guard(&mStateLock);
    mWorking = false;
  }
  // Wakes a beginClose waiting for mWorking to clear.
  mGateChanged.notify_all();
}
