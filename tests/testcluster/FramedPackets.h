// Reading what the test cluster sent back: the packets in bytes that hold
// whole framed packets, decoded with its own codec.
// Thread-safety: functions only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

inline std::vector<WirePacket> packetsIn(const std::string& bytes) {
  std::vector<WirePacket> out;
  size_t at = 0;
  while (bytes.size() - at >= kFrameHeadSize) {
    const size_t length = kFrameHeadSize + static_cast<size_t>(readBeInt32(bytes, at + 4));
    const DecodeResult r = WirePacket::decodeFramed(std::string_view(bytes).substr(at, length));
    EXPECT_TRUE(r.ok) << r.error;
    out.push_back(r.packet);
    at += length;
  }
  EXPECT_EQ(at, bytes.size()) << "bytes after the last whole packet";
  return out;
}

}  // namespace testcluster
