/*
 * KVL_OrvalaJob: the job attached to an XSet by its last submission. This
 * base is the plain job the XSet attaches when its command names no job it
 * runs: it never starts, halting it does nothing, and it carries a status
 * text and an error text that the XSet's job fields report. Jobs that run
 * derive from it and give submit, halt and getType their meaning.
 *
 * Status texts: "NEW" when built; "STARTING", "RUNNING" and "SHUTTING
 * DOWN" count as active; "COMPLETE" and "HALTED" end a job.
 *
 * Closing protocol: the XSet takes the closing mutex while it checks that
 * it may close and marks the job as closing; a job's own thread takes it
 * while it handles a result, so the close waits for the result in hand.
 * The close holds the XSet's container mutex when it takes the closing
 * mutex: a job's thread that holds the closing mutex must not take the
 * XSet's container or commit mutex (nor call an XSet operation that does).
 *
 * Ownership: owned by its XSet, which outlives it; the XSet halts an
 * active job before deleting it.
 *
 * Thread-safety: status, error and the closing flag are guarded by a leaf
 * lock of the job's own, so a job's thread may change them while the
 * XSet reads them. The closing mutex is the protocol's, not theirs.
 */
#ifndef KVL_ORVALAJOB_H
#define KVL_ORVALAJOB_H

#include "KQMutex.h"

class KVL_XSet;

class KVL_OrvalaJob {
public:
  // The size of the status and error texts, terminator included.
  static constexpr int kTextSize = 512;
  // The type of this base.
  static const char sType[];  // "UNDEFINED"
  // The type of the query job, which the XSet tells apart from others.
  static const char sQueryType[];  // "QUERY"

  static const char kStatusNew[];           // "NEW"
  static const char kStatusStarting[];      // "STARTING"
  static const char kStatusRunning[];       // "RUNNING"
  static const char kStatusShuttingDown[];  // "SHUTTING DOWN"
  static const char kStatusComplete[];      // "COMPLETE"
  static const char kStatusHalted[];        // "HALTED"

  // Status "NEW", no error, not closing. xset is not owned.
  explicit KVL_OrvalaJob(KVL_XSet* xset);
  virtual ~KVL_OrvalaJob();

  virtual const char* getType() const;
  virtual bool hasError() const;
  // Nothing in this base.
  virtual void submit();
  // Nothing in this base.
  virtual void halt();
  virtual void getStatus(char (*status)[kTextSize]) const;

  void getError(char (*error)[kTextSize]) const;
  // Longer texts are cut to kTextSize - 1 bytes.
  void setStatus(const char* status);
  // Formats the error text and sets the error flag, which nothing clears.
  void setError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "STARTING", "RUNNING" or "SHUTTING DOWN".
  bool isActive() const;

  KQMutex* getClosingMutex() { return &mClosingMutex; }
  void setClosing(bool closing);
  bool isClosing() const;

  KVL_XSet* getXSet() const { return mXSet; }

  KVL_OrvalaJob(const KVL_OrvalaJob&) = delete;
  KVL_OrvalaJob& operator=(const KVL_OrvalaJob&) = delete;

private:
  KVL_XSet* const mXSet;
  KQMutex mClosingMutex;
  // Guarded by mStateLock.
  bool mClosing;
  char mStatus[kTextSize];
  bool mHasError;
  char mError[kTextSize];
  mutable KQMutex mStateLock;
};

#endif
