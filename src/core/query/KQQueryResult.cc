/*
 * Holds one query result: its code, timestamp, type and an optional result document, from which
 * GetField reads the value attribute of the field with a given name.
 */
#include "KQQueryResult.h"

#include <string>

#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KQXMLTag.h"

namespace {

// The name without percent signs, fit for a log format's argument text.
KQStringBuffer withoutPercent(const KQBasicStringBuffer& name) {
  std::string out;
  for (const char* c = name.toStringConst(); *c != '\0'; ++c) {
    if (*c != '%') {
      out += *c;
    }
  }
  return KQStringBuffer(out.c_str());
}

}  // namespace

// A default result carries kNoCode.
KQQueryResult::KQQueryResult() : KQQueryResult(kNoCode) {}

KQQueryResult::KQQueryResult(int resultCode) : mTimestamp(0), mResultCode(resultCode), mType(kUnknownType) {}

KQQueryResult::~KQQueryResult() {}

// value is left unchanged when there is no document, no field of that name, or a field without a
// value attribute; only the last case is logged.
void KQQueryResult::GetField(KQBasicStringBuffer& name, KQBasicStringBuffer& value) {
  if (mDocument.isNull()) {
    return;
  }
  KQXMLTagPtr field = mDocument->searchTag("field", "name", name.toStringConst());
  if (field.isNull()) {
    return;
  }
  const char* text = field->GetAttributeValue("value", static_cast<const char*>(nullptr));
  if (text == nullptr) {
    KQLogging::Debug(KQLogging::API, "Query field '%s' not found", withoutPercent(name).toStringConst());
    return;
  }
  value.strcpy(text);
}
