// Network packet base: common request fields, transfer over a connection, the
// reply status table and the field-name tables.
#include "NetworkPacket.h"

#include <atomic>
#include <memory>

#include "KQBasicStringBuffer.h"
#include "KQConnection.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "StCriticalSection.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

// A packet starts with a 4-byte marker and a 4-byte size; receive reads the marker into the first
// four bytes of mBuffer.
const int kMarkerSize = 4;
const int kSizeFieldSize = 4;
// The size field follows the marker, so receive reads it into mBuffer bytes 4 to 7.
const int kSizeOffset = 4;

// Server replies in field 7 that mean the request reached no service.
const char* const kIDNotRegisteredReply = "IDNotRegistered";
// receive compares these case-insensitively and turns either into a KQServerErrorException
// carrying the reply text.
const char* const kNoStreamerRegisteredReply = "NoStreamerRegistered";

// Reply statuses (field 113) that checkControl turns into exceptions, or lets
// through.
enum ReplyStatus {
  // Status 0 returns at once from checkControl; 1, 6 and 7 also return, and every other listed
  // value throws its own exception type.
  kStatusOK = 0,
  kStatusDone = 1,
  kStatusFileNotStored = 2,
  kStatusDuplicateFile = 4,
  kStatusAccepted = 6,
  kStatusPartial = 7,
  kStatusBlobBusy = 11,
  kStatusServerNotReady = 12,
  kStatusServerError = 13,
  kStatusServerFull = 14,
  kStatusTransactionFailed = 17,
  kStatusNotAllowed = 18,
  kStatusBlobIdMismatch = 21,
  kStatusVetoed = 25,
  kStatusOutOfBounds = 26,
  kStatusAdvancedRetentionDisabled = 30,
  kStatusNonEBRClip = 31,
  kStatusEBROverride = 32,
  kStatusNoEBREvent = 33,
  kStatusRetentionOutOfBounds = 34,
  kStatusRetentionHoldCountExceeded = 35,
  kStatusMetadataMismatch = 36,
  kStatusMetadataConstraint = 38,
  kStatusMetadataConcurrency = 39
};

// Values of field 219 that tell which veto a status 25 stands for.
const int kVetoReasonHold = 0;
// A vetoed status with any other reason, or with no reason field, becomes KQNotAllowedException.
const int kVetoReasonRetention = 1;

// GetFieldName consults this table; codes absent here fall through to KQSmartPacket's names.
const NetworkPacket::FieldNameEntry kFieldNames[] = {
    {0, "NET_VERSION"},
    {3, "NET_MESSAGEID"},
    {4, "NET_SYSTEMID"},
    {5, "NET_TRANSACTIONID"},
    {7, "NET_SERVERREPLY"},
    {8, "NET_EXCEPTION"},
    {101, "ZAD_OPCODE"},
    {108, "ZAD_VERSION"},
    {113, "ZAD_CONTROL"},
    {123, "ZAD_CLIENT_VERSION"},
    {125, "ZAD_POOL_CAPACITY"},
    {126, "ZAD_CLUSTER_ID"},
    {127, "ZAD_POOL_VERSION"},
    {128, "ZAD_REPLICA_LOCATIONS"},
    {130, "ZAD_POOL_FREE"},
    {134, "ZAD_CLUSTERNAME"},
    {135, "ZAD_CAPABILITIES"},
    {181, "ZAD_SDK_HOST"},
    {182, "ZAD_SDK_OS"},
    {183, "ZAD_SDK_VER"},
    {184, "ZAD_APP_NAME"},
    {185, "ZAD_APP_VER"},
    {313, "POOLSERVER_INDEX"},
    {333, "POOLSERVER_VERSION"},
    {334, "POOLSERVER_OPCODE"},
    {335, "POOLSERVER_POOL_ID"},
    {336, "POOLSERVER_CLUSTER_ID"},
    {337, "POOLSERVER_CLUSTER_STATUS"},
    {338, "POOLSERVER_CLUSTER_VERSION"},
    {339, "POOLSERVER_CLUSTER_TIMESTAMP"},
    {340, "POOLSERVER_CLUSTER_INITDATE"},
    {341, "POOLSERVER_CLUSTER_KEY"},
    {342, "POOLSERVER_REPLICA"},
    {343, "POOLSERVER_SEGMENT_SIZE"},
    {344, "POOLSERVER_IDLE_TIMEOUT"},
    {345, "POOLSERVER_ACCESS_PORT"},
    {346, "POOLSERVER_CONTROL"},
    {353, "POOLSERVER_NUM_PROBE_IP"},
    {354, "POOLSERVER_PROBE_IP1"},
    {355, "POOLSERVER_PROBE_IP2"},
    {359, "POOLSERVER_PROBE_ALL"},
    {373, "POOLSERVER_CAPABILITIES"},
    {375, "POOLSERVER_ARBITRARY_MMETA_VER"},
};

