/*
 * Holds a query's time range, clip type and selected field names. The setters refuse out-of-range
 * values with a logged KQParameterException, and field selection keeps names unique without regard
 * to case.
 */
#include "QueryExpression.h"

#include "KQException.h"

namespace {

[[noreturn]] void notValid() {
  KQParameterException failure(0);
  failure.SetMessage("Parameter error (not valid)");
  KQ_THROW_LOGGED(failure);
}

}  // namespace

// From time 0, open-ended, for existing clips.
QueryExpression::QueryExpression() : QueryExpression(0, kOpenEnded, kExistingClips) {}

QueryExpression::QueryExpression(long start, long end, int clipType)
    : mStartTime(start), mEndTime(end), mClipType(clipType) {}

QueryExpression::~QueryExpression() {}

bool QueryExpression::GetField(int index, KQBasicStringBuffer& name) {
  if (index < 0 || index >= mFields.size()) {
    return false;
  }
  name.strcpy(*mFields[index]);
  return true;
}

void QueryExpression::SetStartTime(long start) {
  if (start < 0) {
    notValid();
  }
  mStartTime = start;
}

void QueryExpression::SetEndTime(long end) {
  // kOpenEnded and any value above it are accepted.
  if (end < kOpenEnded) {
    notValid();
  }
  mEndTime = end;
}

void QueryExpression::SetClipType(int clipType) {
  // Compared unsigned, so that a negative type is refused too.
  if (clipType == 0 || static_cast<unsigned>(clipType) > static_cast<unsigned>(kAllClips)) {
    notValid();
  }
  mClipType = clipType;
}

// A linear, case-insensitive search; returns -1 when the name is not selected.
int QueryExpression::GetFieldIndex(const KQBasicStringBuffer& name) {
  for (int i = 0; i < mFields.size(); ++i) {
    if (mFields[i]->equalsIgnoreCase(name)) {
      return i;
    }
  }
  return -1;
}

// Returns the 1-based position, and a name already selected is not added again. For example,
// selecting "a", "B", then "A" returns 1, 2, then 1.
int QueryExpression::SelectField(const KQBasicStringBuffer& name) {
  const int index = GetFieldIndex(name);
  if (index >= 0) {
    return index + 1;
  }
  mFields.push_back(new KQStringBuffer(name));
  return mFields.size();
}

void QueryExpression::DeselectField(const KQBasicStringBuffer& name) {
  const int index = GetFieldIndex(name);
  if (index >= 0) {
    // The list gives up the stored copy, which is deleted here.
    delete mFields.remove(index);
  }
}
