/*
 * KVL_OrvalaQueryTimeCondition: one condition on an XSet's residency time
 * (".xset.time.residency" compared with a date('...')), as the range of
 * times in milliseconds it lets through:
 *
 *   operator  start (inclusive)          end (exclusive)
 *   "="       t                          t + 1
 *   "<"       -                          t
 *   "<="      -                          t + 1
 *   ">="      t                          -
 *   ">"       t + 1                      -
 *
 * A bound the table leaves out keeps the core query's own (start 0, end
 * open). The time is never before the epoch: the parser refuses such a
 * date, so no bound here can be negative. "<>", "!=" and "like" are no
 * time condition.
 *
 * The same range serves both ways a condition is applied: given to the
 * core query's start and end, or matched by the query job against each
 * result's time (matches) where the condition stands in the expression
 * tree.
 *
 * Thread-safety: immutable after construction.
 */
#ifndef KVL_ORVALAQUERYTIMECONDITION_H
#define KVL_ORVALAQUERYTIMECONDITION_H

#include "KVL_OrvalaQueryClause.h"

class KVL_OrvalaQueryTimeCondition {
public:
  // 1003 unless isTimeOperator(op) and time >= 0.
  KVL_OrvalaQueryTimeCondition(KVL_XamQueryOperatorType op, long long time);

  // "=", "<", "<=", ">=" or ">".
  static bool isTimeOperator(KVL_XamQueryOperatorType op);

  KVL_XamQueryOperatorType getOperator() const { return mOperator; }
  // The date's milliseconds.
  long long getTime() const { return mTime; }
  bool setsStart() const;
  long long getStart() const;
  bool setsEnd() const;
  long long getEnd() const;
  // Whether a result of that time (milliseconds) lies in the range.
  bool matches(long long milliseconds) const;

private:
  KVL_XamQueryOperatorType mOperator;
  long long mTime;
};

#endif
