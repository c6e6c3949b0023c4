// What a test cluster received of exports, as the tests of broken exports
// read it: the export requests, their closing packets, and data packets that
// came on a connection on which no export request had come before them (the
// cluster cannot place their bytes, and an acknowledgement it never sends is
// waited for); and the faults those tests inject into an export.
#ifndef EXPORTPACKETS_H
#define EXPORTPACKETS_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "testcluster/Answers.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/WireFormat.h"

namespace testsupport {

inline bool isExportRequest(const testcluster::RecordedPacket& packet) {
  return packet.messageId() == testcluster::kMsgZad && packet.packet.has(testcluster::kFieldZadOpcode) &&
         packet.packet.getInt(testcluster::kFieldZadOpcode) == testcluster::kZadExport;
}

// The closing packet of an export (the one its acknowledgement answers).
inline bool isClosingPacket(const testcluster::RecordedPacket& packet) {
  return packet.messageId() == testcluster::kMsgZad && !packet.packet.has(testcluster::kFieldZadOpcode) &&
         packet.packet.getInt(testcluster::kFieldControl, 0) == testcluster::kExportLastControl;
}

inline size_t closingPackets(const std::vector<testcluster::RecordedPacket>& received) {
  size_t count = 0;
  for (const testcluster::RecordedPacket& packet : received) {
    count += isClosingPacket(packet);
  }
  return count;
}

// The nodes that received the export requests, in their order.
inline std::vector<int> exportRequestNodes(const std::vector<testcluster::RecordedPacket>& received) {
  std::vector<int> nodes;
  for (const testcluster::RecordedPacket& packet : received) {
    if (isExportRequest(packet)) {
      nodes.push_back(packet.node);
    }
  }
  return nodes;
}

// Data and closing packets (ZAD packets without an op code) that came on a
// connection before any export request did.
inline size_t dataPacketsWithoutExportRequest(const std::vector<testcluster::RecordedPacket>& received) {
  std::set<uint64_t> exporting;
  size_t stray = 0;
  for (const testcluster::RecordedPacket& packet : received) {
    if (isExportRequest(packet)) {
      exporting.insert(packet.connection);
    } else if (packet.messageId() == testcluster::kMsgZad && !packet.packet.has(testcluster::kFieldZadOpcode) &&
               exporting.count(packet.connection) == 0) {
      ++stray;
    }
  }
  return stray;
}

// A fault the cluster injects into the next export, and the export requests
// it then receives: the first, and one for each export taken up again.
struct ExportFault {
  const char* name;
  testcluster::Rule rule;
  size_t exports = 2;
};

// The faults of an export sent in three parts of three data packets each,
// then its closing packet: the connection closed at the k-th data packet
// for several k, at the closing packet, and a data packet dropped (its
// bytes never reach the cluster).
inline std::vector<ExportFault> faultsOfAnExportInThreeParts() {
  const auto closedAt = [](size_t packet) {
    return testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExportData).skip(packet).times(1).close();
  };
  return {
      {"closed at the first data packet", closedAt(0)},
      {"closed at the second part's first", closedAt(3)},
      {"closed at the second part's second", closedAt(4)},
      {"closed at the last part's last", closedAt(8)},
      {"closed at the closing packet",
       testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExportData).where(isClosingPacket).close()},
      {"the second part's second dropped",
       testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExportData)
           .skip(4)
           .answer([](const testcluster::RecordedPacket&) { return testcluster::Reply(); })},
  };
}

// The connection closed at the second part's first data packet, and again
// at the first that reaches the cluster after it (the export taken up again
// breaks while it sends the held bytes once more): two retries take it up.
inline ExportFault brokenTwiceInAnExportInThreeParts() {
  return {"closed at the second part's first, then at the next export's first",
          testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExportData).skip(3).times(2).close(), 3};
}

}  // namespace testsupport

#endif
