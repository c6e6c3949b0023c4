/*
 * ZADExportData: one segment of a blob being written. The writer copies a
 * prepared template (built with the transaction id only) into the packet
 * before each Init, so every segment starts from the same fields. Field 113
 * tells the segment's kind: 0 data, 1 the closing packet of length 0 (with
 * the blob id when the writer knows it), 23 an aborted write (length -1).
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef ZADEXPORTDATA_H
#define ZADEXPORTDATA_H

#include "KQLong.h"
#include "KQUtilsExport.h"
#include "ZADPacket.h"

class KQBasicStringBuffer;
class KQConnection;
class KQObjectGuid;

class KQUTILS_API ZADExportData : public ZADPacket {
public:
  // Length of the closing packet, and of the packet of an aborted write.
  static constexpr int kLastSegmentLength = 0;
  static constexpr int kAbortLength = -1;

  // The ZADPacket fields only.
  explicit ZADExportData(const KQBasicStringBuffer* transactionId);
  // The ZADPacket fields, then Init.
  ZADExportData(const KQBasicStringBuffer* transactionId, KQLong offset, const void* data, int length,
                const KQObjectGuid* blobId);
  ~ZADExportData() override;

  // Stores the offset (114) and the segment's bytes (118, empty unless data
  // is given and length > 0), and sets 113 by length (see above); the
  // closing packet carries blobId in 102 when it is given and not empty.
  // Fails as a duplicate code on a packet that already holds 114 or 118.
  void Init(const KQBasicStringBuffer* transactionId, KQLong offset, const void* data, int length,
            const KQObjectGuid* blobId);
  // Init and send of a data segment (data given, length > 0) in one: the
  // same bytes on the wire, the segment's bytes going to the connection from
  // where they are instead of being copied into the packet first.
  // moreFollows: as KQConnection::sendJoined.
  void sendSegment(KQConnection& connection, const KQBasicStringBuffer* transactionId, KQLong offset, const void* data,
                   int length, bool moreFollows);
};

#endif