// Names of every family, for GetFieldCode; first match wins, so the codes of
// a name used by several families are those of the first family listed.
const NetworkPacket::FieldNameEntry kFieldCodes[] = {
    {3, "NET_MESSAGEID"},
    {8, "NET_EXCEPTION"},
    {7, "NET_SERVERREPLY"},
    {4, "NET_SYSTEMID"},
    {5, "NET_TRANSACTIONID"},
    {0, "NET_VERSION"},
    {101, "ZAD_OPCODE"},
    {102, "ZAD_BLOBID"},
    {103, "ZAD_BLOBSIZE"},
    {105, "ZAD_CLIPID"},
    {106, "ZAD_CLIPSIZE"},
    {107, "ZAD_CLIPTIMESTAMP"},
    {108, "ZAD_VERSION"},
    {109, "ZAD_NUMLOCATIONS"},
    {110, "ZAD_REFID"},
    {111, "ZAD_CALCID_NAMING"},
    {112, "ZAD_CALCID_MODE"},
    {113, "ZAD_CONTROL"},
    {114, "ZAD_OFFSET"},
    {115, "ZAD_LENGTH"},
    {116, "ZAD_ERROR"},
    {117, "ZAD_CLASS"},
    {118, "ZAD_SEGDATA"},
    {121, "ZAD_NEWFRONTEND"},
    {122, "ZAD_MIRROR_LOCATIONS"},
    {123, "ZAD_CLIENT_VERSION"},
    {124, "ZAD_IS_CLIPFILE"},
    {125, "ZAD_POOL_CAPACITY"},
    {126, "ZAD_CLUSTER_ID"},
    {127, "ZAD_POOL_VERSION"},
    {128, "ZAD_REPLICA_LOCATIONS"},
    {130, "ZAD_POOL_FREE"},
    {131, "ZAD_EXCEPTION"},
    {132, "ZAD_WRITETIMESTAMP"},
    {133, "ZAD_DUPLICATE_MD5"},
    {134, "ZAD_CLUSTERNAME"},
    {135, "ZAD_CAPABILITIES"},
    {136, "ZAD_BLOBNAMINGID"},
    {138, "ZAD_PURGE_BLOBS"},
    {139, "ZAD_DISCRIMINATOR"},
    {149, "ZAD_REASON"},
    {150, "ZAD_OPTION"},
    {174, "ZAD_FEAT_ID"},
    {147, "ZAD_STORAGE_BLOBTYPE"},
    {313, "POOLSERVER_INDEX"},
    {333, "POOLSERVER_VERSION"},
    {334, "POOLSERVER_OPCODE"},
    {335, "POOLSERVER_POOL_ID"},
    {336, "POOLSERVER_CLUSTER_ID"},
    {337, "POOLSERVER_CLUSTER_STATUS"},
    {338, "POOLSERVER_CLUSTER_VERSION"},
    {339, "POOLSERVER_CLUSTER_TIMESTAMP"},
    {340, "POOLSERVER_CLUSTER_INITDATE"},
    {341, "POOLSERVER_CLUSTER_KEY"},
    // Kept with its trailing blanks: peers look the bare name up and expect
    // not to find it.
    {342, "POOLSERVER_REPLICA  "},
    {343, "POOLSERVER_SEGMENT_SIZE"},
    {344, "POOLSERVER_IDLE_TIMEOUT"},
    {345, "POOLSERVER_ACCESS_PORT"},
    {346, "POOLSERVER_CONTROL"},
    {353, "POOLSERVER_NUM_PROBE_IP"},
    {354, "POOLSERVER_PROBE_IP1"},
    {355, "POOLSERVER_PROBE_IP2"},
    {359, "POOLSERVER_PROBE_ALL"},
    {373, "POOLSERVER_CAPABILITIES"},
    {375, "POOLSERVER_ARBITRARY_MMETA_VER"},
    {101, "QUERY_OPCODE"},
    {102, "QUERY_SESSIONID"},
    {103, "QUERY_START_TIMESTAMP"},
    {104, "QUERY_STOP_TIMESTAMP"},
    {105, "QUERY_RESULT_BLOBID"},
    {106, "QUERY_RESULT_TIMESTAMP"},
    {107, "QUERY_RESULT_CODE"},
    {108, "QUERY_RESULT_DESCRIPTION"},
    {109, "QUERY_INFO_REPLYSTATE"},
    {110, "QUERY_INFO_COMMAND"},
    {111, "QUERY_INFO_DESCRIPTION"},
    {112, "QUERY_QUERY_STRING"},
    {122, "AUTH_NEG_TARGET"},
    {123, "AUTH_NEG_SCHEME"},
    {124, "AUTH_NEG_OPCODE"},
    {125, "AUTH_NEG_ERROR_CODE"},
    {126, "AUTH_NEG_PROTOCOLS"},
    {122, "AUTH_CR_OPCODE"},
    {123, "AUTH_CR_ERROR_CODE"},
    {124, "AUTH_CR_PRINCIPAL"},
    {125, "AUTH_CR_CHALLENGE"},
    {126, "AUTH_CR_RESPONSE"},
    {127, "AUTH_CR_RESULT"},
};

