// The codec against hand-written bytes of the wire layout.
#include "testcluster/WirePacket.h"

#include <gtest/gtest.h>

#include "RawSocket.h"

namespace testcluster {
namespace {

struct FieldCase {
  const char* name;
  WireField field;
  const char* wire;  // code (2), type (1), length (3), value
};

// A field head is a signed 16-bit code, a type byte (01 int32, 07 int64, 0a int16, 08 boolean, 02
// text, 03 bytes) and a 24-bit length. Arrays and nested packets are bytes fields holding a whole
// body with its magic. Arrays put their count in field 0 and the items at codes 1 onward, so {"a",
// "bc"} is 4 + 10 + 7 + 8 = 29 = 0x1d bytes.
const FieldCase kFieldCases[] = {
    {"int32", intField(113, -2), "0071 01 000004 fffffffe"},
    {"int64", longField(114, 0x0102030405060708LL), "0072 07 000008 0102030405060708"},
    {"int16 under a negative code", shortField(-2, 7), "fffe 0a 000002 0007"},
    {"boolean", boolField(8, true), "0008 08 000001 01"},
    {"text", textField(4, "host"), "0004 02 000004 686f7374"},
    {"empty text", textField(104, ""), "0068 02 000000"},
    {"bytes", bytesField(118, std::string("\x00\xff", 2)), "0076 03 000002 00ff"},
    {"string array", textArrayField(126, {"a", "bc"}),
     "007e 03 00001d 4b535132  0000 01 000004 00000002  0001 02 000001 61  0002 02 000002 6263"},
    {"integer array", longArrayField(133, {5}),
     "0085 03 00001c 4b535132  0000 01 000004 00000001  0001 07 000008 0000000000000005"},
    {"nested packet", packetField(200, WirePacket{intField(1, 1)}), "00c8 03 00000e 4b535132 0001 01 000004 00000001"},
};

// Each case checks both directions: encoding the single field gives the bytes, and decoding the
// bytes gives back an equal packet.
TEST(TestClusterCodec, FieldsEncodeAndDecodeAsTheLayoutSays) {
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    const std::string body = hex("4b535132") + hex(c.wire);
    EXPECT_EQ(hexBytes(WirePacket{c.field}.body()), hexBytes(body));
    const DecodeResult decoded = WirePacket::decodeBody(body);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.packet, WirePacket{c.field});
  }
}

TEST(TestClusterCodec, LengthIsTwentyFourBitsAndFramingCountsTheBody) {
  // A value of 0x011170 bytes needs all three length bytes. substr(4, 6) skips the magic to read
  // the field head 0001 03 011170.
  const std::string value(0x011170, 'v');
  EXPECT_EQ(hexBytes(WirePacket{bytesField(1, value)}.body().substr(4, 6)), "00 01 03 01 11 70");

  // The size counts the body only: 4 for a bare magic and 14 (0x0e) with one int32 field, never
  // the 8 head bytes.
  EXPECT_EQ(hexBytes(WirePacket().framed()), "01 2c 75 98 00 00 00 04 4b 53 51 32");
  EXPECT_EQ(hexBytes(WirePacket{intField(3, 42)}.framed()),
            "01 2c 75 98 00 00 00 0e 4b 53 51 32 00 03 01 00 00 04 00 00 00 2a");
}

TEST(TestClusterCodec, ReadersCheckTypeAndLength) {
  // Field 8 is declared an integer but carries three bytes, so getInt refuses it just as it
  // refuses the int64 in field 2.
  const WirePacket p{intField(1, 7),
                     longField(2, -9),
                     shortField(3, -4),
                     boolField(4, false),
                     textField(5, "x"),
                     textArrayField(6, {"a", ""}),
                     longArrayField(7, {1, -1}),
                     rawField(8, kTypeInteger, "abc")};
  EXPECT_EQ(p.getInt(1), 7);
  EXPECT_EQ(p.getLong(2), -9);
  EXPECT_EQ(p.getShort(3), -4);
  EXPECT_FALSE(p.getBool(4));
  EXPECT_EQ(p.getText(5), "x");
  EXPECT_EQ(p.getTextArray(6), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(p.getLongArray(7), (std::vector<int64_t>{1, -1}));
  // The default is returned for a missing field; without a default, getInt(99) throws.
  EXPECT_EQ(p.getInt(99, -5), -5);
  EXPECT_THROW(p.getInt(99), std::runtime_error);
  EXPECT_THROW(p.getInt(2), std::runtime_error);  // an int64 is not an int32
  EXPECT_THROW(p.getInt(8), std::runtime_error);  // three bytes under the integer type
  // codes() lists the fields in the order they were given.
  EXPECT_EQ(p.codes(), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

struct DecodeCase {
  const char* name;
  bool framed;
  const char* wire;
  const char* error;  // empty: decodes
};

// Framed decoding needs the size field to equal exactly the bytes after the 8-byte head, so "size
// one too big" and "negative size" fail the same check. "cut field head" leaves 3 of the 6 head
// bytes, and "field past the end" claims 5 value bytes where only 1 remains.
const DecodeCase kDecodeCases[] = {
    {"empty framed packet", true, "012c7598 00000004 4b535132", ""},
    {"empty body", false, "4b535132", ""},
    {"nothing", false, "", "packet of 0 bytes has no room for the magic"},
    {"wrong magic", false, "4b535131", "wrong magic 4b 53 51 31"},
    {"cut field head", false, "4b535132 0001 01 00", "field head at offset 4 runs past the end"},
    {"field past the end", false, "4b535132 0001 02 000005 61", "field 1 of 5 bytes runs past the end"},
    {"end-of-file marker", true, "012b3997 00000004 4b535132", "end-of-file marker"},
    {"bad marker", true, "012c7599 00000004 4b535132", "invalid marker 19690905"},
    {"size one too big", true, "012c7598 00000005 4b535132", "size field 5 does not match the 4 bytes after the head"},
    {"negative size", true, "012c7598 ffffffff 4b535132", "size field -1 does not match the 4 bytes after the head"},
    {"no head", true, "012c75", "packet of 3 bytes has no room for marker and size"},
};

// An empty expected error means the bytes must decode.
TEST(TestClusterCodec, DecodingRefusesWhatIsNotAPacket) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = hex(c.wire);
    const DecodeResult r = c.framed ? WirePacket::decodeFramed(bytes) : WirePacket::decodeBody(bytes);
    EXPECT_EQ(r.ok, std::string(c.error).empty());
    EXPECT_EQ(r.error, c.error);
  }
}

}  // namespace
}  // namespace testcluster
