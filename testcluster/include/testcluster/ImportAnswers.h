// The import answer (family 42, op code kZadImport): an object of the store
// sent back by offset and length, in data packets.
//
// Request fields read: 102 the object's id (its first kContentAddressLength
// characters name it in the store), 124 = 1 for a clip descriptor (else a
// blob), 114 the offset, 115 the length (negative: to the object's end).
//
// Answer: data packets (113 = 0, 114 the offset of their first byte, 118
// their bytes) from the offset to the end of the range or of the object,
// whichever comes first, then a last packet 113 = 1 without data. A range
// that starts at or past the object's end sends the last packet alone. Every
// packet echoes the transaction id; the first and the last carry the shared
// fields (pool id, metadata version, federation) when reported.
// Packets hold whole blocks of the reported block size
// (ClusterReport::blockSize) and end on block boundaries, as many blocks as
// fit in kImportPacketBytes (at least one); without a block size they hold
// kImportPacketBytes.
// Digest: when the offset is a positive multiple of the block size and of
// kMd5BlockSize, the first packet carries 189, the MD5 chaining state over
// the object's bytes before the offset (base-32 text, no separator), and the
// last packet 188, the content-address text of the MD5 over the object from
// its start to the end of what was sent.
// A clip descriptor's first packet also carries the clip's changeable
// items the clip index keeps (attributes named kMutableItemPrefix...): 195
// their names, 196 their values.
// An object the store lacks: status 2 "not stored"; a negative offset: a
// bad request (kBadRequestStatus, Answers.h).
//
// ImportPlan changes the packet sizes (not aligned to the blocks, as a
// fault) and injects faults into one packet of the answer; a rule switches
// it on:
//   cluster.addRule(Rule::on(kMsgZad, kZadImport).answer(importAnswer(cluster.engine(), plan)));
//
// Thread-safety: thread-safe; an answer reads the store as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "testcluster/Answers.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

class ClusterEngine;

// Largest data packet of an import as the cluster cuts it by itself.
constexpr int64_t kImportPacketBytes = 256 * 1024;

// Fields of the import, besides the shared ones.
constexpr int16_t kFieldImportClipDescriptor = 124;
constexpr int16_t kFieldImportOffset = 114;
constexpr int16_t kFieldImportLength = 115;
constexpr int16_t kFieldImportData = 118;
constexpr int16_t kFieldImportDigest = 188;
constexpr int16_t kFieldImportPartialState = 189;
constexpr int16_t kFieldImportMutableNames = 195;
constexpr int16_t kFieldImportMutableValues = 196;
// The names of a clip's changeable items begin with it.
constexpr const char* kMutableItemPrefix = "vclipdescription.";

// Statuses of the import.
constexpr int32_t kImportLastControl = 1;
constexpr int32_t kImportNotStored = 2;
constexpr int32_t kImportRefused = kBadRequestStatus;

// How an answer is cut and which fault it carries. "Packet i" counts every
// packet of the answer from 0: the empty ones, the data packets, the last.
struct ImportPlan {
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

  // Data bytes per packet, counted from the offset, block size or not; 0:
  // whole blocks (see above).
  int64_t packetBytes = 0;
  // Bytes of the first data packet; 0: as packetBytes.
  int64_t firstPacketBytes = 0;
  // Empty packets (113 = 0, no 118) ahead of the data.
  size_t emptyPackets = 0;
  // The connection closes in place of packet closeAt.
  size_t closeAt = kNone;
  // Nothing is sent from packet silentAt on; the connection stays open.
  size_t silentAt = kNone;
  // The first data byte of packet flipAt goes out inverted (the digest the
  // cluster reports is over the stored bytes).
  size_t flipAt = kNone;
  // Packet wrongOffsetAt echoes one past its true offset in 114.
  size_t wrongOffsetAt = kNone;
  // Packet statusAt is a status packet (113 = status) that ends the answer.
  size_t statusAt = kNone;
  int32_t status = 0;
};

// The answer to an import request, cut and faulted as the plan says.
Reply answerImport(ClusterEngine& cluster, const WirePacket& request, const ImportPlan& plan = ImportPlan());
// answerImport as a rule's handler; the engine must outlive the rule.
Handler importAnswer(ClusterEngine& cluster, ImportPlan plan);

}  // namespace testcluster
