// The test cluster's own model of a packet: an ordered list of tagged fields,
// with the codec to and from the wire forms (framed for TCP, bare body for UDP
// probe datagrams and nested values). Written from the wire layout, apart
// from the client's packet classes.
// Fields keep their value bytes exactly as on the wire, so a packet may hold
// what a well-behaved peer never sends (duplicate codes, a value whose length
// does not fit its type): the test cluster uses that to inject faults.
// Thread-safety: a value type; external synchronization required.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "testcluster/WireFormat.h"

namespace testcluster {

class WirePacket;

struct WireField {
  int16_t code = 0;
  uint8_t type = kTypeInvalid;
  std::string value;  // value bytes as on the wire (numbers big-endian)

  bool operator==(const WireField& other) const;
  bool operator!=(const WireField& other) const { return !(*this == other); }
  // One line such as 113:integer=2, 4:string="host", 118:bytearray[100].
  std::string describe() const;
};

// Field builders, so packets read as data:
//   WirePacket{intField(113, 2), textField(131, "disk full")}
WireField intField(int16_t code, int32_t value);
WireField longField(int16_t code, int64_t value);
WireField shortField(int16_t code, int16_t value);
WireField boolField(int16_t code, bool value);
WireField textField(int16_t code, std::string_view text);
WireField bytesField(int16_t code, std::string_view bytes);
// A nested packet: type 3, the inner packet's body (magic and fields).
WireField packetField(int16_t code, const WirePacket& inner);
// A string array: nested packet with 0 = count and 1..count = the texts.
WireField textArrayField(int16_t code, const std::vector<std::string>& texts);
// An integer array: nested packet with 0 = count and 1..count = int64 values.
WireField longArrayField(int16_t code, const std::vector<int64_t>& values);
// Any type and any value bytes, for malformed fields.
WireField rawField(int16_t code, uint8_t type, std::string_view value);

struct DecodeResult;

class WirePacket {
public:
  WirePacket() = default;
  WirePacket(std::initializer_list<WireField> fields);
  explicit WirePacket(std::vector<WireField> fields);

  // Appends, duplicates allowed.
  WirePacket& add(WireField field);
  // Removes every field with the field's code, then appends it.
  WirePacket& set(WireField field);
  WirePacket& remove(int16_t code);

  const std::vector<WireField>& fields() const { return mFields; }
  std::vector<int16_t> codes() const;
  bool empty() const { return mFields.empty(); }
  bool has(int16_t code) const;
  // First field with the code, null when absent.
  const WireField* find(int16_t code) const;

  // Typed readers of the first field with the code. They throw
  // std::runtime_error naming the code when it is absent or when its type or
  // value length is not the one asked for (getText and getBytes take any type).
  int32_t getInt(int16_t code) const;
  int32_t getInt(int16_t code, int32_t absent) const;
  int64_t getLong(int16_t code) const;
  int16_t getShort(int16_t code) const;
  bool getBool(int16_t code) const;
  std::string getText(int16_t code) const;
  std::string getBytes(int16_t code) const;
  WirePacket getPacket(int16_t code) const;
  std::vector<std::string> getTextArray(int16_t code) const;
  std::vector<int64_t> getLongArray(int16_t code) const;

  // Magic and fields: the UDP datagram form and the value of a nested packet.
  std::string body() const;
  // Marker, size (body length) and body: the TCP form.
  std::string framed() const;

  // Decodes a body (magic and fields) / a framed packet. Refuses short input,
  // a wrong magic, a wrong marker or size, and a field running past the end.
  static DecodeResult decodeBody(std::string_view bytes);
  static DecodeResult decodeFramed(std::string_view bytes);

  // The fields on one line, for test failure messages and the log.
  std::string describe() const;

  bool operator==(const WirePacket& other) const { return mFields == other.mFields; }
  bool operator!=(const WirePacket& other) const { return !(*this == other); }

private:
  const WireField& require(int16_t code) const;
  void appendBody(std::string& out) const;

  std::vector<WireField> mFields;
};

struct DecodeResult {
  bool ok = false;
  WirePacket packet;  // the fields decoded before an error, all of them on success
  std::string error;  // empty on success
};

// Big-endian byte helpers, for tests that write packets by hand.
std::string beInt16(int16_t value);
std::string beInt32(int32_t value);
std::string beInt64(int64_t value);
// The int32 at `offset`; the caller makes sure 4 bytes are there.
int32_t readBeInt32(std::string_view bytes, size_t offset);
// Hex dump "01 2c 75 98 ..." for test failure messages.
std::string hexBytes(std::string_view bytes);

// gtest prints these through the functions below.
void PrintTo(const WireField& field, std::ostream* out);
void PrintTo(const WirePacket& packet, std::ostream* out);

}  // namespace testcluster
