// The time-range query family: its field names, request and reply.
#include "QueryPacket.h"

#include "KQBasicStringBuffer.h"
#include "KQLogging.h"

namespace {

// Status field of a request.
const int kRequestControl = 0;

// Codes missing here (108 included) take NetworkPacket's names.
const NetworkPacket::FieldNameEntry kQueryFieldNames[] = {
    {101, "QUERY_OPCODE"},           {102, "QUERY_SESSIONID"},       {103, "QUERY_START_TIMESTAMP"},
    {104, "QUERY_STOP_TIMESTAMP"},   {105, "QUERY_RESULT_BLOBID"},   {106, "QUERY_RESULT_TIMESTAMP"},
    {107, "QUERY_RESULT_CODE"},      {109, "QUERY_INFO_REPLYSTATE"}, {110, "QUERY_INFO_COMMAND"},
    {111, "QUERY_INFO_DESCRIPTION"}, {112, "QUERY_QUERY_STRING"},
};

}  // namespace

// Each query packet carries the query message id, the query version and the status value
// kRequestControl in kZadControlCode.
QueryPacket::QueryPacket(const KQBasicStringBuffer* transactionId) : NetworkPacket(transactionId) {
  store(kNetMessageIdCode, kQueryMessageId);
  store(kZadVersionCode, kQueryVersion);
  store(kZadControlCode, kRequestControl);
}

QueryPacket::~QueryPacket() {}

// Looks the code up in the query table first. For example, 105 gives QUERY_RESULT_BLOBID, while a
// code the table lacks gets NetworkPacket's name.
char* QueryPacket::GetFieldName(long code, char* buffer, unsigned size) {
  char* name = lookupFieldName(kQueryFieldNames, code, buffer, size);
  return name != nullptr ? name : NetworkPacket::GetFieldName(code, buffer, size);
}

ZADQueryRequest::ZADQueryRequest(const KQBasicStringBuffer* transactionId, KQLong start, KQLong stop,
                                 const KQBasicStringBuffer* query)
    : QueryPacket(transactionId) {
  store(kOpcodeCode, kQueryOpcode);
  store(kStartTimeCode, start);
  store(kStopTimeCode, stop);
  // A null or empty query leaves the field out entirely instead of sending an empty string.
  if (query != nullptr && !query->isEmpty()) {
    // Only the query string is optional. The opcode and both timestamps are always stored.
    store(kQueryStringCode, query);
  }
  KQLogging::Debug(KQLogging::TRANSACTION, "Query Request %s", transactionIdText(transactionId));
}

ZADQueryRequest::~ZADQueryRequest() {}

// The transaction id is used only in the debug line. The base is built with nullptr.
ZADQueryReply::ZADQueryReply(const KQBasicStringBuffer* transactionId) : QueryPacket(nullptr) {
  // A reply starts as the empty packet; receive fills it.
  deleteMemory();
  KQLogging::Debug(KQLogging::TRANSACTION, "Query Reply %s", transactionIdText(transactionId));
}

ZADQueryReply::~ZADQueryReply() {}
