/*
 * NetworkPacket: the base of every request and reply exchanged with a
 * cluster. It adds to KQSmartPacket the fields every request carries (protocol
 * version, sending host, transaction id, client version words), the transfer
 * of one packet over a KQConnection, the translation of a reply's status into
 * the typed server exceptions (checkControl), and the master table of field
 * names and codes.
 *
 * Codes are per family: the same number means different things in different
 * message families (field 3 tells the family). The constants below are the
 * codes this class itself writes or reads; the families define their own.
 *
 * receive reads one whole TCP packet (marker, size, body) and refuses a size
 * field above kMaxPacketSize, so a peer cannot make the client allocate
 * without bound.
 *
 * Thread-safety: a packet belongs to one thread at a time. GetHostName and
 * GetFieldCode may be called from any thread (the host name is read once
 * under a class-wide lock).
 */
#ifndef NETWORKPACKET_H
#define NETWORKPACKET_H

#include <stddef.h>

#include "KQAddress.h"
#include "KQSmartPacket.h"
#include "KQUtilsExport.h"

class KQBasicStringBuffer;
class KQStringBuffer;
class KQConnection;

class KQUTILS_API NetworkPacket : public KQSmartPacket {
public:
  // Common fields.
  static constexpr short kNetVersionCode = 0;
  static constexpr short kNetMessageIdCode = 3;
  static constexpr short kNetSystemIdCode = 4;
  static constexpr short kNetTransactionIdCode = 5;
  static constexpr short kNetServerReplyCode = 7;
  static constexpr short kNetExceptionCode = 8;
  static constexpr short kZadOpcodeCode = 101;
  static constexpr short kZadVersionCode = 108;
  static constexpr short kZadControlCode = 113;
  static constexpr short kZadClientVersionCode = 123;
  static constexpr short kZadExceptionCode = 131;
  static constexpr short kZadErrorReasonCode = 219;
  // Carries kClientFlagsValue in every request; the field has no name.
  static constexpr short kClientFlagsCode = 301;
  static constexpr short kProbeIP1Code = 354;
  static constexpr short kProbeIP2Code = 355;
  static constexpr short kProbeAllCode = 359;

  // Values of the common fields.
  static constexpr int kNetVersion = 3;
  static constexpr int kClientVersion = 0x40003;
  static constexpr int kClientFlagsValue = 0x10003;

  // Message ids (field 3) of the families.
  static constexpr int kPoolClientMessageId = 31;
  static constexpr int kPoolServerMessageId = 36;
  static constexpr int kMonitorMessageId = 40;
  static constexpr int kZADMessageId = 42;
  static constexpr int kQueryMessageId = 48;
  static constexpr int kAuthNegotiationMessageId = 52;
  static constexpr int kAuthChallengeMessageId = 53;
  static constexpr int kComplianceMessageId = 58;
  static constexpr int kAppProfileMessageId = 62;

  // Largest size field (bytes after marker and size) that receive accepts.
  // One field holds at most 16 MiB and a data packet at most twice the 1 MiB
  // largest write packet, so this lies far above any legitimate packet.
  static constexpr int kMaxPacketSize = 64 * 1024 * 1024;
  // Buffer GetHostName reads the name into.
  static constexpr int kHostNameSize = 256;
  // GetProbeAddress refuses address texts of this length or more.
  static constexpr int kMaxProbeAddressLength = 255;

  // One entry of a family's field-name table (see lookupFieldName).
  struct FieldNameEntry {
    int code;
    const char* name;
  };

  // Stores the common fields 4, 5 (only when transactionId is not null),
  // 0, 123 and 301 in this order.
  explicit NetworkPacket(const KQBasicStringBuffer* transactionId);

  // Copies this class's name of code into buffer (strncpy semantics, size
  // bytes) and returns the name; unknown codes fall back to the base form.
  char* GetFieldName(long code, char* buffer, unsigned size) override;
  using KQSmartPacket::toString;
  // Renders field 359 (node addresses with their loads) in its own form;
  // an entry that does not parse is rendered as kUnreadableText.
  void toString(KQStringBuffer& text, int code, int type) override;
  ~NetworkPacket() override;

  // The reply status: field 113, 0 when absent.
  virtual int GetControl();
  // Reads one packet from connection, replacing this packet's content.
  // Socket-level failures are KQSocketException (retryable), a bad magic is
  // KQPacketDataException, a server reply of "IDNotRegistered" or
  // "NoStreamerRegistered" in field 7 is KQServerErrorException.
  virtual void receive(KQConnection& connection);

  // checkControl(GetControl()).
  void checkControl();
  // Returns for statuses 0, 1, 6 and 7; throws the exception the status
  // stands for otherwise, with the status as system error and the server's
  // text (field 131) as message when there is one.
  void checkControl(int status);
  // Serialises (virtual toBytes) and sends the bytes over connection.
  void send(KQConnection& connection);
  // Sends what store(code, data, length) and send would send, the length
  // bytes at data going to the connection from where they are, not through
  // this packet's buffer; the packet does not take the field (but with
  // debug logging on, where it is stored so that the rendering shows it).
  // moreFollows: as KQConnection::sendJoined.
  void sendWithData(KQConnection& connection, short code, const unsigned char* data, int length, bool moreFollows);
  // The node address in field 354 + index (index 0 or 1). The field must
  // exist and its text be shorter than kMaxProbeAddressLength.
  KQAddress GetProbeAddress(short index);

  // The local host name, read once and kept for the life of the process;
  // empty while the system cannot tell it.
  static const char* GetHostName();
  // Code of a field name (any case), -1 for an unknown name.
  static int GetFieldCode(const char* name);

protected:
  // Copies name into buffer with strncpy semantics and returns name.
  static char* copyFieldName(const char* name, char* buffer, unsigned size);
  // The name of code from a family's table, copied as copyFieldName does;
  // null (buffer untouched) when the table does not hold the code.
  template <size_t N>
  static char* lookupFieldName(const FieldNameEntry (&table)[N], long code, char* buffer, unsigned size) {
    for (const FieldNameEntry& entry : table) {
      if (entry.code == code) {
        return copyFieldName(entry.name, buffer, size);
      }
    }
    return nullptr;
  }
  // Writes the debug line "<direction> <rendering>" under PACKET when debug
  // logging is on. Never throws: rendering is for the log only and must not
  // change what the caller does.
  void logRendering(const char* direction);
  // The transaction id's text for log lines; "" for none.
  static const char* transactionIdText(const KQBasicStringBuffer* transactionId);
};

#endif