// The local host name, read once; sHostNameRead is set only after the name is
// complete, so readers that see it set need no lock.
char sHostName[NetworkPacket::kHostNameSize];
// Release on store paired with acquire on load makes the finished name visible to readers that
// take no lock.
std::atomic<bool> sHostNameRead(false);
// Serializes the first read so only one thread writes sHostName.
KQMutex sHostNameLock;

// message is followed by value when one is given.
[[noreturn]] void throwSocket(long line, const char* message, const char* value = "") {
  // Code 0 with message then value, e.g. "Invalid packet size: " followed by the size as text.
  KQSocketException failure(0);
  failure.SetMessage("%s%s", message, value);
  KQThrowLogged(failure, __FILE__, line);
}

// Throws E for a reply status, decorated as checkControl promises.
template <class E>
[[noreturn]] void throwStatus(int status, KQStringBuffer& serverText) {
  // The trace records the status; the server text replaces the exception message only when it is
  // not empty.
  E failure(status);
  failure.addTrace("NetworkPacket.checkControl(%s)", KQStringConversion::toString(status));
  if (!serverText.isEmpty()) {
    failure.SetMessage(serverText);
  }
  KQ_THROW_LOGGED(failure);
}

}  // namespace

// System id and versions are always stored; the transaction id only when given. Reply classes
// erase all of these with deleteMemory.
NetworkPacket::NetworkPacket(const KQBasicStringBuffer* transactionId) : KQSmartPacket() {
  store(kNetSystemIdCode, GetHostName());
  if (transactionId != nullptr) {
    store(kNetTransactionIdCode, transactionId);
  }
  store(kNetVersionCode, kNetVersion);
  store(kZadClientVersionCode, kClientVersion);
  store(kClientFlagsCode, kClientFlagsValue);
}

NetworkPacket::~NetworkPacket() {}

