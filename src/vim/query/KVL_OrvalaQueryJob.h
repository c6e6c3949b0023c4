/*
 * KVL_OrvalaQueryJob: an XSet submitted as the job "xam.job.query". submit
 * checks the pool's "clip-enumeration" capability, reads and parses the
 * command (field kCommandField, "text/plain"), prepares the result fields
 * (kResultsCountField set to 0, kResultsField emptied) and starts the
 * thread "QUERY_PROCESS_Thread". The thread runs one core pool query per
 * query object (none for an object whose time range is empty,
 * matchesNothing: it has no results), decides each returned clip against the command's
 * conditions on the client side (from the fields the cluster returned for
 * a query on legacy fields alone, else by opening the XSet read-only), and
 * appends the 80-byte binary XUID of each match to kResultsField, keeping
 * kResultsCountField at the stream's size / 80.
 *
 * Results are written at the first result, then whenever the flush
 * interval (the pool's "timeout" less kFlushMarginMillis) has passed on the
 * cluster's clock, whenever more than kMaxPendingResults wait, and at the
 * end of the results. Each flush opens the result stream ("appendonly"),
 * writes, refreshes the count and closes it again, so the job never holds
 * an XStream of its XSet open while it waits for the cluster (that would
 * hold back the XSet's close).
 *
 * Ends: the end of every query's results ("COMPLETE", no error); the
 * kMaxIncompleteResults-th incomplete result of the job, a complete, abort
 * or unknown result code ("COMPLETE" with the error texts kIncompleteError,
 * kCompleteError, kAbortError, kResultError, the last also for
 * kMaxProgressResultsInARow progress results in a row); a failure
 * ("COMPLETE" with the exception's message); a halt ("HALTED"). Results
 * still pending at an end other than the end of the results are not
 * written. A failed write to the result stream ends the job even on the
 * timed path: the count field keeps naming the whole XUIDs in the stream
 * (its size / 80), and nothing is appended after a part of one.
 *
 * Results the job cannot use are skipped, never cut, and the query's
 * results go on (only the end code ends them): a clip result without a
 * clip id (the core leaves it empty for one it could not read), a clip id
 * longer than KVL_XUID::kMaxClipIDLength and a legacy field value longer
 * than kMaxLegacyValueLength. Each one skipped
 * is logged at verbosity 4 under APP and counted (getSkippedResultCount;
 * the count is also in the thread's last log line).
 *
 * The job reads active ("STARTING", "RUNNING") until its thread has used
 * the XSet, the XSystem and its pool query for the last time: the thread
 * sets "COMPLETE" as its last visible step, and halt() sets "HALTED" only
 * after the join. So an XSet that sees its job inactive may replace or
 * close it without racing the thread; what the thread still does after
 * that (log, drop its reference, return) touches only the job.
 *
 * Threads and lifetime. The thread holds the job by shared ownership, and
 * the XSystem's indirection counted as one asynchronous child, which keeps
 * the XSystem and so the pool alive (without holding back their close)
 * until the thread ends; the core's pool query it fetches from is its own.
 * It reaches the job's XSet only inside the gate (KVL_OrvalaJob.h), for
 * one result at a time, never while it fetches. So:
 *  - halt() sets the halt flag and joins the thread: it waits for a fetch
 *    in progress (up to kFetchTimeoutMillis); the status is then "HALTED".
 *  - the XSet's close waits only for the result in hand; the XSet's end
 *    (detachFromXSet) sets the halt flag and returns at once. A thread then
 *    still waiting for the cluster sees the halt when its fetch returns,
 *    closes its pool query and lets the XSystem go.
 *  - once its work is done, the thread lets itself go (unless a halt
 *    already waits to join it) and then drops its reference: neither the
 *    XSet's nor the XSystem's end is waited for, so a thread ends even
 *    when its XSet is never closed. When its reference was the last one,
 *    the job ends on its own thread.
 *  - runningThreads() counts threads that have not yet dropped their
 *    reference, for callers that must see every job thread end (tests).
 *  - a thread let go may still run its last instructions after everything
 *    it served is gone: liborvala_vim is linked with -z nodelete, so its
 *    code stays mapped for as long as the process runs.
 *
 * Thread-safety: thread-safe. The halt flag is atomic; the pending
 * results, the pool query and the counters belong to the thread while it
 * runs.
 */
