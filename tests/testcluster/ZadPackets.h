// Hand-built packets of the blob family for the test cluster's self-tests
// (its own codec only); FramedPackets.h reads what a node sends back.
// Thread-safety: pure functions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FramedPackets.h"
#include "testcluster/Answers.h"
#include "testcluster/ServerConnection.h"
#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

// One data packet of an export.
inline WirePacket dataPacket(int64_t offset, const std::string& bytes, int32_t control = kExportDataControl) {
  return WirePacket{intField(kFieldMessageId, kMsgZad), intField(kFieldControl, control),
                    longField(kFieldExportOffset, offset), bytesField(kFieldExportData, bytes)};
}

// The export request of a blob, transaction "tx"; tests add the fields they need.
inline WirePacket exportRequest() {
  return WirePacket{intField(kFieldMessageId, kMsgZad), textField(kFieldTransactionId, "tx"),
                    intField(kFieldZadOpcode, kZadExport)};
}

// The packet that ends an export after `offset` bytes, naming an address
// when one is given.
inline WirePacket closingPacket(int64_t offset, const std::string& named = "",
                                int32_t control = kExportLastControl) {
  WirePacket packet{intField(kFieldMessageId, kMsgZad), intField(kFieldControl, control),
                    longField(kFieldExportOffset, offset)};
  if (!named.empty()) packet.add(textField(kFieldZadBlobId, named));
  return packet;
}

// The answers to the export of a clip's descriptor, whole, naming
// `preAssociated` (when any) among the blobs the clip had.
inline std::vector<WirePacket> exportClip(LocalConnection& connection, const std::string& descriptor,
                                          const std::vector<std::string>& preAssociated = {}) {
  WirePacket request = exportRequest().add(intField(kFieldExportIsClip, 1));
  if (!preAssociated.empty()) request.add(textArrayField(kFieldExportPreAssociated, preAssociated));
  for (const WirePacket& packet :
       {request, dataPacket(0, descriptor), closingPacket(static_cast<int64_t>(descriptor.size()))}) {
    connection.send(packet.framed());
  }
  return packetsIn(connection.read());
}

}  // namespace testcluster
