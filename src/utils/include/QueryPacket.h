/*
 * QueryPacket: the time-range query family (message id 48). A
 * ZADQueryRequest asks for the objects stored between two times, optionally
 * narrowed by a query text; the cluster layer reads the results from the
 * ZADQueryReply itself.
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef QUERYPACKET_H
#define QUERYPACKET_H

#include "KQLong.h"
#include "KQUtilsExport.h"
#include "NetworkPacket.h"

class KQBasicStringBuffer;

class KQUTILS_API QueryPacket : public NetworkPacket {
public:
  static constexpr short kOpcodeCode = 101;
  static constexpr short kStartTimeCode = 103;
  static constexpr short kStopTimeCode = 104;
  static constexpr short kQueryStringCode = 112;

  static constexpr int kQueryOpcode = 1;
  static constexpr int kQueryVersion = 1;

  // The common fields, then 3 = 48, 108 = 1 and 113 = 0.
  explicit QueryPacket(const KQBasicStringBuffer* transactionId);
  ~QueryPacket() override;

  // The query family's names, the others from NetworkPacket.
  char* GetFieldName(long code, char* buffer, unsigned size) override;
};

class KQUTILS_API ZADQueryRequest : public QueryPacket {
public:
  // 101 = 1, 103 = start, 104 = stop (both as the cluster's 64-bit times),
  // and 112 = query when query is given and not empty.
  ZADQueryRequest(const KQBasicStringBuffer* transactionId, KQLong start, KQLong stop,
                  const KQBasicStringBuffer* query);
  ~ZADQueryRequest() override;
};

// An empty packet to receive the reply into; the id is only logged.
class KQUTILS_API ZADQueryReply : public QueryPacket {
public:
  explicit ZADQueryReply(const KQBasicStringBuffer* transactionId);
  ~ZADQueryReply() override;
};

#endif
