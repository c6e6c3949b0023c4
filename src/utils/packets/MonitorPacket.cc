// The monitoring channel family: its field names, requests and the data
// packets to receive into.
#include "MonitorPacket.h"

#include "KQBasicStringBuffer.h"
#include "KQLogging.h"
#include "KQException.h"

namespace {

// The user a monitoring channel is opened for.
const char* const kMonitorUserName = "monitor";
// Stored as the target XML, and in event requests as the filter XML, so that those fields are
// present but hold no text.
const char* const kNoText = "";

// Parameters of an information request, by kind.
const char* const kDiscoveryParameters =
    "<parameter name=\"module\" value=\"ZedozoViruvad\"/>"
    "<parameter name=\"command\" value=\"getmonitoringdiscovery\"/>";
// Differs from the discovery parameters only in the command value; MonitorInfoRequest stores one
// of the two as the filter XML, chosen by its kind argument.
const char* const kStatisticsParameters =
    "<parameter name=\"module\" value=\"ZedozoViruvad\"/>"
    "<parameter name=\"command\" value=\"getmonitoringstatistics\"/>";

// Codes missing here take NetworkPacket's names.
const NetworkPacket::FieldNameEntry kMonitorFieldNames[] = {
    {102, "MONITOR_STREAM_ID"},    {103, "MONITOR_CONNID"},     {104, "MONITOR_TARGET_XML"},
    {105, "MONITOR_OPCODE"},       {106, "MONITOR_FILTER_XML"}, {107, "MONITOR_EVENT_TYPE"},
    {108, "MONITOR_TARGETID"},     {109, "MONITOR_CLUSTERID"},  {110, "MONITOR_TIMESTAMP"},
    {111, "MONITOR_USERNAME"},     {112, "MONITOR_PASSWORD"},   {115, "MONITOR_IDLETIMEOUT"},
    {116, "MONITOR_FRMP_VERSION"}, {203, "MONITOR_RESULT_XML"},
};

}  // namespace

// The base constructor stores the common fields first; every monitor packet then adds the monitor
// message id and its FRMP version.
MonitorPacket::MonitorPacket(const KQBasicStringBuffer* transactionId) : NetworkPacket(transactionId) {
  store(kNetMessageIdCode, kMonitorMessageId);
  store(kFrmpVersionCode, kFrmpVersion);
}

MonitorPacket::~MonitorPacket() {}

// The monitor table is searched first, so its codes take monitor names: 108 gives
// MONITOR_TARGETID, not ZAD_VERSION. A code not in it, such as 113, falls through to NetworkPacket
// and gives ZAD_CONTROL.
char* MonitorPacket::GetFieldName(long code, char* buffer, unsigned size) {
  char* name = lookupFieldName(kMonitorFieldNames, code, buffer, size);
  return name != nullptr ? name : NetworkPacket::GetFieldName(code, buffer, size);
}

// The open request always names the fixed monitor user; a null transaction id stores no id field
// and logs empty text.
MonitorOpenRequest::MonitorOpenRequest(const KQBasicStringBuffer* transactionId) : MonitorPacket(transactionId) {
  store(kOpcodeCode, kOpenOpcode);
  store(kUserNameCode, kMonitorUserName);
  KQLogging::Debug(KQLogging::TRANSACTION, "Monitor Open Request %s", transactionIdText(transactionId));
}

MonitorOpenRequest::~MonitorOpenRequest() {}

// The base receives nullptr so no transaction id is stored, and the argument serves only the log
// line.
MonitorOpenAccept::MonitorOpenAccept(const KQBasicStringBuffer* transactionId) : MonitorPacket(nullptr) {
  // A reply starts as the empty packet; receive fills it.
  deleteMemory();
  KQLogging::Debug(KQLogging::TRANSACTION, "Monitor Open Accept %s", transactionIdText(transactionId));
}

MonitorOpenAccept::~MonitorOpenAccept() {}

// The stream id ties this request to the channel opened earlier. The target XML is stored empty,
// and the kind selects the filter parameters.
MonitorInfoRequest::MonitorInfoRequest(const KQBasicStringBuffer* transactionId, const KQBasicStringBuffer& streamId,
                                       int kind)
    : MonitorPacket(transactionId) {
  store(kOpcodeCode, kRegisterOpcode);
  store(kStreamIdCode, &streamId);
  store(kTargetXmlCode, kNoText);
  store(kEventTypeCode, kInfoEventType);
  if (kind == kDiscoveryInfo) {
    store(kFilterXmlCode, kDiscoveryParameters);
  } else if (kind == kStatisticsInfo) {
    store(kFilterXmlCode, kStatisticsParameters);
  } else {
    // Any kind other than discovery or statistics throws here, after the other fields are stored,
    // so the constructor never completes and the log line below is not reached.
    KQSDKInternalException::Throw(__FILE__, __LINE__, "kind == 0 || kind == 1");
  }
  KQLogging::Debug(KQLogging::TRANSACTION, "Monitor Info Request %s", transactionIdText(transactionId));
}

MonitorInfoRequest::~MonitorInfoRequest() {}

// The argument only names the transaction in the log; the base receives no id and keeps no fields.
MonitorImportData::MonitorImportData(const KQBasicStringBuffer* transactionId) : MonitorPacket(nullptr) {
  // A reply starts as the empty packet; receive fills it.
  deleteMemory();
  KQLogging::Debug(KQLogging::TRANSACTION, "Monitor Info Data %s", transactionIdText(transactionId));
}

MonitorImportData::~MonitorImportData() {}

// Differs from an information request in its event type and in sending empty filter XML; opcode,
// stream id and empty target are the same.
MonitorEventRequest::MonitorEventRequest(const KQBasicStringBuffer* transactionId, const KQBasicStringBuffer& streamId)
    : MonitorPacket(transactionId) {
  store(kOpcodeCode, kRegisterOpcode);
  store(kStreamIdCode, &streamId);
  store(kTargetXmlCode, kNoText);
  store(kFilterXmlCode, kNoText);
  store(kEventTypeCode, kEventEventType);
  KQLogging::Debug(KQLogging::TRANSACTION, "Monitor Event Request %s", transactionIdText(transactionId));
}

MonitorEventRequest::~MonitorEventRequest() {}

MonitorEventData::MonitorEventData(const KQBasicStringBuffer* transactionId) : MonitorPacket(nullptr) {
  // A reply starts as the empty packet; receive fills it.
  deleteMemory();
  KQLogging::Debug(KQLogging::TRANSACTION, "Monitor Event Data %s", transactionIdText(transactionId));
}

MonitorEventData::~MonitorEventData() {}

// Carries only the opcode and the stream id to drop, with no target, filter or event type.
MonitorUnregister::MonitorUnregister(const KQBasicStringBuffer* transactionId, const KQBasicStringBuffer& streamId)
    : MonitorPacket(transactionId) {
  store(kOpcodeCode, kUnregisterOpcode);
  store(kStreamIdCode, &streamId);
  KQLogging::Debug(KQLogging::TRANSACTION, "Monitor Unregister %s", transactionIdText(transactionId));
}

MonitorUnregister::~MonitorUnregister() {}

// Carries nothing but its opcode on top of the common and monitor fields.
MonitorKeepAlive::MonitorKeepAlive(const KQBasicStringBuffer* transactionId) : MonitorPacket(transactionId) {
  store(kOpcodeCode, kKeepAliveOpcode);
  KQLogging::Debug(KQLogging::TRANSACTION, "Monitor keep alive %s", transactionIdText(transactionId));
}

MonitorKeepAlive::~MonitorKeepAlive() {}
