// The range a residency-time condition lets through, as given to the core
// query and as matched against a result's time.
#include <gtest/gtest.h>

#include "KVL_OrvalaQueryTimeCondition.h"
#include "VIM_TestStatus.h"

namespace {

using TimeOp = KVL_XamQueryOperatorType;

// Each row says which of t-1, t and t+1 the operator admits. For example, kLessOrEqual admits t-1
// and t but not t+1.
TEST(KVL_OrvalaQueryTimeConditionTest, EachOperatorLetsItsRangeThrough) {
  const long long t = 1000;
  const struct {
    TimeOp op;
    long long time;
    bool matchBefore;  // t - 1
    bool matchAt;      // t
    bool matchAfter;   // t + 1
  } cases[] = {
      {TimeOp::kEqual, t, false, true, false},      {TimeOp::kLess, t, true, false, false},
      {TimeOp::kLessOrEqual, t, true, true, false}, {TimeOp::kGreaterOrEqual, t, false, true, true},
      {TimeOp::kGreater, t, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    const KVL_OrvalaQueryTimeCondition condition(c.op, c.time);
    EXPECT_EQ(c.matchBefore, condition.matches(c.time - 1));
    EXPECT_EQ(c.matchAt, condition.matches(c.time));
    EXPECT_EQ(c.matchAfter, condition.matches(c.time + 1));
  }
}

// Not-equal, like and no-operator do not describe one contiguous range, and the constructor
// refuses them. It refuses a time of -1, one millisecond before the epoch, with the same status.
TEST(KVL_OrvalaQueryTimeConditionTest, OperatorsWithoutARangeAndTimesBeforeTheEpochAreRefused) {
  for (const TimeOp op : {TimeOp::kNotEqual, TimeOp::kLike, TimeOp::kNotAnOperator}) {
    EXPECT_EQ(1003, vimStatusOf([&] { KVL_OrvalaQueryTimeCondition(op, 0); }));
  }
  EXPECT_EQ(1003, vimStatusOf([] { KVL_OrvalaQueryTimeCondition(TimeOp::kLess, -1); }));
}

}  // namespace
