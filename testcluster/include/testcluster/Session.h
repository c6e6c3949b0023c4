// What the cluster knows about one client connection while it lasts: who
// authenticated on it, a handshake under way, and an export or import in
// progress. The engine makes one per TCP or in-process connection, and a
// fresh one for every datagram; answer handlers read and change it.
// Thread-safety: external synchronization required; the engine hands a
// session to one handler at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "testcluster/BackgroundMd5.h"
#include "testcluster/Digest.h"
#include "testcluster/Fault.h"
#include "testcluster/Store.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

// A challenge-response handshake between its packets.
struct AuthHandshake {
  std::string protocol;   // the one the negotiation chose
  std::string principal;  // the profile name the init packet gave
  std::string challenge;  // the bytes sent, which the response must sign
};

// An object the client is sending: while it is set, family-42 packets without
// an op code are its data packets (request type kZadExportData).
struct ExportInProgress {
  WirePacket request;                    // the export request that opened it
  std::unique_ptr<ObjectWriter> writer;  // where the data goes; committed at the end
  BackgroundMd5 digest;                  // over the data, for the content address
  int64_t nextOffset = 0;                // where the next data packet must start
  size_t dataPackets = 0;
  std::string refusal;  // why the export failed part way (its data is no longer kept); empty while it has not
  // The acknowledgement's status when the export failed part way.
  int32_t refusalStatus = 0;
};

// An object the cluster is sending back in pieces.
struct ImportInProgress {
  ObjectKind kind = ObjectKind::kBlob;
  std::string address;
  int64_t offset = 0;  // of the next piece
  int64_t end = 0;     // one past the last byte to send
};

struct Session {
  uint64_t connection = 0;  // 0 for a datagram
  int node = 0;
  Transport transport = Transport::kTcp;
  std::string peer;
  size_t requests = 0;  // packets answered on it so far

  std::string user;  // the authenticated profile; empty until a handshake succeeds
  std::unique_ptr<AuthHandshake> handshake;
  std::unique_ptr<ExportInProgress> exporting;
  std::unique_ptr<ImportInProgress> importing;
};

}  // namespace testcluster
