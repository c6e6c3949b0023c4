/*
 * CompliancePacket: the retention-class family (message id 58). A
 * ComplianceGetRetentionClassesRequest asks a cluster for its retention
 * classes; the cluster layer reads their names (field 132) and values (field
 * 133) from the ComplianceGetRetentionClassesReply itself.
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef COMPLIANCEPACKET_H
#define COMPLIANCEPACKET_H

#include "KQUtilsExport.h"
#include "NetworkPacket.h"

class KQBasicStringBuffer;

class KQUTILS_API CompliancePacket : public NetworkPacket {
public:
  static constexpr short kRetentionClassNamesCode = 132;
  static constexpr short kRetentionClassValuesCode = 133;

  static constexpr int kComplianceVersion = 1;
  static constexpr int kGetRetentionClassesOpcode = 10;

  // The common fields, then 3 = 58 and 108 = 1.
  explicit CompliancePacket(const KQBasicStringBuffer* transactionId);
  ~CompliancePacket() override;
};

class KQUTILS_API ComplianceGetRetentionClassesRequest : public CompliancePacket {
public:
  // 101 = 10.
  explicit ComplianceGetRetentionClassesRequest(const KQBasicStringBuffer* transactionId);
  ~ComplianceGetRetentionClassesRequest() override;
};

// A packet to receive the reply into (the id is only logged).
class KQUTILS_API ComplianceGetRetentionClassesReply : public CompliancePacket {
public:
  explicit ComplianceGetRetentionClassesReply(const KQBasicStringBuffer* transactionId);
  ~ComplianceGetRetentionClassesReply() override;
};

#endif
