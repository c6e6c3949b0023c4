/*
 * Builds, inspects and encodes packets made of typed fields. A body is the magic followed by each
 * field in order, written as a 2-byte code, a 1-byte type, a 3-byte length and the value bytes. A
 * framed packet puts a 4-byte marker and a 4-byte body size in front of that. Fields keep their
 * insertion order and may repeat a code. Lookups see the first field with a given code, and the
 * typed getters throw runtime_error naming that code. Arrays and nested packets travel as
 * byte-array fields that hold another packet's body.
 */
#include "testcluster/WirePacket.h"

#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace testcluster {

namespace {

// The table is indexed by the type byte itself, so its order follows the type constants; any byte
// above kTypeShort reads as "unknown".
const char* typeName(uint8_t type) {
  static const char* const kNames[] = {"invalid", "integer", "string",  "bytearray",   "stringarray", "stringmatrix",
                                       "packet",  "long",    "boolean", "packetarray", "short"};
  return type <= kTypeShort ? kNames[type] : "unknown";
}

// Reads the most significant byte first, so bytes 01 02 with width 2 give 0x0102 = 258; the caller
// must make sure offset + width stays within bytes.
uint64_t readBigEndian(std::string_view bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  }
  return value;
}

// Fills from the last byte backwards and drops any bits above width bytes, so 258 with width 3
// gives 00 01 02.
std::string bigEndian(uint64_t value, size_t width) {
  std::string out(width, '\0');
  for (size_t i = 0; i < width; ++i) {
    out[width - 1 - i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

std::runtime_error fieldError(int16_t code, const std::string& what) {
  return std::runtime_error("field " + std::to_string(code) + ": " + what);
}

}  // namespace

// Casting to unsigned keeps the two's-complement bits, so beInt16(-1) gives ff ff.
std::string beInt16(int16_t value) { return bigEndian(static_cast<uint16_t>(value), 2); }
std::string beInt32(int32_t value) { return bigEndian(static_cast<uint32_t>(value), 4); }
std::string beInt64(int64_t value) { return bigEndian(static_cast<uint64_t>(value), 8); }
int32_t readBeInt32(std::string_view bytes, size_t offset) {
  return static_cast<int32_t>(readBigEndian(bytes, offset, 4));
}

std::string hexBytes(std::string_view bytes) {
  std::string out;
  char pair[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Each byte becomes two lowercase hex digits with spaces between them, so "ab" gives "61 62";
    // pair holds the two digits plus the terminator.
    std::snprintf(pair, sizeof pair, "%02x", static_cast<uint8_t>(bytes[i]));
    if (i > 0) out += ' ';
    out += pair;
  }
  return out;
}

// ---- fields ----

bool WireField::operator==(const WireField& other) const {
  return code == other.code && type == other.type && value == other.value;
}

std::string WireField::describe() const {
  // A number is decoded only when the value length fits its type. A wrong length, and every type
  // without its own branch, shows just the byte count in brackets.
  std::string out = std::to_string(code) + ":" + typeName(type);
  const std::string_view v(value);
  if (type == kTypeInteger && v.size() == 4) {
    out += "=" + std::to_string(static_cast<int32_t>(readBigEndian(v, 0, 4)));
  } else if (type == kTypeLong && v.size() == 8) {
    out += "=" + std::to_string(static_cast<int64_t>(readBigEndian(v, 0, 8)));
  } else if (type == kTypeShort && v.size() == 2) {
    out += "=" + std::to_string(static_cast<int16_t>(readBigEndian(v, 0, 2)));
  } else if (type == kTypeBoolean && v.size() == 1) {
    out += "=" + std::to_string(static_cast<uint8_t>(v[0]));
  } else if (type == kTypeString) {
    out += "=\"" + value + "\"";
  } else if (type == kTypeByteArray) {
    // A byte array that decodes as a packet body is also shown nested in braces, so a plain byte
    // array that happens to start with the magic shows that way too.
    const DecodeResult nested = WirePacket::decodeBody(v);
    out += "[" + std::to_string(v.size()) + "]";
    if (nested.ok) out += "{" + nested.packet.describe() + "}";
  } else {
    out += "[" + std::to_string(v.size()) + "]";
  }
  return out;
}

WireField rawField(int16_t code, uint8_t type, std::string_view value) {
  return WireField{code, type, std::string(value)};
}
WireField intField(int16_t code, int32_t value) { return rawField(code, kTypeInteger, beInt32(value)); }
WireField longField(int16_t code, int64_t value) { return rawField(code, kTypeLong, beInt64(value)); }
WireField shortField(int16_t code, int16_t value) { return rawField(code, kTypeShort, beInt16(value)); }
WireField boolField(int16_t code, bool value) {
  return rawField(code, kTypeBoolean, std::string(1, value ? '\1' : '\0'));
}
WireField textField(int16_t code, std::string_view text) { return rawField(code, kTypeString, text); }
WireField bytesField(int16_t code, std::string_view bytes) { return rawField(code, kTypeByteArray, bytes); }
// Stores the inner packet's unframed body, magic included, as a byte array that getPacket can
// decode.
WireField packetField(int16_t code, const WirePacket& inner) { return rawField(code, kTypeByteArray, inner.body()); }

WireField textArrayField(int16_t code, const std::vector<std::string>& texts) {
  // The element count goes at code 0 and the elements at codes 1 to n, so {"a","b"} becomes 0=2,
  // 1="a", 2="b".
  WirePacket inner{intField(0, static_cast<int32_t>(texts.size()))};
  for (size_t i = 0; i < texts.size(); ++i) inner.add(textField(static_cast<int16_t>(i + 1), texts[i]));
  return packetField(code, inner);
}

WireField longArrayField(int16_t code, const std::vector<int64_t>& values) {
  WirePacket inner{intField(0, static_cast<int32_t>(values.size()))};
  for (size_t i = 0; i < values.size(); ++i) inner.add(longField(static_cast<int16_t>(i + 1), values[i]));
  return packetField(code, inner);
}

// ---- packet ----

WirePacket::WirePacket(std::initializer_list<WireField> fields) : mFields(fields) {}
WirePacket::WirePacket(std::vector<WireField> fields) : mFields(std::move(fields)) {}

WirePacket& WirePacket::add(WireField field) {
  // Appends even when the code is already present; find and the getters will still return the
  // earlier field.
  mFields.push_back(std::move(field));
  return *this;
}

WirePacket& WirePacket::set(WireField field) {
  // Removes every field with this code and then appends, so the new field moves to the end of the
  // order.
  remove(field.code);
  return add(std::move(field));
}

WirePacket& WirePacket::remove(int16_t code) {
  // Rebuilds the list, keeping the other fields in their original order.
  std::vector<WireField> kept;
  for (WireField& f : mFields) {
    if (f.code != code) kept.push_back(std::move(f));
  }
  mFields = std::move(kept);
  return *this;
}

std::vector<int16_t> WirePacket::codes() const {
  std::vector<int16_t> out;
  for (const WireField& f : mFields) out.push_back(f.code);
  return out;
}

bool WirePacket::has(int16_t code) const { return find(code) != nullptr; }

const WireField* WirePacket::find(int16_t code) const {
  for (const WireField& f : mFields) {
    // Returns the first match; the pointer stays valid only until mFields changes.
    if (f.code == code) return &f;
  }
  return nullptr;
}

const WireField& WirePacket::require(int16_t code) const {
  const WireField* f = find(code);
  // The error includes the whole packet's description to help find the missing field.
  if (f == nullptr) throw fieldError(code, "missing in " + describe());
  return *f;
}

namespace {

const WireField& checkShape(const WireField& f, uint8_t type, size_t length) {
  // Both the type byte and the exact value length must match, otherwise the error shows the field
  // as found.
  if (f.type != type || f.value.size() != length) {
    throw fieldError(f.code, std::string("expected ") + typeName(type) + " of " + std::to_string(length) +
                                 " bytes, found " + f.describe());
  }
  return f;
}

}  // namespace

int32_t WirePacket::getInt(int16_t code) const {
  return static_cast<int32_t>(readBigEndian(checkShape(require(code), kTypeInteger, 4).value, 0, 4));
}

// Only absence falls back to the default; a field that is present but has the wrong shape still
// throws.
int32_t WirePacket::getInt(int16_t code, int32_t absent) const { return has(code) ? getInt(code) : absent; }

int64_t WirePacket::getLong(int16_t code) const {
  return static_cast<int64_t>(readBigEndian(checkShape(require(code), kTypeLong, 8).value, 0, 8));
}

int16_t WirePacket::getShort(int16_t code) const {
  return static_cast<int16_t>(readBigEndian(checkShape(require(code), kTypeShort, 2).value, 0, 2));
}

bool WirePacket::getBool(int16_t code) const {
  const WireField& f = checkShape(require(code), kTypeBoolean, 1);
  // Any byte other than 0 or 1 is refused rather than read as true.
  if (f.value[0] != 0 && f.value[0] != 1) throw fieldError(code, "boolean neither 0 nor 1");
  return f.value[0] == 1;
}

// Neither getter checks the type byte; both return the raw value of whatever field has the code.
std::string WirePacket::getText(int16_t code) const { return require(code).value; }
std::string WirePacket::getBytes(int16_t code) const { return require(code).value; }

WirePacket WirePacket::getPacket(int16_t code) const {
  DecodeResult nested = decodeBody(require(code).value);
  // The decode error text is passed on so a malformed nested body can be traced.
  if (!nested.ok) throw fieldError(code, "not a nested packet: " + nested.error);
  return nested.packet;
}

std::vector<std::string> WirePacket::getTextArray(int16_t code) const {
  const WirePacket inner = getPacket(code);
  // A zero or negative count gives an empty list; a missing element or one that is not a string
  // throws.
  const int32_t count = inner.getInt(0);
  std::vector<std::string> out;
  for (int32_t i = 1; i <= count; ++i) {
    const WireField& item = inner.require(static_cast<int16_t>(i));
    if (item.type != kTypeString) throw fieldError(code, "element " + item.describe() + " is not a string");
    out.push_back(item.value);
  }
  return out;
}

std::vector<int64_t> WirePacket::getLongArray(int16_t code) const {
  const WirePacket inner = getPacket(code);
  const int32_t count = inner.getInt(0);
  std::vector<int64_t> out;
  // Each element goes through getLong, so every element must be an 8-byte long.
  for (int32_t i = 1; i <= count; ++i) out.push_back(inner.getLong(static_cast<int16_t>(i)));
  return out;
}

void WirePacket::appendBody(std::string& out) const {
  size_t size = kMagicSize;
  for (const WireField& f : mFields) {
    // The first pass checks every length and sums the size before anything is written, so on error
    // out is left unchanged and a single reserve covers the whole body.
    if (f.value.size() > kMaxFieldLength) throw fieldError(f.code, "value too long for a field");
    size += kFieldHeadSize + f.value.size();
  }
  out.reserve(out.size() + size);
  out.append(kMagic, kMagicSize);
  for (const WireField& f : mFields) {
    out += beInt16(f.code);
    out += static_cast<char>(f.type);
    // The length takes three bytes, which is why kMaxFieldLength bounds each value.
    out += bigEndian(f.value.size(), 3);
    out += f.value;
  }
}

std::string WirePacket::body() const {
  std::string out;
  appendBody(out);
  return out;
}

std::string WirePacket::framed() const {
  // The size is written once the body is in place behind it.
  std::string out = beInt32(kPacketMarker) + beInt32(0);
  appendBody(out);
  out.replace(4, 4, beInt32(static_cast<int32_t>(out.size() - kFrameHeadSize)));
  return out;
}

DecodeResult WirePacket::decodeBody(std::string_view bytes) {
  DecodeResult result;
  if (bytes.size() < kMagicSize) {
    result.error = "packet of " + std::to_string(bytes.size()) + " bytes has no room for the magic";
    return result;
  }
  if (bytes.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize)) {
    result.error = "wrong magic " + hexBytes(bytes.substr(0, kMagicSize));
    return result;
  }
  // The offset never passes bytes.size(), so the unsigned subtractions in this loop cannot wrap.
  size_t offset = kMagicSize;
  // A body that ends right after the magic decodes as a packet with no fields; after an error, ok
  // stays false even though packet may already hold the earlier fields.
  while (offset < bytes.size()) {
    if (bytes.size() - offset < kFieldHeadSize) {
      result.error = "field head at offset " + std::to_string(offset) + " runs past the end";
      return result;
    }
    WireField f;
    f.code = static_cast<int16_t>(readBigEndian(bytes, offset, 2));
    f.type = static_cast<uint8_t>(bytes[offset + 2]);
    // The 3-byte length allows values of up to 16777215 bytes.
    const size_t length = readBigEndian(bytes, offset + 3, 3);
    offset += kFieldHeadSize;
    if (bytes.size() - offset < length) {
      result.error = "field " + std::to_string(f.code) + " of " + std::to_string(length) + " bytes runs past the end";
      return result;
    }
    f.value = std::string(bytes.substr(offset, length));
    offset += length;
    result.packet.add(std::move(f));
  }
  result.ok = true;
  return result;
}

DecodeResult WirePacket::decodeFramed(std::string_view bytes) {
  DecodeResult result;
  if (bytes.size() < kFrameHeadSize) {
    result.error = "packet of " + std::to_string(bytes.size()) + " bytes has no room for marker and size";
    return result;
  }
  const int32_t marker = readBeInt32(bytes, 0);
  // The end-of-file marker gets its own message, separate from an unknown marker.
  if (marker == kEofMarker) {
    result.error = "end-of-file marker";
    return result;
  }
  if (marker != kPacketMarker) {
    result.error = "invalid marker " + std::to_string(marker);
    return result;
  }
  const int32_t size = readBeInt32(bytes, 4);
  // The size must match the bytes after the head exactly, so trailing bytes and short reads are
  // both refused; a negative size is caught before the cast.
  if (size < 0 || static_cast<size_t>(size) != bytes.size() - kFrameHeadSize) {
    result.error = "size field " + std::to_string(size) + " does not match the " +
                   std::to_string(bytes.size() - kFrameHeadSize) + " bytes after the head";
    return result;
  }
  return decodeBody(bytes.substr(kFrameHeadSize));
}

std::string WirePacket::describe() const {
  std::string out;
  for (const WireField& f : mFields) {
    if (!out.empty()) out += ", ";
    out += f.describe();
  }
  return out;
}

// googletest finds these PrintTo overloads by name and uses them to print fields and packets in
// failed assertions.
void PrintTo(const WireField& field, std::ostream* out) { *out << field.describe(); }
void PrintTo(const WirePacket& packet, std::ostream* out) { *out << "{" << packet.describe() << "}"; }

}  // namespace testcluster
