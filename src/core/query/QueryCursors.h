/*
 * What the two query objects (KQPoolQuery, KQQuery) share: the checks of
 * their arguments, the cursors they receive from the pool's cloud, the
 * federation refresh a cursor's reply can ask for, and the choice of the
 * result to hand out among the cursors' pending ones.
 *
 * Internal to libKQCore's query layer.
 */
#ifndef QUERYCURSORS_H
#define QUERYCURSORS_H

#include "KQCoreExport.h"

class BasicQueryExpression;
class BasicQueryState;
class KQPool;

namespace querycursors {

// Result codes the query objects give a meaning.
constexpr int kEnd = 3;
constexpr int kAbort = 4;
constexpr int kNotAllowed = 5;
constexpr int kNoResult = 99;
// Fetch time-outs accepted (ms); -1 and 0 wait the cluster's time-out.
constexpr int kMinFetchTimeout = -1;
constexpr int kMaxFetchTimeout = 600000;

// KQParameterException "Parameter error (start >= stop)" when an end of 0
// or more is not after start.
void checkRange(long start, long end);
// KQOutOfBoundsException outside kMinFetchTimeout..kMaxFetchTimeout.
void checkFetchTimeout(int timeout);
// The primary cluster's capability for the query: deleted clips need
// "deletionlogging" (else KQNotSupportedException); a time-range query
// needs "clip-enumeration" (else KQNotAllowedException).
enum Capability { kDeletionLogging, kClipEnumeration };
void requireCapability(KQPool* pool, Capability capability);
// The cloud's cursors for the expression (a null-terminated kq_calloc
// array, the caller's) and their count.
BasicQueryState** openCursors(KQPool* pool, BasicQueryExpression* expression, int& count);
// Closes and deletes the cursors left (null entries are passed over; each
// is nulled once deleted, so that a close that failed can be repeated),
// then frees the array and nulls it.
void closeCursors(BasicQueryState**& cursors, int count);
// The federation refresh a cursor's reply asked for, in a context of its
// own. KQSDKInternalException without origin cluster or without pool.
void refreshFederation(BasicQueryState* cursor, KQPool* pool);

// Which pending result a fetch hands out.
struct Pending {
  bool present;
  int code;
  long timestamp;
};
enum ChoiceRule {
  // kAbort ends the scan and replaces an earlier choice.
  kLaterChoiceWins,
  // kAbort ends the scan, chosen unless a kNoResult was chosen before it.
  kNoResultBeforeAbortWins
};
// The index of the result to hand out, -1 when none; needsRefresh[i] is set
// for each kNoResult met. kAbort ends the scan (chosen as the rule says); a
// kNoResult is chosen, a later one replacing an earlier one; when
// every result is kEnd the last is chosen; otherwise the smallest timestamp
// among the other codes, the earlier index winning a tie. A chosen code wins
// over those.
KQCORE_API int chooseResult(const Pending* pending, int count, bool* needsRefresh, ChoiceRule rule);
// chooseResult over the cursors' pending results, each cursor met with
// kNoResult and the chosen one marked for refresh; the chosen index.
// KQSDKInternalException when nothing is pending.
int handOut(BasicQueryState** cursors, const Pending* pending, int count, ChoiceRule rule);

}  // namespace querycursors

#endif
