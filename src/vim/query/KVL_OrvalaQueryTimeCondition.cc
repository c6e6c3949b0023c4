/*
 * Turns one residency-time operator and its time into a half-open range in milliseconds, start
 * inclusive and end exclusive; the query job tests result times against that range, or the range
 * feeds the core query's bounds.
 */
#include "KVL_OrvalaQueryTimeCondition.h"

#include "VIM_Exceptions.h"

using Op = KVL_XamQueryOperatorType;

KVL_OrvalaQueryTimeCondition::KVL_OrvalaQueryTimeCondition(KVL_XamQueryOperatorType op, long long time)
    : mOperator(op), mTime(time) {
  if (!isTimeOperator(op) || time < 0) {
    throw VIMInvalidParamException();
  }
}

bool KVL_OrvalaQueryTimeCondition::isTimeOperator(KVL_XamQueryOperatorType op) {
  return op == Op::kEqual || op == Op::kLess || op == Op::kLessOrEqual || op == Op::kGreaterOrEqual ||
         op == Op::kGreater;
}

bool KVL_OrvalaQueryTimeCondition::setsStart() const {
  return mOperator == Op::kEqual || mOperator == Op::kGreaterOrEqual || mOperator == Op::kGreater;
}

long long KVL_OrvalaQueryTimeCondition::getStart() const { return mOperator == Op::kGreater ? mTime + 1 : mTime; }

bool KVL_OrvalaQueryTimeCondition::setsEnd() const {
  return mOperator == Op::kEqual || mOperator == Op::kLess || mOperator == Op::kLessOrEqual;
}

long long KVL_OrvalaQueryTimeCondition::getEnd() const { return mOperator == Op::kLess ? mTime : mTime + 1; }

bool KVL_OrvalaQueryTimeCondition::matches(long long milliseconds) const {
  // For "<=" at 100 no start applies and the end is 101, so a result at 100 passes and one at 101
  // fails.
  if (setsStart() && milliseconds < getStart()) {
    return false;
  }
  return !setsEnd() || milliseconds < getEnd();
}
