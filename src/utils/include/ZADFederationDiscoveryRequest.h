/*
 * ZADFederationDiscoveryRequest: asks a cluster for the federation it belongs
 * to (operation 11 of the blob and clip family); ZADFederationDiscoveryReply
 * receives the answer.
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef ZADFEDERATIONDISCOVERYREQUEST_H
#define ZADFEDERATIONDISCOVERYREQUEST_H

#include "KQUtilsExport.h"
#include "ZADPacket.h"

class KQBasicStringBuffer;

class KQUTILS_API ZADFederationDiscoveryRequest : public ZADPacket {
public:
  explicit ZADFederationDiscoveryRequest(const KQBasicStringBuffer* transactionId);
  ~ZADFederationDiscoveryRequest() override;
};

// A packet to receive the federation answer into.
class KQUTILS_API ZADFederationDiscoveryReply : public ZADPacket {
public:
  explicit ZADFederationDiscoveryReply(const KQBasicStringBuffer* transactionId);
  ~ZADFederationDiscoveryReply() override;
};

#endif
