/*
 * KQQueryResult: one result a pool query hands out: the clip, its time
 * (the cursor's time delta added), the result code, the kind of clip and,
 * when the query asks for fields, the result document from which the
 * fields are read by name.
 *
 * Ownership: the receiver of a result owns it and deletes it; the result
 * owns its document.
 *
 * Thread-safety: external synchronization required.
 */
#ifndef KQQUERYRESULT_H
#define KQQUERYRESULT_H

#include "KQClipGuid.h"
#include "KQCoreExport.h"
#include "KQXMLTagPtr.h"

class KQBasicStringBuffer;

class KQCORE_API KQQueryResult {
public:
  // Kinds of clip of a result.
  static constexpr int kUnknownType = 0;
  static constexpr int kExistingType = 1;
  static constexpr int kDeletedType = 2;
  // The code of a result before one is set.
  static constexpr int kNoCode = -1;

  KQQueryResult();
  explicit KQQueryResult(int resultCode);
  ~KQQueryResult();

  // The value of the field named name (any case) into value; value stays
  // as it was when the result has no document or the document no such
  // field.
  void GetField(KQBasicStringBuffer& name, KQBasicStringBuffer& value);

  KQClipGuid& GetClipID() { return mClipID; }
  long GetTimestamp() const { return mTimestamp; }
  int GetResultCode() const { return mResultCode; }
  int GetType() const { return mType; }
  const KQXMLTagPtr& GetResultDocument() const { return mDocument; }

  void setClipID(const KQClipGuid& clipId) { mClipID = clipId; }
  void setTimestamp(long timestamp) { mTimestamp = timestamp; }
  void setType(int type) { mType = type; }
  void setResultDocument(const KQXMLTagPtr& document) { mDocument = document; }

  KQQueryResult(const KQQueryResult&) = delete;
  KQQueryResult& operator=(const KQQueryResult&) = delete;

private:
  KQClipGuid mClipID;
  long mTimestamp;
  int mResultCode;
  int mType;
  KQXMLTagPtr mDocument;
};

#endif