// Fast path without the lock once the name is known; otherwise the flag is checked again under the
// lock, since another thread may have read the name meanwhile.
const char* NetworkPacket::GetHostName() {
  if (sHostNameRead.load(std::memory_order_acquire)) {
    return sHostName;
  }
  StCriticalSection guard(&sHostNameLock);
  if (!sHostNameRead.load(std::memory_order_relaxed)) {
    // The OS layer offers no host-name service; this is the one direct call.
    if (kq_gethostname(sHostName, sizeof(sHostName)) == 0) {
      // Forces a terminator in case a long name filled the whole buffer.
      sHostName[sizeof(sHostName) - 1] = '\0';
      sHostNameRead.store(true, std::memory_order_release);
    } else {
      // On failure the flag stays false, so callers get empty text now and the next call tries
      // again.
      sHostName[0] = '\0';
    }
  }
  return sHostName;
}

// A case-insensitive linear scan of kFieldCodes; returns -1 for null or an unknown name, so the
// bare "POOLSERVER_REPLICA" also gives -1.
int NetworkPacket::GetFieldCode(const char* name) {
  if (name == nullptr) {
    return -1;
  }
  for (const NetworkPacket::FieldNameEntry& entry : kFieldCodes) {
    if (kq_strcasecmp(entry.name, name) == 0) {
      return entry.code;
    }
  }
  return -1;
}

const char* NetworkPacket::transactionIdText(const KQBasicStringBuffer* transactionId) {
  // Gives empty text for a null id so callers can always pass the result to %s.
  return transactionId == nullptr ? "" : transactionId->toStringConst();
}

// Copies only when a buffer with room is given; the returned pointer is the table text itself, not
// the buffer.
char* NetworkPacket::copyFieldName(const char* name, char* buffer, unsigned size) {
  if (buffer != nullptr && size > 0) {
    kq_strncpy(buffer, name, size);
  }
  // The tables hold constant text; callers only read it.
  return const_cast<char*>(name);
}

// Tries this class's table first, then KQSmartPacket's names, the same chaining MonitorPacket adds
// a level above.
char* NetworkPacket::GetFieldName(long code, char* buffer, unsigned size) {
  char* name = lookupFieldName(kFieldNames, code, buffer, size);
  return name != nullptr ? name : KQSmartPacket::GetFieldName(code, buffer, size);
}

// Only the probe-all field is rendered here; every other code uses the generic rendering. Output
// for two entries: "  NAME type=stringarray value=[2" then host "(load)", ", ", host "(load)",
// then "]" and a newline.
void NetworkPacket::toString(KQStringBuffer& text, int code, int type) {
  if (code != kProbeAllCode) {
    KQSmartPacket::toString(text, code, type);
    return;
  }
  char name[kFieldNameSize];
  name[0] = '\0';
  GetFieldName(code, name, sizeof(name));
  // GetFieldName may fill the buffer up to its size, so the last byte is forced to a terminator.
  name[sizeof(name) - 1] = '\0';
  int count = 0;
  // unique_ptr of an array type releases the returned array with delete[].
  std::unique_ptr<KQBasicStringBuffer[]> addresses(GetStrArray(kProbeAllCode, count));
  char number[kNumberTextSize];
  text.strcat("  ");
  text.strcat(name);
  text.strcat(" type=stringarray value=[");
  kq_snprintf(number, sizeof(number), "%d", count);
  text.strcat(number);
  for (int i = 0; i < count; i++) {
    // A node entry that does not parse is marked, not raised: the list is
    // rendered only for the log, and the reply itself is accepted.
    try {
      // Built empty and then given the text, so that rendering looks no host up.
      KQAddress address;
      address.strcpy(addresses[i].toStringConst());
      StMalloc host(address.GetAddress());
      kq_snprintf(number, sizeof(number), "(%d)", address.GetLoad());
      text.strcat(static_cast<const char*>(host.Get()));
      text.strcat(number);
    } catch (const KQException&) {
      text.strcat(kUnreadableText);
    }
    // The separator goes only between entries, not after the last.
    if (i + 1 < count) {
      text.strcat(", ");
    }
  }
  text.strcat("]\n");
}

