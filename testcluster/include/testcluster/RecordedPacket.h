// One packet as a node received it: where and in what order it arrived, its
// raw bytes and its decoded fields. Bytes that do not make a packet (a bad
// marker or size, a wrong magic, a connection closed mid-packet) are recorded
// too, with valid == false and the reason in `error`.
// The recorder keeps every field, but a byte-array value longer than its cap
// (the data of an export's data packet) only up to the cap, and then the raw
// bytes up to the cap too, so that gigabytes can be sent to a cluster that
// records them; cutFields and rawSize tell what was there.
// A client closing its side of a connection is recorded as a RecordedClose.
// Thread-safety: a value type; external synchronization required.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "testcluster/Fault.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

// Bytes of a byte-array value (and then of the raw packet) that the recorder
// keeps unless told otherwise (TestCluster::setRecordCap).
constexpr size_t kDefaultRecordCap = 128;
// Raw bytes it keeps of any packet.
constexpr size_t kMaxRecordedRaw = 1024 * 1024;

struct RecordedPacket {
  size_t sequence = 0;      // arrival order across the whole cluster, from 0
  int node = 0;             // index of the receiving node
  uint64_t connection = 0;  // TCP connection id, unique in the cluster, from 1; 0 for UDP
  Transport transport = Transport::kTcp;
  std::string peer;    // sender as "a.b.c.d:port"
  std::string raw;     // bytes as received (over TCP with marker and size), maybe cut
  size_t rawSize = 0;  // how many bytes were received
  bool valid = false;
  std::string error;                    // why the bytes are not a packet; empty when valid
  WirePacket packet;                    // decoded fields (those before the error, when invalid)
  std::map<int16_t, size_t> cutFields;  // codes of values kept only in part, with their whole length

  // Field 3, or -1 when absent or not an int32.
  int32_t messageId() const;
  // The family's op code field (requestTypeField), or -1 when absent.
  int32_t requestType() const;
  // The whole length of the first field with the code, cut or not; 0 when absent.
  size_t valueLength(int16_t code) const;
};

// A client that closed its side of a TCP or in-process connection.
struct RecordedClose {
  size_t packetsBefore = 0;  // packets the cluster had recorded (all connections) when it came
  int node = 0;
  uint64_t connection = 0;
  std::string peer;
  bool midPacket = false;  // part of a packet had come; it is recorded as an invalid packet
};

// What the recorder keeps of a packet: a copy with byte-array values longer
// than `cap` cut to `cap` bytes, and then the raw bytes too.
RecordedPacket cappedCopy(const RecordedPacket& packet, size_t cap);

}  // namespace testcluster