#ifndef KVL_ORVALAQUERYJOB_H
#define KVL_ORVALAQUERYJOB_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "KVL_OrvalaJob.h"
#include "KVL_XUID.h"

class KQPool;
class KQPoolQuery;
class KQQueryResult;
class KVL_IndirectionObject;
class KVL_OrvalaQueryClause;
class KVL_OrvalaQueryObject;
class KVL_XStream_Instance;
class VIM_Thread;

class KVL_OrvalaQueryJob : public KVL_OrvalaJob, public std::enable_shared_from_this<KVL_OrvalaQueryJob> {
public:
  static const char kThreadName[];  // "QUERY_PROCESS_Thread"

  // The job fields of the XSet.
  static const char kCommandField[];       // "xam.job.query.command"
  static const char kResultsField[];       // "xam.job.query.results"
  static const char kResultsCountField[];  // "xam.job.query.results.count"
  // What a query result gives for a field the clip does not have.
  static constexpr char kNotAvailable[] = "[na]";
  static const char kResultsMimeType[];    // "application/vnd.snia.query.xuid_list"
  static const char kCommandMimeType[];    // "text/plain"

  static const char kPermissionError[];          // "xam.job.query::insufficient_permission"
  static const char kUnspecifiedCommandError[];  // "org.snia.xam.query::unspecified_command"
  static const char kIncompleteError[];          // "KQ_QUERY_RESULT_CODE_INCOMPLETE"
  static const char kCompleteError[];            // "KQ_QUERY_RESULT_CODE_COMPLETE"
  static const char kAbortError[];               // "KQ_QUERY_RESULT_CODE_ABORT"
  static const char kResultError[];              // "KQ_QUERY_RESULT_CODE_ERROR"

  // The core's result codes.
  static constexpr int kResultClip = 0;
  static constexpr int kResultIncomplete = 1;
  static constexpr int kResultComplete = 2;
  static constexpr int kResultEnd = 3;
  static constexpr int kResultAbort = 4;
  static constexpr int kResultProgress = 99;

  // Each fetch waits this long for the cluster; a halt waits for it.
  static constexpr int kFetchTimeoutMillis = 120000;
  // The incomplete result of the job that ends it.
  static constexpr int64_t kMaxIncompleteResults = 10;
  // Progress results (kResultProgress) one after the other that end the
  // job as a stuck cluster, with the error text kResultError; any other
  // result starts the count again. Each one comes within the fetch's
  // time-out, so a cluster that only reports progress holds the job for a
  // bounded time.
  static constexpr int kMaxProgressResultsInARow = 10000;
  // More pending results than this are written at once.
  static constexpr size_t kMaxPendingResults = 9999;
  // The flush interval is the pool's timeout less this, when above it.
  static constexpr int kFlushMarginMillis = 30000;
  // A clip id as the core hands it over: up to 255 bytes from the wire.
  static constexpr int kWireClipIDSize = 256;
  // A legacy field as the core hands it over, and the longest value
  // compared (the size of a string field's value).
  static constexpr int kLegacyFieldSize = 1024;
  static constexpr int kMaxLegacyValueLength = 511;
  // A "type" or "foreign.xuid" result field.
  static constexpr int kTypeFieldSize = 20;
  static constexpr int kForeignXUIDFieldSize = 512;

  // The job of xset, which owns it by shared ownership (make).
  static std::shared_ptr<KVL_OrvalaJob> make(KVL_XSet* xset);
  explicit KVL_OrvalaQueryJob(KVL_XSet* xset);
  // Joins a thread that was neither let go nor joined, unless this runs on
  // that thread; closes a pool query left open.
  ~KVL_OrvalaQueryJob() override;

