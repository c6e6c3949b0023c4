/*
 * KVL_OrvalaJob: the job attached to an XSet by its last submission. This
 * base is the plain job the XSet attaches when its command names no job it
 * runs: it never starts, halting it does nothing, and it carries a status
 * text and an error text that the XSet's job fields report. Jobs that run
 * derive from it and give submit, halt and getType their meaning; the query
 * job (a layer above the XSet) is made through the maker that the VIM's
 * entry layer installs (setQueryJobMaker).
 *
 * Status texts: "NEW" when built; "STARTING", "RUNNING" and "SHUTTING
 * DOWN" count as active; "COMPLETE" and "HALTED" end a job.
 *
 * Closing protocol (the gate): a job's own thread works on its XSet only
 * between enterXSetWork and leaveXSetWork, and only when enterXSetWork
 * answered true. The XSet's close calls beginClose, which keeps new work out
 * and waits for the work in hand to end, then decides under its container
 * mutex and calls endClose: with true the gate stays shut for good (the
 * job's thread finds it shut, stops, and never touches the XSet again), with
 * false (the close was refused) the work goes on. beginClose and
 * enterXSetWork wait only on this job's leaf lock and never while the
 * caller holds an XSet lock: the XSet's close marks itself underway and
 * takes its job under the container mutex, lets the mutex go, calls
 * beginClose, and only then takes the mutex again to decide; the job's
 * thread takes that mutex only inside the gate. So a close waits at most
 * for the one result the thread has in hand, never for a fetch from the
 * cluster. A submission that replaces an inactive job shuts the old job's
 * gate the same way, after letting the container mutex go.
 *
 * Status and the thread: a job that runs a thread reads active until that
 * thread has used its XSet for the last time; its final status ("COMPLETE"
 * from the thread, "HALTED" from halt after the join) is set after every
 * use. So the XSet may replace or close an inactive job at once: its thread
 * never reaches the XSet again.
 *
 * Ownership: shared (std::shared_ptr). The XSet holds one reference; a job
 * that runs a thread hands that thread another, so the job outlives its
 * XSet when the XSet goes while the thread still waits for the cluster. The
 * XSet's pointer (getXSet) is valid only inside the gate.
 *
 * Thread-safety: thread-safe. Status, error, the flags and the gate are
 * guarded by a leaf lock of the job's own.
 */
#ifndef KVL_ORVALAJOB_H
#define KVL_ORVALAJOB_H

#include <condition_variable>
#include <memory>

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

  // Makes the query job of an XSet; installed once by the layer that
  // defines it. Null until then: the XSet answers 1032 for a query job.
  using QueryJobMaker = std::shared_ptr<KVL_OrvalaJob> (*)(KVL_XSet* xset);
  static void setQueryJobMaker(QueryJobMaker maker);
  static QueryJobMaker getQueryJobMaker();

  // Status "NEW", no error, gate open. xset is not owned.
  explicit KVL_OrvalaJob(KVL_XSet* xset);
  virtual ~KVL_OrvalaJob();

  virtual const char* getType() const;
  virtual bool hasError() const;
  // Nothing in this base.
  virtual void submit();
  // Nothing in this base.
  virtual void halt();
  // The XSet is going: no later work of the job may reach it, and a thread
  // of the job is asked to stop. Never waits for a fetch. The base shuts
  // the gate.
  virtual void detachFromXSet();
  virtual void getStatus(char (*status)[kTextSize]) const;

  void getError(char (*error)[kTextSize]) const;
  // Longer texts are cut to kTextSize - 1 bytes.
  void setStatus(const char* status);
  // Formats the error text and sets the error flag, which nothing clears.
  void setError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "STARTING", "RUNNING" or "SHUTTING DOWN".
  bool isActive() const;

  // ---- the gate (see the top of this header) ----
  // The XSet's side. beginClose waits for the work in hand (and for
  // another close that is deciding); endClose(true) shuts the gate for
  // good, endClose(false) opens it again. Each beginClose is matched by one
  // endClose.
  void beginClose();
  void endClose(bool closed);
  // The gate is shut for good: the XSet was closed.
  bool isClosing() const;
  // The job thread's side: true when the XSet may be used until
  // leaveXSetWork; false once the gate is shut (the XSet may be gone).
  // Waits while a close is deciding.
  bool enterXSetWork();
  void leaveXSetWork();

  // Valid only inside the gate.
  KVL_XSet* getXSet() const { return mXSet; }

  KVL_OrvalaJob(const KVL_OrvalaJob&) = delete;
  KVL_OrvalaJob& operator=(const KVL_OrvalaJob&) = delete;

private:
  KVL_XSet* const mXSet;
  mutable KQMutex mStateLock;
  // Signalled when work leaves the gate and when a close ends.
  std::condition_variable_any mGateChanged;
  // Guarded by mStateLock.
  bool mClosing;
  bool mCloseUnderway;
  bool mWorking;
  char mStatus[kTextSize];
  bool mHasError;
  char mError[kTextSize];
};

// Runs the gate's work for a job's thread: entered() tells whether the XSet
// may be used; the work leaves the gate on every exit.
class StXSetWork {
public:
  explicit StXSetWork(KVL_OrvalaJob& job) : mJob(job), mEntered(job.enterXSetWork()) {}
  ~StXSetWork() {
    if (mEntered) {
      mJob.leaveXSetWork();
    }
  }
  bool entered() const { return mEntered; }

  StXSetWork(const StXSetWork&) = delete;
  StXSetWork& operator=(const StXSetWork&) = delete;

private:
  KVL_OrvalaJob& mJob;
  const bool mEntered;
};

#endif
