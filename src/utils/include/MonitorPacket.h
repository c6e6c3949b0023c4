/*
 * MonitorPacket: the monitoring channel family (message id 40). The
 * requests open a channel, ask for discovery or statistics information,
 * register for events, unregister a stream and keep the channel alive; the
 * data packets to receive into carry the result text (field 203), which the
 * cluster layer reads itself.
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef MONITORPACKET_H
#define MONITORPACKET_H

#include "KQUtilsExport.h"
#include "NetworkPacket.h"

class KQBasicStringBuffer;

class KQUTILS_API MonitorPacket : public NetworkPacket {
public:
  static constexpr short kStreamIdCode = 102;
  static constexpr short kTargetXmlCode = 104;
  static constexpr short kOpcodeCode = 105;
  static constexpr short kFilterXmlCode = 106;
  static constexpr short kEventTypeCode = 107;
  static constexpr short kUserNameCode = 111;
  static constexpr short kFrmpVersionCode = 116;
  static constexpr short kResultXmlCode = 203;

  static constexpr int kFrmpVersion = 2;
  // Operations (field 105).
  static constexpr int kOpenOpcode = 0;
  static constexpr int kRegisterOpcode = 6;
  static constexpr int kUnregisterOpcode = 7;
  static constexpr int kKeepAliveOpcode = 21;
  // What a register operation asks for (field 107).
  static constexpr int kInfoEventType = 2;
  static constexpr int kEventEventType = 8;
  // The kinds of MonitorInfoRequest.
  static constexpr int kDiscoveryInfo = 0;
  static constexpr int kStatisticsInfo = 1;

  // The common fields, then 3 = 40 and 116 = 2.
  explicit MonitorPacket(const KQBasicStringBuffer* transactionId);
  ~MonitorPacket() override;

  // The monitor family's names, the others from NetworkPacket.
  char* GetFieldName(long code, char* buffer, unsigned size) override;
};

class KQUTILS_API MonitorOpenRequest : public MonitorPacket {
public:
  // 105 = 0, 111 = "monitor".
  explicit MonitorOpenRequest(const KQBasicStringBuffer* transactionId);
  ~MonitorOpenRequest() override;
};

// An empty packet to receive the answer to MonitorOpenRequest into.
class KQUTILS_API MonitorOpenAccept : public MonitorPacket {
public:
  explicit MonitorOpenAccept(const KQBasicStringBuffer* transactionId);
  ~MonitorOpenAccept() override;
};

class KQUTILS_API MonitorInfoRequest : public MonitorPacket {
public:
  // 105 = 6, 102 = streamId, 104 = "", 107 = 2, 106 = the parameters of
  // kind (kDiscoveryInfo or kStatisticsInfo). Any other kind fails as an
  // internal error (KQSDKInternalException).
  MonitorInfoRequest(const KQBasicStringBuffer* transactionId, const KQBasicStringBuffer& streamId, int kind);
  ~MonitorInfoRequest() override;
};

// An empty packet to receive information data into.
class KQUTILS_API MonitorImportData : public MonitorPacket {
public:
  explicit MonitorImportData(const KQBasicStringBuffer* transactionId);
  ~MonitorImportData() override;
};

class KQUTILS_API MonitorEventRequest : public MonitorPacket {
public:
  // 105 = 6, 102 = streamId, 104 = "", 106 = "", 107 = 8.
  MonitorEventRequest(const KQBasicStringBuffer* transactionId, const KQBasicStringBuffer& streamId);
  ~MonitorEventRequest() override;
};

// An empty packet to receive event data into.
class KQUTILS_API MonitorEventData : public MonitorPacket {
public:
  explicit MonitorEventData(const KQBasicStringBuffer* transactionId);
  ~MonitorEventData() override;
};

class KQUTILS_API MonitorUnregister : public MonitorPacket {
public:
  // 105 = 7, 102 = streamId.
  MonitorUnregister(const KQBasicStringBuffer* transactionId, const KQBasicStringBuffer& streamId);
  ~MonitorUnregister() override;
};

class KQUTILS_API MonitorKeepAlive : public MonitorPacket {
public:
  // 105 = 21.
  explicit MonitorKeepAlive(const KQBasicStringBuffer* transactionId);
  ~MonitorKeepAlive() override;
};

#endif