  // KVL_OrvalaJob::sQueryType.
  const char* getType() const override { return sQueryType; }
  // On the submitting thread, inside KVL_XSet::submitJob (the XSet's
  // container mutex held). 1003 without an XSet; 1039 with the error text
  // kPermissionError and status "NEW" unless the capability is exactly
  // "true"; then status "COMPLETE" with the message as error text for: a
  // command that cannot be read (1036, kUnspecifiedCommandError), the
  // parser's refusal, result fields that cannot be made, and a thread that
  // cannot be started (1002).
  void submit() override;
  // Stops the thread and waits for it (the fetch in progress included);
  // status "HALTED".
  void halt() override;
  // Shuts the gate and asks the thread to stop; never waits for a fetch.
  void detachFromXSet() override;

  // Results that were skipped because an entry did not fit its buffer.
  int64_t getSkippedResultCount() const { return mSkipped.load(); }
  // XUIDs written to the result stream so far.
  int64_t getTotalResults() const { return mTotalResults.load(); }
  // Query threads that have not yet let their job go.
  static int runningThreads();

  // The clip kind of a clip id from a query result, by the XUID's rule
  // (KVL_XUID::getClipType): a plain clip, an XSet binding clip, or neither
  // (skipped). Ids longer than KVL_XUID::kMaxClipIDLength are neither.
  enum class ResultKind { kSkipped, kPlainClip, kBindingClip };
  static ResultKind classifyClipID(const char* clipID);

private:
  static void* threadMain(void* job);
  void processQueryResults();
  // The thread's last uses of the XSet (the command fields made writable)
  // and of the XSystem.
  void finish();
  // The final status, after every use of the XSet, the XSystem and the
  // pool query; nothing of the thread is visible to the XSet after it.
  void endStatus() noexcept;
  // One result in the gate: classification, decision, flush; the halt
  // flag is set instead when the gate is shut.
  void processQueryResult(KQQueryResult* result, const KVL_OrvalaQueryObject& query, bool endOfResults);
  // Whether the candidate is accepted; reported is the XUID to write.
  bool decide(KQQueryResult* result, const char* clipID, ResultKind kind, const KVL_OrvalaQueryObject& query,
              std::unique_ptr<KVL_XUID>& reported);
  void intervalCheck();
  // Writes the pending results (nothing once halted); returns the count.
  int64_t flushResults();
  // Reads the command text; 1036 with kUnspecifiedCommandError when it
  // cannot be.
  std::string extractQueryCommand();
  void prepareResultFields();
  void startThread();
  int64_t clusterTimeNow() const;
  void closePoolQuery() noexcept;
  void releaseXSystem() noexcept;
  bool halted() const { return mHalt.load(); }
  void countSkipped(const char* why, size_t length);

  // ---- matching (KVL_OrvalaQueryJobMatching.cc) ----
  // A legacy field value longer than kMaxLegacyValueLength.
  struct OversizeEntry {
    size_t length;
  };
  // Whether the XSet the candidate names (opened read-only on the job's
  // XSystem) matches the query; time conditions by the result's time.
  bool matchQueryClauses(const KVL_XUID& candidate, KQQueryResult* result, const KVL_OrvalaQueryObject& query);
  // From the fields the cluster returned. Raises VIMFieldNotFoundException
  // to ask for full matching, OversizeEntry for a value too long.
  static bool matchLegacyQueryClauses(KQQueryResult* result, bool xsetClip, const KVL_OrvalaQueryObject& query);

  KQPool* mPool;
  // The thread; owned. Lets itself go once its work is done; joined by a
  // halt that waits for it.
  std::unique_ptr<VIM_Thread> mThread;
  // The pool query the thread fetches from; the thread's.
  KQPoolQuery* mPoolQuery = nullptr;
  std::vector<std::unique_ptr<KVL_OrvalaQueryObject>> mQueries;
  std::vector<KVL_XUID> mPending;
  std::atomic<int64_t> mTotalResults{0};
  std::atomic<int64_t> mSkipped{0};
  int64_t mFlushInterval = 0;
  int64_t mLastFlushTime = 0;
  int64_t mIncompletes = 0;
  std::atomic<bool> mHalt{false};
  // A write to the result stream failed: part of an XUID may end it, so
  // nothing more is appended (the failure ends the job). The thread's.
  bool mResultsBroken = false;
  // The XSystem held for the thread (see the top).
  std::shared_ptr<KVL_IndirectionObject> mXSystemHold;
};

#endif
