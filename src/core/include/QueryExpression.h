/*
 * BasicQueryExpression: what a query asks the clusters for (time range, clip
 * type, names of the metadata fields each result is to carry), as the
 * cluster layer reads it. QueryExpression is the one the application builds
 * and changes.
 *
 * Times are milliseconds on the cluster's time scale; an end time of -1
 * leaves the range open-ended. Clip type: kExistingClips, kDeletedClips or
 * kAllClips.
 *
 * Ownership: the expression owns copies of the selected names. Whoever
 * created an expression deletes it.
 *
 * Thread-safety: external synchronization required.
 */
#ifndef QUERYEXPRESSION_H
#define QUERYEXPRESSION_H

#include "ArrayTemplate.h"
#include "KQCoreExport.h"
#include "KQStringBuffer.h"

typedef ArrayTemplate<KQStringBuffer> KQFieldNameArray;

class KQCORE_API BasicQueryExpression {
public:
  virtual ~BasicQueryExpression() {}
  virtual long GetStartTime() = 0;
  virtual long GetEndTime() = 0;
  virtual int GetType() = 0;
  virtual int GetNumberOfSelectedFields() = 0;
  // The name at index into name: true; false for an index outside the
  // selection, name unchanged.
  virtual bool GetField(int index, KQBasicStringBuffer& name) = 0;
};

class KQCORE_API QueryExpression : public BasicQueryExpression {
public:
  static constexpr int kExistingClips = 1;
  static constexpr int kDeletedClips = 2;
  static constexpr int kAllClips = 3;
  static constexpr long kOpenEnded = -1;

  // Start 0, open-ended, existing clips, no fields.
  QueryExpression();
  // The values as given, unchecked.
  QueryExpression(long start, long end, int clipType);
  ~QueryExpression() override;

  long GetStartTime() override { return mStartTime; }
  long GetEndTime() override { return mEndTime; }
  int GetType() override { return mClipType; }
  int GetNumberOfSelectedFields() override { return mFields.size(); }
  bool GetField(int index, KQBasicStringBuffer& name) override;

  // Each refuses a value out of range with KQParameterException "Parameter
  // error (not valid)" and keeps the old one: a negative start, an end
  // below kOpenEnded, a clip type other than 1 to 3.
  void SetStartTime(long start);
  void SetEndTime(long end);
  void SetClipType(int clipType);

  // Names compare without regard to case.
  // The index of the name, else -1.
  int GetFieldIndex(const KQBasicStringBuffer& name);
  // A name already selected: its index + 1, nothing changed. Else a copy is
  // appended and the new count returned.
  int SelectField(const KQBasicStringBuffer& name);
  // Removes the name when selected; the later names move down.
  void DeselectField(const KQBasicStringBuffer& name);

  QueryExpression(const QueryExpression&) = delete;
  QueryExpression& operator=(const QueryExpression&) = delete;

private:
  long mStartTime;
  long mEndTime;
  int mClipType;
  KQFieldNameArray mFields;
};

#endif
