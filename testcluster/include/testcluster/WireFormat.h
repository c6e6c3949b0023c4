// Constants of the cluster wire protocol as the test cluster speaks it: the
// packet head, the field types, the message ids of the families and the codes
// of the fields every family shares. Written from the wire layout, apart from
// the client's packet classes, so that a misreading on either side shows.
// Thread-safety: constants and pure functions only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testcluster {

// Packet head: marker (int32), size of everything after the first 8 bytes
// (int32), then the magic. All integers are big-endian.
constexpr int32_t kPacketMarker = 19690904;  // 01 2C 75 98
constexpr int32_t kEofMarker = 19610007;     // 01 2B 39 97
constexpr char kMagic[] = "KSQ2";            // 4 bytes on the wire, no terminator
constexpr size_t kMagicSize = 4;
constexpr size_t kFrameHeadSize = 8;  // marker + size; absent from datagrams
constexpr size_t kFieldHeadSize = 6;  // code (2) + type (1) + length (3)
constexpr uint32_t kMaxFieldLength = 0xFFFFFF;

// Largest packet body the test cluster accepts from a client; a bigger size
// field is recorded as a bad packet and the connection is closed.
constexpr int32_t kMaxAcceptedPacketSize = 64 * 1024 * 1024;

// Receive buffer of a node's UDP socket: any datagram IPv4 can carry.
constexpr size_t kMaxDatagramSize = 65535;

// Field types.
enum FieldType : uint8_t {
  kTypeInvalid = 0,
  kTypeInteger = 1,    // int32
  kTypeString = 2,     // text, no terminator
  kTypeByteArray = 3,  // raw bytes; also a nested packet (magic + fields)
  kTypeStringArray = 4,
  kTypeStringMatrix = 5,
  kTypePacket = 6,
  kTypeLong = 7,     // int64
  kTypeBoolean = 8,  // one byte, 0 or 1
  kTypePacketArray = 9,
  kTypeShort = 10,  // int16
};

// Message ids (field 3, "NET_MESSAGEID") of the families.
enum MessageId : int32_t {
  kMsgPoolClient = 31,  // pool information
  kMsgProbe = 36,       // UDP probe (pool server)
  kMsgMonitor = 40,
  kMsgZad = 42,  // blob and clip operations
  kMsgQuery = 48,
  kMsgAuthNegotiation = 52,
  kMsgAuthChallenge = 53,
  kMsgCompliance = 58,
  kMsgAppProfile = 62,
};

// Field codes shared by the families.
enum CommonField : int16_t {
  kFieldVersion = 0,        // "NET_VERSION"
  kFieldMessageId = 3,      // "NET_MESSAGEID"
  kFieldSystemId = 4,       // "NET_SYSTEMID"
  kFieldTransactionId = 5,  // "NET_TRANSACTIONID"
  kFieldServerReply = 7,    // "NET_SERVERREPLY"
  kFieldZadOpcode = 101,    // "ZAD_OPCODE" (also pool, query, profile, compliance op codes)
  kFieldZadBlobId = 102,
  kFieldZadVersion = 108,
  kFieldControl = 113,   // "ZAD_CONTROL": the reply status
  kFieldZadError = 116,  // "ZAD_ERROR" in the ZAD family
  kFieldClientVersion = 123,
  kFieldException = 131,      // "ZAD_EXCEPTION": the server's error text
  kFieldErrorReason = 219,    // "ZAD_ERROR_REASON"
  kFieldProbeOpcode = 334,    // "POOLSERVER_OPCODE"
  kFieldMonitorOpcode = 105,  // "MONITOR_OPCODE"
  kFieldAuthNegOpcode = 124,  // "AUTH_NEG_OPCODE"
  kFieldAuthCrOpcode = 122,   // "AUTH_CR_OPCODE"
};

// Op codes (the family's request type field) of the requests the cluster
// answers, by family.
enum ZadOpcode : int32_t {
  kZadImport = 0,
  kZadExport = 1,
  kZadExists = 2,
  kZadPurge = 3,
  kZadFederationDiscovery = 11,
  kZadClipCreate = 12,
};
// Not on the wire: the request type the cluster gives a family-42 packet
// without op code while an export is in progress on its connection, i.e. one
// data packet of that export.
constexpr int32_t kZadExportData = -2;

constexpr int32_t kProbeOpcode = 1;        // family 36
constexpr int32_t kPoolInfoOpcode = 5;     // family 31
constexpr int32_t kQueryOpcode = 1;        // family 48
constexpr int32_t kProfileSetClip = 0;     // family 62
constexpr int32_t kProfileGetClip = 1;     // family 62
constexpr int32_t kRetentionClasses = 10;  // family 58
constexpr int32_t kAuthNegRequest = 1;     // family 52
enum AuthCrOpcode : int32_t {              // family 53
  kAuthCrInit = 1,
  kAuthCrChallenge = 2,
  kAuthCrResponse = 3,
  kAuthCrAck = 4,
};

// Code of the field that carries a family's request type (its op code), or -1
// for an unknown family.
int16_t requestTypeField(int32_t messageId);

}  // namespace testcluster
