/*
 * PoolServerPacket: the UDP probe family (message id 36). A probe request
 * finds out whether an access node is alive; its reply names the cluster,
 * its capabilities, replicas and node addresses.
 *
 * Datagram form: a probe travels as one datagram holding the packet from its
 * magic on; the marker and length of the TCP form are neither sent nor
 * expected. A received datagram is refused (KQPacketDataException, the
 * packet left empty) when it is longer than kMaxDatagramSize (the kernel
 * would have cut it) or does not begin with the magic.
 *
 * Replies are unauthenticated. The datagram socket is connected to the node
 * the probe went to, so the kernel passes on nothing from anyone else. A
 * ZADProbeReply built with a transaction id also drops every reply that
 * carries a different transaction id (field 5) and keeps listening for the
 * right one; replies without field 5 are accepted.
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef POOLSERVERPACKET_H
#define POOLSERVERPACKET_H

#include "KQLong.h"
#include "KQStringBuffer.h"
#include "KQUtilsExport.h"
#include "PoolPacket.h"

class KQAddressArray;
class KQBasicStringBuffer;
class KQConnection;
class KQDatagramSocket;

class KQUTILS_API PoolServerPacket : public PoolPacket {
public:
  static constexpr short kOpcodeCode = 334;
  static constexpr short kClusterIdCode = 336;
  static constexpr short kReplicaTextCode = 342;
  static constexpr short kSegmentSizeCode = 343;
  static constexpr short kIdleTimeoutCode = 344;
  static constexpr short kCapabilitiesCode = 373;
  static constexpr short kReplicaArrayCode = 374;
  static constexpr short kArbitraryMMetaVersionCode = 375;

  static constexpr int kProbeOpcode = 1;
  // Largest probe datagram accepted, in bytes from the magic on.
  static constexpr int kMaxDatagramSize = 8192;
  // Replies with a foreign transaction id that one receive drops before it
  // gives up (KQPacketDataException, the packet left empty), so that a node
  // repeating stale replies cannot hold it forever.
  static constexpr int kMaxDroppedReplies = 16;

  // The PoolPacket fields, then 3 = 36.
  explicit PoolServerPacket(const KQBasicStringBuffer* transactionId);
  ~PoolServerPacket() override;

  // Hands out the packet from its magic on (used length - 8 bytes); the
  // length field is not written. The packet keeps ownership.
  void toBytes(void** data, int* length) override;
  // Reads one datagram into this packet, waiting up to the connection's
  // timeout.
  void receive(KQConnection& connection) override;
  // As receive, but fails at once (EAGAIN) when no datagram is waiting.
  // After a dropped reply it waits for the next one as receive does.
  void receive2(KQDatagramSocket& socket);

  // Reply fields; a missing field fails as a missing field. The text getters
  // leave out unchanged when the field is not text.
  int GetOpCode();
  void GetClusterID(KQBasicStringBuffer& out);
  int GetSegmentSize();
  KQLong GetIdleTimeout();
  void GetClusterCapabilities(KQBasicStringBuffer& out);
  void GetArbitraryMMetaVersion(KQBasicStringBuffer& out);
  // Adds the replica addresses (374, or the text of 342) to addresses.
  void GetReplica(KQAddressArray& addresses);

protected:
  // The transaction id a reply must carry when it carries one; null accepts
  // any reply.
  virtual const KQBasicStringBuffer* GetExpectedTransactionId() const;

private:
  // Reads datagrams until one is accepted. The first read goes through
  // noWait->receive2 when noWait is given (it is then the connection), every
  // other read through the connection's waiting receive.
  void receiveAccepted(KQConnection& connection, KQDatagramSocket* noWait);
  // Reads one datagram into the buffer behind the marker and length.
  void readDatagram(KQConnection& connection, KQDatagramSocket* noWait);
  // Whether the packet carries no transaction id or the expected one.
  bool carriesExpectedTransactionId();
};

class KQUTILS_API ZADProbeRequest : public PoolServerPacket {
public:
  // The PoolServerPacket fields, then 334 = 1.
  explicit ZADProbeRequest(const KQBasicStringBuffer* transactionId);
  ~ZADProbeRequest() override;
};

// A packet to receive a probe reply into. Built with the probe request's
// transaction id, it accepts only replies that carry no id or that one.
class KQUTILS_API ZADProbeReply : public PoolServerPacket {
public:
  explicit ZADProbeReply(const KQBasicStringBuffer* transactionId);
  ~ZADProbeReply() override;

protected:
  const KQBasicStringBuffer* GetExpectedTransactionId() const override;

private:
  KQStringBuffer mExpectedTransactionId;
  bool mChecksTransactionId;
};

#endif