void NetworkPacket::logRendering(const char* direction) {
  // Skips building the rendering unless debug logging is on.
  if (!KQLogging::isDebugLogging()) {
    return;
  }
  try {
    // A rendering that throws is logged as a placeholder line instead of ending the send or
    // receive.
    StMalloc rendering(toString());
    KQLogging::Debug(KQLogging::PACKET, "%s %s", direction,
                     KQStringConversion::removePercent(static_cast<const char*>(rendering.Get())));
  } catch (const KQException&) {
    KQLogging::Debug(KQLogging::PACKET, "%s %s packet", direction, kUnreadableText);
  }
}

// A packet without the control field reads as status 0, so checkControl lets it through.
int NetworkPacket::GetControl() { return GetInt(kZadControlCode, kStatusOK); }

void NetworkPacket::checkControl() { checkControl(GetControl()); }

// Returns for OK before reading field 131, whose text becomes the exception message. Status 7
// returns; status 25 with reason 1 throws KQRetentionVetoException; an unlisted status such as 99
// throws KQServerErrorException.
void NetworkPacket::checkControl(int status) {
  if (status == kStatusOK) {
    return;
  }
  KQStringBuffer serverText;
  if (GetExists(kZadExceptionCode)) {
    GetString(kZadExceptionCode, serverText);
  }
  switch (status) {
    case kStatusDone:
    case kStatusAccepted:
    case kStatusPartial:
      return;
    case kStatusFileNotStored:
      throwStatus<KQFileNotStoredException>(status, serverText);
    case kStatusDuplicateFile:
      throwStatus<KQDuplicateFileException>(status, serverText);
    case kStatusBlobBusy:
      throwStatus<KQBlobBusyException>(status, serverText);
    case kStatusServerNotReady:
      throwStatus<KQServerNotReadyException>(status, serverText);
    case kStatusServerFull:
      throwStatus<KQServerFullException>(status, serverText);
    case kStatusTransactionFailed:
      throwStatus<KQTransactionFailedException>(status, serverText);
    case kStatusNotAllowed:
      throwStatus<KQNotAllowedException>(status, serverText);
    case kStatusBlobIdMismatch:
      throwStatus<KQBloblIDMismatchException>(status, serverText);
    case kStatusVetoed:
      // Field 219 picks the veto kind; without it the veto is reported as not allowed.
      if (GetExists(kZadErrorReasonCode)) {
        const int reason = GetInt(kZadErrorReasonCode);
        if (reason == kVetoReasonHold) {
          throwStatus<KQHoldVetoException>(status, serverText);
        }
        if (reason == kVetoReasonRetention) {
          throwStatus<KQRetentionVetoException>(status, serverText);
        }
      }
      throwStatus<KQNotAllowedException>(status, serverText);
    case kStatusOutOfBounds:
      throwStatus<KQOutOfBoundsException>(status, serverText);
    case kStatusAdvancedRetentionDisabled:
      throwStatus<KQAdvancedRetentionDisabledException>(status, serverText);
    case kStatusNonEBRClip:
      throwStatus<KQNonEBRClipException>(status, serverText);
    case kStatusEBROverride:
      throwStatus<KQEBROverrideException>(status, serverText);
    case kStatusNoEBREvent:
      throwStatus<KQNoEBREventException>(status, serverText);
    case kStatusRetentionOutOfBounds:
      throwStatus<KQRetentionOutOfBoundsException>(status, serverText);
    case kStatusRetentionHoldCountExceeded:
      throwStatus<KQRetentionHoldCountExceededException>(status, serverText);
    case kStatusMetadataMismatch:
      throwStatus<KQMetadataMismatchException>(status, serverText);
    case kStatusMetadataConstraint:
      throwStatus<KQMetadataConstraintException>(status, serverText);
    case kStatusMetadataConcurrency:
      throwStatus<KQMetadataConcurrencyException>(status, serverText);
    case kStatusServerError:
    default:
      throwStatus<KQServerErrorException>(status, serverText);
  }
}

// Logs before serializing; any KQException gets this trace and is rethrown as the same object.
void NetworkPacket::send(KQConnection& connection) {
  try {
    logRendering("send");
    void* data = nullptr;
    int length = 0;
    toBytes(&data, &length);
    connection.send(data, length);
  } catch (KQException& e) {
    e.addTrace("NetworkPacket::send(Connection&)");
    throw;
  }
}

