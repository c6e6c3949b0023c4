/*
 * ZADPacket: the base of the blob and clip family (message id 42): writing a
 * blob as a stream of data packets, reading one back, testing, purging,
 * creating clips and discovering a federation. It adds the family's common
 * fields, its field-name table, the reply check on field 116 and the blob id
 * of a reply. The request classes of each operation belong to the cluster
 * layer; this header also holds the family's reply classes, which are packets
 * to receive into (receive replaces whatever they hold).
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef ZADPACKET_H
#define ZADPACKET_H

#include "KQObjectGuid.h"
#include "KQUtilsExport.h"
#include "NetworkPacket.h"

class KQBasicStringBuffer;
class KQConnection;

class KQUTILS_API ZADPacket : public NetworkPacket {
public:
  static constexpr short kBlobIdCode = 102;
  static constexpr short kOffsetCode = 114;
  static constexpr short kErrorCode = 116;
  static constexpr short kSegDataCode = 118;

  static constexpr int kZADVersion = 1;
  // Operation codes (field 101).
  static constexpr int kReadBlobOpcode = 0;
  static constexpr int kWriteBlobOpcode = 1;
  static constexpr int kExistsBlobOpcode = 2;
  static constexpr int kPurgeBlobOpcode = 3;
  static constexpr int kFederationDiscoveryOpcode = 11;
  static constexpr int kCreateClipOpcode = 12;
  // Field 113 of a data packet.
  static constexpr int kDataControl = 0;
  static constexpr int kLastDataControl = 1;
  static constexpr int kAbortDataControl = 23;
  // GetBlobID refuses longer blob id texts.
  static constexpr int kMaxBlobIdLength = 255;

  // The common fields, then 3 = 42, 108 = 1, 113 = 0.
  explicit ZADPacket(const KQBasicStringBuffer* transactionId);
  ~ZADPacket() override;

  char* GetFieldName(long code, char* buffer, unsigned size) override;
  // As NetworkPacket::receive; then a non-zero field 116 fails as
  // KQServerErrorException with that number as system error and the server's
  // text (field 131) as message. The status in 113 is left to checkControl.
  void receive(KQConnection& connection) override;

  // The blob id text of field 102 (which must exist); longer than
  // kMaxBlobIdLength fails with KQParameterException.
  KQObjectGuid GetBlobID();
};

// The server's answer to a write request.
class KQUTILS_API ZADExportReply : public ZADPacket {
public:
  explicit ZADExportReply(const KQBasicStringBuffer* transactionId);
  ~ZADExportReply() override;
};

// The server's acknowledgement of a written blob.
class KQUTILS_API ZADExportAck : public ZADPacket {
public:
  explicit ZADExportAck(const KQBasicStringBuffer* transactionId);
  ~ZADExportAck() override;
};

// One segment of a blob being read.
class KQUTILS_API ZADImportData : public ZADPacket {
public:
  explicit ZADImportData(const KQBasicStringBuffer* transactionId);
  ~ZADImportData() override;
};

// The answer to an exists request.
class KQUTILS_API ZADExistsReply : public ZADPacket {
public:
  explicit ZADExistsReply(const KQBasicStringBuffer* transactionId);
  ~ZADExistsReply() override;
};

// The answer to a purge request.
class KQUTILS_API ZADPurgeReply : public ZADPacket {
public:
  explicit ZADPurgeReply(const KQBasicStringBuffer* transactionId);
  ~ZADPurgeReply() override;
};

#endif
