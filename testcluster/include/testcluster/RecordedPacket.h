// One packet as a node received it: where and in what order it arrived, its
// raw bytes and its decoded fields. Bytes that do not make a packet (a bad
// marker or size, a wrong magic, a connection closed mid-packet) are recorded
// too, with valid == false and the reason in `error`.
// Thread-safety: a value type; external synchronization required.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "testcluster/Fault.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

struct RecordedPacket {
  size_t sequence = 0;      // arrival order across the whole cluster, from 0
  int node = 0;             // index of the receiving node
  uint64_t connection = 0;  // TCP connection id, unique in the cluster, from 1; 0 for UDP
  Transport transport = Transport::kTcp;
  std::string peer;         // sender as "a.b.c.d:port"
  std::string raw;          // bytes as received (over TCP with marker and size)
  bool valid = false;
  std::string error;        // why the bytes are not a packet; empty when valid
  WirePacket packet;        // decoded fields (those before the error, when invalid)

  // Field 3, or -1 when absent or not an int32.
  int32_t messageId() const;
  // The family's op code field (requestTypeField), or -1 when absent.
  int32_t requestType() const;
};

}  // namespace testcluster