// In debug logging the data is stored in the packet and sent whole so the log shows it; otherwise
// only the header bytes up to the value are built, and the data follows in the same joined send.
void NetworkPacket::sendWithData(KQConnection& connection, short code, const unsigned char* data, int length,
                                 bool moreFollows) {
  try {
    if (KQLogging::isDebugLogging()) {
      store(code, data, length);
      send(connection);
      return;
    }
    if (data == nullptr) {
      store(code, data, length);  // refused as store refuses it
    }
    void* head = nullptr;
    int headLength = 0;
    // Builds the packet bytes that precede the value, sized for a value of length bytes, so the
    // data itself goes out in the joined send.
    toBytesBeforeValue(code, length, &head, &headLength);
    connection.sendJoined(head, headLength, data, length, moreFollows);
  } catch (KQException& e) {
    e.addTrace("NetworkPacket::send(Connection&)");
    throw;
  }
}

// Reads the 8-byte header, checks the marker and the size, reads the body, then checks the magic
// and the server reply. Any short read or bad value throws a socket exception with trace added.
void NetworkPacket::receive(KQConnection& connection) {
  try {
    // Grows mBuffer first so the 8-byte header fits before anything is read.
    grow(kMarkerAndLengthSize);
    if (connection.receive(mBuffer, kMarkerSize) != kMarkerSize) {
      throwSocket(__LINE__, "Unable to read marker");
    }
    const int marker = getInt32(mBuffer);
    if (marker != kPacketMarker) {
      // The EOF marker gets its own message so a closed stream is told apart from garbage.
      if (marker == kEOFMarker) {
        throwSocket(__LINE__, "Premature end of packet");
      }
      throwSocket(__LINE__, "Invalid marker: ", KQStringConversion::toString(marker));
    }
    if (connection.receive(mBuffer + kSizeOffset, kSizeFieldSize) != kSizeFieldSize) {
      throwSocket(__LINE__, "Unable to read packet size");
    }
    const int size = getInt32(mBuffer + kSizeOffset);
    // The range check comes before growing, so a negative or oversized value never sizes the
    // buffer.
    if (size < 0 || size > kMaxPacketSize) {
      throwSocket(__LINE__, "Invalid packet size: ", KQStringConversion::toString(size));
    }
    grow(size + kMarkerAndLengthSize);
    // A size of 0 is valid and skips the body read.
    if (size > 0 && connection.receive(mBuffer + kMarkerAndLengthSize, size) != size) {
      throwSocket(__LINE__, "Unable to read packet data");
    }
    // The used length covers the header as well as the body.
    mUsedLen = size + kMarkerAndLengthSize;
    rewind();
    checkMagic();
    // A reply of IDNotRegistered or NoStreamerRegistered is raised as a server error after a
    // well-formed packet is read.
    if (GetExists(kNetServerReplyCode)) {
      KQStringBuffer reply;
      GetString(kNetServerReplyCode, reply);
      const char* replyText = reply.toStringConst();
      if (kq_strcasecmp(replyText, kIDNotRegisteredReply) == 0 ||
          kq_strcasecmp(replyText, kNoStreamerRegisteredReply) == 0) {
        KQServerErrorException failure(0);
        failure.SetMessage(reply);
        KQ_THROW_LOGGED(failure);
      }
    }
  } catch (KQException& e) {
    e.addTrace("Networkpacket::receive(Connection&)");
    throw;
  }
}

// The index is added to the first probe-IP code: index 0 reads that field, index 1 the next code;
// the index itself is not range-checked here.
KQAddress NetworkPacket::GetProbeAddress(short index) {
  const short code = static_cast<short>(kProbeIP1Code + index);
  KQStringBuffer text;
  GetString(code, text);
  // An address of kMaxProbeAddressLength characters or longer throws an internal exception before
  // any address is built.
  if (!(text.strlen() < kMaxProbeAddressLength)) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "strlen(address) < 255");
  }
  return KQAddress(text.toStringConst(), KQAddress::kInternetAddress);
}
