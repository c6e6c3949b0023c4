/*
 * Tests KQSmartPacket's binary form by comparing toBytes output with hex written by hand. A packet
 * starts with a 12-byte head: a 4-byte marker, a 4-byte big-endian length of everything after
 * those 8 bytes, and 4 magic bytes. Fields follow, each with a 2-byte code, a 1-byte type, a
 * 3-byte length and the value. Other tests load hand-built bytes with fromBytes and check the
 * typed readers, the text rendering and the refused stores. They also check that lengths and
 * counts from received bytes raise KQPacketDataException when they lie. Helpers convert between
 * hex text and bytes, and capture exception messages and traces.
 */
#include "KQSmartPacket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArrayTemplate.h"
#include "ClusterClientSupport.h"
#include "KQException.h"
#include "KQHashMap.h"
#include "KQStringBuffer.h"
#include "kqos.h"

namespace {

using clusterclient::messageOf;
using clusterclient::traceOf;
using Bytes = std::vector<unsigned char>;

// "01 2C 75 98" -> bytes.
Bytes hex(const std::string& text) {
  // Reads each pair of hex digits as one byte and skips every space, so the expected strings may
  // group fields with any number of spaces.
  Bytes bytes;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

std::string packetHexOf(const Bytes& bytes) {
  std::string text;
  char byte[4];
  for (unsigned char b : bytes) {
    // Writes each byte as two uppercase digits with single spaces between them.
    // packetHexOf(hex(x)) therefore normalises the extra spacing of an expected string before it
    // is compared with wire().
    std::snprintf(byte, sizeof(byte), "%s%02X", text.empty() ? "" : " ", b);
    text += byte;
  }
  return text;
}

std::string wire(KQSmartPacket& packet) {
  void* data = nullptr;
  // The bytes toBytes reports are copied into a Bytes right away; the pointer is not freed here.
  int length = -1;
  packet.toBytes(&data, &length);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  return packetHexOf(Bytes(bytes, bytes + length));
}

void load(KQSmartPacket& packet, const std::string& hexBytes) {
  Bytes bytes = hex(hexBytes);
  packet.fromBytes(bytes.data(), static_cast<int>(bytes.size()));
}

// Runs action, expects it to throw E, returns the exception's message.
template <class E>
std::string failureOf(const std::function<void()>& action, std::string* trace = nullptr) {
  try {
    action();
  } catch (const E& e) {
    if (trace != nullptr) {
      *trace = traceOf(e);
    }
    return messageOf(e);
  } catch (const KQException& e) {
    ADD_FAILURE() << "other exception, code " << e.getErrorCode() << ": " << messageOf(e);
    return "<other>";
  }
  ADD_FAILURE() << "no exception";
  return "<none>";
}

std::string rendered(KQSmartPacket& packet) {
  // toString returns memory that the caller releases with kq_free.
  char* text = packet.toString();
  std::string result = text;
  kq_free(text);
  return result;
}

// The head alone: marker, length 4 (the magic only), magic.
const char kEmptyPacket[] = "01 2C 75 98 00 00 00 04 4B 53 51 32";

}  // namespace

// ---- Wire layout, bytes written by hand -----------------------------------------

TEST(KQSmartPacketTest, EmptyPacketIsTwelveBytes) {
  KQSmartPacket fresh;
  EXPECT_TRUE(fresh.IsEmpty());
  EXPECT_FALSE(fresh.GetExists(1));
  EXPECT_EQ(kEmptyPacket, wire(fresh));

  // deleteAllFields, a copy of a never-filled packet and resetMemory must each give the same 12
  // bytes as a fresh packet.
  KQSmartPacket emptied;
  emptied.store(1, 5);
  EXPECT_FALSE(emptied.IsEmpty());
  emptied.deleteAllFields();
  EXPECT_TRUE(emptied.IsEmpty());
  EXPECT_EQ(kEmptyPacket, wire(emptied));

  KQSmartPacket never;
  KQSmartPacket copy(never);
  EXPECT_EQ(kEmptyPacket, wire(copy));

  KQSmartPacket reset;
  reset.store(1, "text");
  reset.resetMemory();
  EXPECT_EQ(kEmptyPacket, wire(reset));
}

struct LayoutCase {
  const char* name;
  std::function<void(KQSmartPacket&)> build;
  const char* bytes;
};

TEST(KQSmartPacketTest, FieldLayoutPerType) {
  // Every expected string is the head, then the fields in storing order. The head length counts
  // the magic plus the fields: one int32 field gives 4 + 2 + 1 + 3 + 4 = 14 = 0x0E. Codes, lengths
  // and numbers are big-endian, so code -2 is written as FF FE. The types seen here are 01 int32,
  // 07 int64, 08 boolean, 02 text, and 03 for both byte arrays and nested values.
  const LayoutCase cases[] = {
      {"int32", [](KQSmartPacket& p) { p.store(7, 0x01020304); },
       "01 2C 75 98 00 00 00 0E 4B 53 51 32  00 07 01 00 00 04 01 02 03 04"},
      {"negative int32, negative code", [](KQSmartPacket& p) { p.store(-2, -1); },
       "01 2C 75 98 00 00 00 0E 4B 53 51 32  FF FE 01 00 00 04 FF FF FF FF"},
      {"unsigned char widened", [](KQSmartPacket& p) { p.store(7, static_cast<unsigned char>(200)); },
       "01 2C 75 98 00 00 00 0E 4B 53 51 32  00 07 01 00 00 04 00 00 00 C8"},
      {"bool true", [](KQSmartPacket& p) { p.store(7, 5, 1); },
       "01 2C 75 98 00 00 00 0B 4B 53 51 32  00 07 08 00 00 01 01"},
      {"bool false", [](KQSmartPacket& p) { p.store(7, 0, 1); },
       "01 2C 75 98 00 00 00 0B 4B 53 51 32  00 07 08 00 00 01 00"},
      {"asBool 0 is int32", [](KQSmartPacket& p) { p.store(7, 5, 0); },
       "01 2C 75 98 00 00 00 0E 4B 53 51 32  00 07 01 00 00 04 00 00 00 05"},
      {"int64", [](KQSmartPacket& p) { p.store(7, static_cast<KQLong>(0x0102030405060708LL)); },
       "01 2C 75 98 00 00 00 12 4B 53 51 32  00 07 07 00 00 08 01 02 03 04 05 06 07 08"},
      {"negative int64", [](KQSmartPacket& p) { p.store(7, static_cast<KQLong>(-2)); },
       "01 2C 75 98 00 00 00 12 4B 53 51 32  00 07 07 00 00 08 FF FF FF FF FF FF FF FE"},
      {"text", [](KQSmartPacket& p) { p.store(0x1234, "abc"); },
       "01 2C 75 98 00 00 00 0D 4B 53 51 32  12 34 02 00 00 03 61 62 63"},
      {"empty text", [](KQSmartPacket& p) { p.store(7, ""); },
       "01 2C 75 98 00 00 00 0A 4B 53 51 32  00 07 02 00 00 00"},
      {"string buffer",
       [](KQSmartPacket& p) {
         KQStringBuffer text("hi");
         p.store(7, &text);
       },
       "01 2C 75 98 00 00 00 0C 4B 53 51 32  00 07 02 00 00 02 68 69"},
      {"byte array",
       [](KQSmartPacket& p) {
         const unsigned char data[] = {0x00, 0xFF, 0x10};
         p.store(7, data, 3);
       },
       "01 2C 75 98 00 00 00 0D 4B 53 51 32  00 07 03 00 00 03 00 FF 10"},
      {"nested packet",
       [](KQSmartPacket& p) {
         // A nested packet is stored as its magic and fields without the 8 bytes of marker and
         // length. One int32 field therefore nests as 4 + 10 = 14 bytes, and a never-filled packet
         // nests as the 4 magic bytes.
         KQSmartPacket inner;
         inner.store(1, 2);
         p.store(9, inner);
       },
       "01 2C 75 98 00 00 00 18 4B 53 51 32  00 09 03 00 00 0E"
       "  4B 53 51 32 00 01 01 00 00 04 00 00 00 02"},
      {"nested packet never filled",
       [](KQSmartPacket& p) {
         KQSmartPacket inner;
         p.store(9, inner);
       },
       "01 2C 75 98 00 00 00 0E 4B 53 51 32  00 09 03 00 00 04 4B 53 51 32"},
      {"array of C strings",
       [](KQSmartPacket& p) {
         // A string array becomes a nested packet: field 0 holds the int32 count and fields 1..n
         // hold the strings. Here that is 4 + 10 + 7 + 8 = 0x1D bytes nested, and 4 + 6 + 0x1D =
         // 0x27 in the head.
         ArrayTemplate<char> strings(0);
         char a[] = "a";
         char bc[] = "bc";
         strings.push_back(a);
         strings.push_back(bc);
         p.store(5, &strings);
       },
       "01 2C 75 98 00 00 00 27 4B 53 51 32  00 05 03 00 00 1D"
       "  4B 53 51 32  00 00 01 00 00 04 00 00 00 02  00 01 02 00 00 01 61  00 02 02 00 00 02 62 63"},
      {"empty array of C strings stores nothing",
       [](KQSmartPacket& p) {
         // An empty array stores no field at all, so the packet stays the bare head.
         ArrayTemplate<char> strings(0);
         p.store(5, &strings);
       },
       kEmptyPacket},
      {"separated text keeps empty pieces",
       [](KQSmartPacket& p) {
         // Splitting "a,,b" on ',' keeps the empty middle piece as a zero-length text, giving a
         // count of 3.
         KQStringBuffer text("a,,b");
         p.store(5, &text, ',');
       },
       "01 2C 75 98 00 00 00 2C 4B 53 51 32  00 05 03 00 00 22"
       "  4B 53 51 32  00 00 01 00 00 04 00 00 00 03  00 01 02 00 00 01 61  00 02 02 00 00 00"
       "  00 03 02 00 00 01 62"},
      {"separated empty text is one empty piece",
       [](KQSmartPacket& p) {
         // Empty text splits into one empty piece with count 1, not into zero pieces.
         KQStringBuffer text("");
         p.store(5, &text, ',');
       },
       "01 2C 75 98 00 00 00 1E 4B 53 51 32  00 05 03 00 00 14"
       "  4B 53 51 32  00 00 01 00 00 04 00 00 00 01  00 01 02 00 00 00"},
      {"map",
       [](KQSmartPacket& p) {
         // A map takes two codes: the first holds the names and the second the values, each as a
         // nested string array.
         KQHashMap map;
         map.put("k", "v1");
         p.store(10, 11, &map);
       },
       "01 2C 75 98 00 00 00 3B 4B 53 51 32"
       "  00 0A 03 00 00 15  4B 53 51 32  00 00 01 00 00 04 00 00 00 01  00 01 02 00 00 01 6B"
       "  00 0B 03 00 00 16  4B 53 51 32  00 00 01 00 00 04 00 00 00 01  00 01 02 00 00 02 76 31"},
      {"empty map",
       [](KQSmartPacket& p) {
         KQHashMap map;
         p.store(10, 11, &map);
       },
       "01 2C 75 98 00 00 00 2C 4B 53 51 32"
       "  00 0A 03 00 00 0E  4B 53 51 32  00 00 01 00 00 04 00 00 00 00"
       "  00 0B 03 00 00 0E  4B 53 51 32  00 00 01 00 00 04 00 00 00 00"},
      {"fields in stored order",
       [](KQSmartPacket& p) {
         p.store(2, "x");
         // store(code, 3, 1) makes a boolean with byte 01, as any nonzero value does. Fields keep
         // the order they were stored in, not code order.
         p.store(1, 3, 1);
       },
       "01 2C 75 98 00 00 00 12 4B 53 51 32  00 02 02 00 00 01 78  00 01 08 00 00 01 01"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    KQSmartPacket packet;
    c.build(packet);
    EXPECT_EQ(packetHexOf(hex(c.bytes)), wire(packet));
  }
}

TEST(KQSmartPacketTest, LargeValueUsesAllThreeLengthBytes) {
  KQSmartPacket packet;
  // 0x010203 bytes need all three length bytes. The head length is 4 + 6 + 0x010203 = 0x01020D,
  // and the field head reads 00 01 03 01 02 03 with the first data byte AB after it.
  const Bytes data(0x010203, 0xAB);
  packet.store(1, data.data(), static_cast<int>(data.size()));
  void* bytes = nullptr;
  int length = 0;
  packet.toBytes(&bytes, &length);
  ASSERT_EQ(12 + 6 + 0x010203, length);
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  EXPECT_EQ("00 01 02 0D", packetHexOf(Bytes(p + 4, p + 8)));
  EXPECT_EQ("00 01 03 01 02 03 AB", packetHexOf(Bytes(p + 12, p + 19)));
}

// ---- Reading values -----------------------------------------------------------

namespace {

// Looks at the head of a packet as it stands, without toBytes rewriting it.
class RawView : public KQSmartPacket {
public:
  // Reads the length field at offset 4 straight from mBuffer, so it shows what is stored there
  // before toBytes writes the head.
  int lengthField() const { return getInt32(mBuffer + 4); }
};

}  // namespace

TEST(KQSmartPacketTest, IntegerReadersAcrossTypes) {
  KQSmartPacket packet;
  load(packet,
       "01 2C 75 98 00 00 00 35 4B 53 51 32"
       "  00 01 01 00 00 04 FF FF FF FE"              // int32 -2
       "  00 02 07 00 00 08 00 00 00 01 00 00 00 02"  // int64 2^32 + 2
       "  00 03 08 00 00 01 03"                       // boolean byte 3
       "  00 04 0A 00 00 02 FF FE"                    // short -2
       "  00 05 01 00 00 04 00 00 00 02");            // int32 2
  // GetInt and GetLong accept int32, int64, boolean and short values. The int64 2^32 + 2 reads as
  // 2 through GetInt, and the boolean byte 3 reads as 1.
  EXPECT_EQ(-2, packet.GetInt(1));
  EXPECT_EQ(-2, packet.GetLong(1));
  EXPECT_EQ(2, packet.GetInt(2));
  EXPECT_EQ(0x100000002LL, packet.GetLong(2));
  EXPECT_EQ(1, packet.GetInt(3));
  EXPECT_EQ(1, packet.GetLong(3));
  EXPECT_EQ(1, packet.GetBool(3));
  EXPECT_EQ(-2, packet.GetInt(4));
  EXPECT_EQ(-2, packet.GetLong(4));
  // Without a second argument GetBool judges an int32 by its lowest bit. With one, the argument is
  // the default for a missing code and the value is judged by its first byte.
  EXPECT_EQ(0, packet.GetBool(5));     // 2 has a clear lowest bit
  EXPECT_EQ(0, packet.GetBool(5, 1));  // first value byte 00
  EXPECT_EQ(1, packet.GetBool(4, 0));  // first value byte FF

  // Defaults apply only to a missing code; a present field ignores them.
  EXPECT_EQ(41, packet.GetInt(99, 41));
  EXPECT_EQ(-7, packet.GetLong(99, -7));
  EXPECT_EQ(1, packet.GetBool(99, 1));
  EXPECT_EQ(-2, packet.GetInt(1, 41));
  EXPECT_EQ(-2, packet.GetLong(1, 41));

  KQSmartPacket stored;
  // store(1, 1, 1) makes a boolean field, which GetInt also reads.
  stored.store(1, 1, 1);
  EXPECT_EQ(1, stored.GetInt(1));
  EXPECT_EQ(1, stored.GetBool(1));
}

TEST(KQSmartPacketTest, WrongTypeOrLengthForAReaderIsAnInternalError) {
  KQSmartPacket packet;
  load(packet,
       "01 2C 75 98 00 00 00 1D 4B 53 51 32"
       "  00 01 02 00 00 02 61 62"     // text
       "  00 02 01 00 00 03 00 00 01"  // int32 with 3 bytes
       "  00 03 08 00 00 02 00 01");   // boolean with 2 bytes
  // Text, an int32 with 3 bytes and a boolean with 2 bytes are each refused by all three integer
  // readers with KQSDKInternalException.
  for (short code : {1, 2, 3}) {
    SCOPED_TRACE(code);
    failureOf<KQSDKInternalException>([&] { packet.GetInt(code); });
    failureOf<KQSDKInternalException>([&] { packet.GetLong(code); });
    failureOf<KQSDKInternalException>([&] { packet.GetBool(code); });
  }
  char buffer[8];
  int size = sizeof(buffer);
  failureOf<KQSDKInternalException>([&] { packet.GetString(2, buffer, &size); });
  packet.GetString(1, buffer, &size);
  EXPECT_STREQ("ab", buffer);
}

TEST(KQSmartPacketTest, TextReaders) {
  KQSmartPacket packet;
  packet.store(1, "abcdef");
  const unsigned char data[] = {'x', 0, 'y'};
  packet.store(2, data, 3);
  packet.store(3, 5);

  char buffer[16];
  // size is in and out. On the way in it is the buffer's capacity including the terminator; on the
  // way out it is the capacity needed, 7 for "abcdef". A capacity of 4 cuts the text to 3
  // characters and 1 to none, while 0 throws.
  int size = 4;
  packet.GetString(1, buffer, &size);
  EXPECT_STREQ("abc", buffer);
  EXPECT_EQ(7, size);
  size = 7;
  packet.GetString(1, buffer, &size);
  EXPECT_STREQ("abcdef", buffer);
  size = 1;
  packet.GetString(1, buffer, &size);
  EXPECT_STREQ("", buffer);
  EXPECT_EQ(7, size);
  size = 0;
  failureOf<KQParameterException>([&] { packet.GetString(1, buffer, &size); });

  // The wide overload follows the same size rules, counted in wchar_t.
  wchar_t wide[4];
  size = 4;
  packet.GetString(1, wide, &size);
  EXPECT_STREQ(L"abc", wide);
  EXPECT_EQ(7, size);

  // For an int32 field this overload leaves the buffer's "keep" in place without throwing; for
  // text it replaces it.
  KQStringBuffer out("keep");
  packet.GetString(3, out);
  EXPECT_STREQ("keep", out.toStringConst());
  packet.GetString(1, out);
  EXPECT_STREQ("abcdef", out.toStringConst());

  // The unsigned char overload returns a copy that the caller frees with kq_free. The byte array
  // 'x', 0, 'y' reads as "x" when taken as a C string.
  char* block = packet.GetString(2, static_cast<unsigned char>(0));
  EXPECT_STREQ("x", block);
  kq_free(block);
  block = packet.GetString(1, static_cast<unsigned char>(0));
  EXPECT_STREQ("abcdef", block);
  kq_free(block);

  // GetString(code) returns a new KQStringBuffer that the caller deletes.
  KQStringBuffer* text = packet.GetString(1);
  EXPECT_STREQ("abcdef", text->toStringConst());
  delete text;

  int length = 0;
  // GetStringLen returns the length and also writes it to length. GetData gives the raw value
  // bytes, so the zero byte at index 1 does not hide 'y' at index 2.
  EXPECT_EQ(6, packet.GetStringLen(1, &length));
  EXPECT_EQ(6, length);
  EXPECT_EQ(3, packet.GetDataLen(2));
  EXPECT_EQ('y', packet.GetData(2)[2]);
  EXPECT_EQ(KQSmartPacket::kTypeByteArray, packet.GetFieldType(2));
  // A missing code gives kTypeInvalid instead of throwing.
  EXPECT_EQ(KQSmartPacket::kTypeInvalid, packet.GetFieldType(99));
}

TEST(KQSmartPacketTest, NestedPackets) {
  KQSmartPacket innermost;
  innermost.store(1, static_cast<KQLong>(-5));
  KQSmartPacket inner;
  inner.store(1, "in");
  inner.store(2, innermost);
  KQSmartPacket outer;
  outer.store(1, 5);
  outer.store(2, inner);

  RawView got;
  // The return is the full size of the copy: 12 head bytes, 8 for the "in" field, and 6 + 4 + 6 +
  // 8 for the field that holds innermost's magic and int64 field, 44 in all.
  const int used = outer.GetSmartPacket(2, got);
  EXPECT_EQ(12 + 8 + 6 + 4 + 6 + 8, used);
  // Right after GetSmartPacket the copy's length field is still 0. wire() runs toBytes, which
  // fills it with used - 8, so the order of these checks matters.
  EXPECT_EQ(0, got.lengthField());
  EXPECT_EQ(wire(inner), wire(got));
  EXPECT_EQ(used - 8, got.lengthField());
  EXPECT_STREQ("in", std::unique_ptr<KQStringBuffer>(got.GetString(1))->toStringConst());
  KQSmartPacket deepest;
  got.GetSmartPacket(2, deepest);
  EXPECT_EQ(-5, deepest.GetLong(1));

  // A packet can take its own nested value, and be stored inside itself.
  outer.GetSmartPacket(2, outer);
  EXPECT_EQ(wire(inner), wire(outer));
  KQSmartPacket self;
  self.store(1, 5);
  // Storing a packet into itself nests its contents as they were before this store, so the nested
  // value holds field 1 only.
  self.store(2, self);
  EXPECT_EQ(packetHexOf(hex("01 2C 75 98 00 00 00 22 4B 53 51 32  00 01 01 00 00 04 00 00 00 05"
                            "  00 02 03 00 00 0E 4B 53 51 32 00 01 01 00 00 04 00 00 00 05")),
            wire(self));

  // A nested packet never filled reads back as an empty packet.
  KQSmartPacket unfilled;
  KQSmartPacket holder;
  holder.store(3, unfilled);
  KQSmartPacket back;
  // The nested value is only the 4 magic bytes, yet the return is 12, the size of a bare head.
  EXPECT_EQ(12, holder.GetSmartPacket(3, back));
  EXPECT_TRUE(back.IsEmpty());
  EXPECT_EQ(kEmptyPacket, wire(back));
}

TEST(KQSmartPacketTest, StringAndIntegerArrays) {
  KQSmartPacket packet;
  KQStringBuffer pieces("a,,b");
  packet.store(1, &pieces, ',');
  int count = -1;
  // This overload returns a new[] array of count buffers, freed with delete[].
  KQBasicStringBuffer* strings = packet.GetStrArray(1, count);
  ASSERT_EQ(3, count);
  EXPECT_STREQ("a", strings[0].toStringConst());
  EXPECT_STREQ("", strings[1].toStringConst());
  EXPECT_STREQ("b", strings[2].toStringConst());
  delete[] strings;

  // With the extra 0 the result is an ArrayTemplate of C strings, freed with
  // deleteStrArrayTemplate, which also accepts null.
  ArrayTemplate<char>* list = packet.GetStrArray(1, count, 0);
  ASSERT_EQ(3, count);
  ASSERT_EQ(3, list->size());
  EXPECT_STREQ("a", (*list)[0]);
  EXPECT_STREQ("", (*list)[1]);
  EXPECT_STREQ("b", (*list)[2]);
  KQSmartPacket::deleteStrArrayTemplate(list);
  KQSmartPacket::deleteStrArrayTemplate(nullptr);

  KQStringBuffer single("x");
  packet.store(2, &single, ',');
  KQSmartPacket nested;
  // Even a single piece nests as a packet, with count 1 in field 0 and the text in field 1.
  packet.GetSmartPacket(2, nested);
  EXPECT_EQ(1, nested.GetInt(0));
  EXPECT_STREQ("x", std::unique_ptr<KQStringBuffer>(nested.GetString(1))->toStringConst());

  KQHashMap map;
  map.put("k1", "v1");
  map.put("k2", "v2");
  packet.store(10, 11, &map);
  // The names code and the values code read back as separate arrays, in the order put here.
  strings = packet.GetStrArray(10, count);
  ASSERT_EQ(2, count);
  EXPECT_STREQ("k1", strings[0].toStringConst());
  EXPECT_STREQ("k2", strings[1].toStringConst());
  delete[] strings;
  strings = packet.GetStrArray(11, count);
  ASSERT_EQ(2, count);
  EXPECT_STREQ("v1", strings[0].toStringConst());
  EXPECT_STREQ("v2", strings[1].toStringConst());
  delete[] strings;

  // Integer arrays are only read: elements of type 7, 1 and 10.
  KQSmartPacket integers;
  load(integers,
       "01 2C 75 98 00 00 00 38 4B 53 51 32  00 04 03 00 00 2E"
       "  4B 53 51 32  00 00 01 00 00 04 00 00 00 03"
       "  00 01 07 00 00 08 00 00 00 00 00 00 00 05"
       "  00 02 01 00 00 04 FF FF FF FF"
       "  00 03 0A 00 00 02 00 07");
  // int64, int32 and short elements all widen to KQLong, with the int32 FF FF FF FF staying -1.
  // The array is freed with deleteLongArray, which also accepts null.
  KQLong* values = integers.GetLongArray(4, count);
  ASSERT_EQ(3, count);
  EXPECT_EQ(5, values[0]);
  EXPECT_EQ(-1, values[1]);
  EXPECT_EQ(7, values[2]);
  KQSmartPacket::deleteLongArray(values);
  KQSmartPacket::deleteLongArray(nullptr);
}

TEST(KQSmartPacketTest, ArrayCountsOfZeroOrLessGiveNull) {
  // Counts of 0, -1 and INT_MIN all make every array reader return null and set the count to 0.
  for (const char* count : {"00 00 00 00", "FF FF FF FF", "80 00 00 00"}) {
    SCOPED_TRACE(count);
    KQSmartPacket packet;
    load(packet, std::string("01 2C 75 98 00 00 00 18 4B 53 51 32  00 04 03 00 00 0E"
                             "  4B 53 51 32  00 00 01 00 00 04 ") +
                     count);
    int n = -1;
    EXPECT_EQ(nullptr, packet.GetStrArray(4, n));
    EXPECT_EQ(0, n);
    n = -1;
    EXPECT_EQ(nullptr, packet.GetStrArray(4, n, 0));
    EXPECT_EQ(0, n);
    n = -1;
    EXPECT_EQ(nullptr, packet.GetLongArray(4, n));
    EXPECT_EQ(0, n);
  }
}

// The count is the peer's: a huge one must be refused before it sizes an
// allocation, a plausible one whose elements are missing fails on the first
// missing element.
TEST(KQSmartPacketTest, LyingArrayCountsAreRefused) {
  KQSmartPacket huge;
  // Count 0x7FFFFFFF in a nested value of only 14 bytes: all three readers refuse it with
  // KQPacketDataException, and n is left at 0.
  load(huge,
       "01 2C 75 98 00 00 00 18 4B 53 51 32  00 04 03 00 00 0E"
       "  4B 53 51 32  00 00 01 00 00 04 7F FF FF FF");
  int n = -1;
  failureOf<KQPacketDataException>([&] { huge.GetStrArray(4, n); });
  failureOf<KQPacketDataException>([&] { huge.GetStrArray(4, n, 0); });
  failureOf<KQPacketDataException>([&] { huge.GetLongArray(4, n); });
  EXPECT_EQ(0, n);

  KQSmartPacket shortOfElements;
  load(shortOfElements,
       "01 2C 75 98 00 00 00 1F 4B 53 51 32  00 04 03 00 00 15"
       "  4B 53 51 32  00 00 01 00 00 04 00 00 00 02  00 01 02 00 00 01 61");
  // Count 2 with only element 1 present. The string readers report the absent element as field id
  // 2, and GetLongArray fails with KQSDKInternalException instead.
  EXPECT_EQ("field id=2 missing",
            failureOf<KQRequiredPacketFieldMissingException>([&] { shortOfElements.GetStrArray(4, n); }));
  failureOf<KQRequiredPacketFieldMissingException>([&] { shortOfElements.GetStrArray(4, n, 0); });
  failureOf<KQSDKInternalException>([&] { shortOfElements.GetLongArray(4, n); });
}

// ---- Text rendering ---------------------------------------------------------------

TEST(KQSmartPacketTest, RenderingEveryType) {
  KQSmartPacket packet;
  load(packet,
       "01 2C 75 98 00 00 00 63 4B 53 51 32"
       "  00 01 01 00 00 04 00 00 00 05"
       "  00 02 02 00 00 03 61 62 63"
       "  00 03 03 00 00 02 00 01"
       "  00 04 04 00 00 01 00"
       "  00 05 05 00 00 00"
       "  00 06 06 00 00 01 00"
       "  00 07 07 00 00 08 FF FF FF FF FF FF FF F7"
       "  00 08 08 00 00 01 01"
       "  00 09 09 00 00 00"
       "  00 0A 0A 00 00 02 80 00"
       "  00 0B 0B 00 00 01 00"
       "  00 0C 00 00 00 00");
  // Each line gives the code, the type name and a value. For int32, int64, boolean and short the
  // value is the number, so FF..F7 shows as -9 and 80 00 as -32768. For byte array, string array,
  // string matrix, packet and packet array it is the value's length. Type 00 is shown as invalid.
  const std::string expected =
      "SmartPacket\n"
      "  fieldcode=1 type=integer value=5\n"
      "  fieldcode=2 type=string value=abc\n"
      "  fieldcode=3 type=bytearray value=2\n"
      "  fieldcode=4 type=stringarray value=1\n"
      "  fieldcode=5 type=stringmatrix value=0\n"
      "  fieldcode=6 type=packet value=1\n"
      "  fieldcode=7 type=long value=-9\n"
      "  fieldcode=8 type=boolean value=1\n"
      "  fieldcode=9 type=packetarray value=0\n"
      "  fieldcode=10 type=short value=-32768\n"
      "  fieldcode=12 type=invalid value=0\n";
  EXPECT_EQ(expected, rendered(packet));

  testing::internal::CaptureStdout();
  packet.print();
  EXPECT_EQ(expected, testing::internal::GetCapturedStdout());

  KQSmartPacket fresh;
  // A packet never filled renders as "invalid packet." rather than as an empty listing.
  EXPECT_EQ("invalid packet.\n", rendered(fresh));

  char name[8];
  // An 8-byte buffer gets the name cut short to "fieldc", with no exception.
  EXPECT_STREQ("fieldc", packet.GetFieldName(1234, name, sizeof(name)));
}

// The rendering feeds log lines: a field whose value cannot be read is
// marked and the fields after it are still rendered; a length that runs past
// the end marks the rest.
TEST(KQSmartPacketTest, RenderingMarksUnreadableFieldsAndGoesOn) {
  KQSmartPacket packet;
  // Field 1 is an int32 with 3 bytes and field 2 an int64 with 3 bytes, so both are marked and the
  // walk goes on. Field 3 reads as 7. Field 4 claims 9 bytes where only 1 is left, which ends the
  // walk. The head length 0x27 = 4 + 9 + 9 + 10 + 7.
  load(packet,
       "01 2C 75 98 00 00 00 27 4B 53 51 32"
       "  00 01 01 00 00 03 00 00 05"
       "  00 02 07 00 00 03 00 00 06"
       "  00 03 01 00 00 04 00 00 00 07"
       "  00 04 02 00 00 09 61");
  EXPECT_EQ(
      "SmartPacket\n"
      "  fieldcode=1 unreadable\n"
      "  fieldcode=2 unreadable\n"
      "  fieldcode=3 type=integer value=7\n"
      "  rest of packet unreadable\n",
      rendered(packet));
}

// ---- Editing, codes and refusals ------------------------------------------------------

TEST(KQSmartPacketTest, DuplicateCodesAndSet) {
  KQSmartPacket packet;
  packet.store(7, 1);
  packet.store(8, "a");
  const std::string before = wire(packet);
  std::string trace;
  // A duplicate code throws KQParameterException, whose trace names the store overload with its
  // code. The bytes are checked unchanged afterwards.
  EXPECT_EQ("cannot store duplicate codes", failureOf<KQParameterException>([&] { packet.store(7, 2); }, &trace));
  EXPECT_NE(std::string::npos, trace.find("KQSmartPacket::store(7,-)"));
  EXPECT_EQ("cannot store duplicate codes", failureOf<KQParameterException>(
                                                [&] {
                                                  const unsigned char byte = 1;
                                                  packet.store(8, &byte, 1);
                                                },
                                                &trace));
  EXPECT_NE(std::string::npos, trace.find("KQSmartPacket::store(8,-,-)"));
  EXPECT_EQ(before, wire(packet));

  // Set replaces an existing field by removing it and appending the new value, so field 8 now
  // comes first. Set also adds a missing code, and may change a field's type, as int64 to text for
  // code 9.
  packet.Set(7, 3);
  EXPECT_EQ(
      packetHexOf(hex("01 2C 75 98 00 00 00 15 4B 53 51 32  00 08 02 00 00 01 61  00 07 01 00 00 04 00 00 00 03")),
      wire(packet));
  packet.Set(9, static_cast<KQLong>(1));
  packet.Set(9, "z");
  EXPECT_STREQ("z", std::unique_ptr<KQStringBuffer>(packet.GetString(9))->toStringConst());

  KQHashMap first;
  first.put("a", "1");
  packet.store(20, 21, &first);
  KQHashMap second;
  second.put("b", "2");
  second.put("c", "3");
  // Set with a map replaces both the names array and the values array.
  packet.Set(20, 21, &second);
  int count = 0;
  KQBasicStringBuffer* names = packet.GetStrArray(20, count);
  EXPECT_EQ(2, count);
  EXPECT_STREQ("b", names[0].toStringConst());
  delete[] names;
}

TEST(KQSmartPacketTest, CodeMinusOneAndMissingFields) {
  KQSmartPacket packet;
  packet.store(1, 5);
  std::string trace;
  // -1 is also what fetchNext returns at the end of the fields. It is refused as a code by store,
  // by the readers and by GetExists, with the trace naming findField or setFetchCursor.
  EXPECT_EQ("invalid code requested", failureOf<KQParameterException>([&] { packet.store(-1, 5); }, &trace));
  EXPECT_NE(std::string::npos, trace.find("KQSmartPacket.findField(-1)"));
  EXPECT_EQ("invalid code requested", failureOf<KQParameterException>([&] { packet.GetInt(-1); }, &trace));
  EXPECT_NE(std::string::npos, trace.find("KQSmartPacket.setFetchCursor(-1)"));
  failureOf<KQParameterException>([&] { packet.GetExists(-1); });

  // A missing code throws KQRequiredPacketFieldMissingException for readers and for deleteField,
  // while findField just returns false.
  EXPECT_EQ("field id=99 missing",
            failureOf<KQRequiredPacketFieldMissingException>([&] { packet.GetInt(99); }, &trace));
  EXPECT_NE(std::string::npos, trace.find("KQSmartPacket.setFetchCursor(99)"));
  failureOf<KQRequiredPacketFieldMissingException>([&] { packet.deleteField(99); });
  KQSmartPacket fresh;
  failureOf<KQRequiredPacketFieldMissingException>([&] { fresh.GetData(1); });
  EXPECT_FALSE(fresh.findField(1));
}

TEST(KQSmartPacketTest, RefusedStoresLeaveThePacketAsItWas) {
  KQSmartPacket packet;
  packet.store(1, 5);
  const std::string before = wire(packet);
  KQStringBuffer* noBuffer = nullptr;
  const KQHashMap* noMap = nullptr;
  const ArrayTemplate<char>* noArray = nullptr;
  const unsigned char* noBytes = nullptr;
  const char* noText = nullptr;
  // Every null-value overload throws "cannot store NULL", even with length 0.
  EXPECT_EQ("cannot store NULL", failureOf<KQParameterException>([&] { packet.store(2, noText); }));
  EXPECT_EQ("cannot store NULL", failureOf<KQParameterException>([&] { packet.store(2, noBuffer); }));
  EXPECT_EQ("cannot store NULL", failureOf<KQParameterException>([&] { packet.store(2, noBytes, 0); }));
  EXPECT_EQ("cannot store NULL", failureOf<KQParameterException>([&] { packet.store(2, noArray); }));
  EXPECT_EQ("cannot store NULL", failureOf<KQParameterException>([&] { packet.store(2, noBuffer, ','); }));
  std::string trace;
  // A null map throws "cannot store nothing". So does a map either of whose codes exists, or whose
  // two codes are equal, and an array with a null element, and a negative length. After all of
  // these the bytes are unchanged.
  EXPECT_EQ("cannot store nothing", failureOf<KQParameterException>([&] { packet.store(2, 3, noMap); }, &trace));
  EXPECT_NE(std::string::npos, trace.find("KQSmartPacket::store(2,3)"));
  KQHashMap map;
  EXPECT_EQ("cannot store duplicate codes", failureOf<KQParameterException>([&] { packet.store(2, 1, &map); }));
  EXPECT_EQ("cannot store duplicate codes", failureOf<KQParameterException>([&] { packet.store(2, 2, &map); }));
  ArrayTemplate<char> withNull(0);
  char a[] = "a";
  withNull.push_back(a);
  withNull.push_back(nullptr);
  EXPECT_EQ("cannot store NULL", failureOf<KQParameterException>([&] { packet.store(2, &withNull); }));
  const unsigned char byte = 0;
  EXPECT_EQ("invalid length", failureOf<KQParameterException>([&] { packet.store(2, &byte, -1); }));
  EXPECT_EQ(before, wire(packet));
}

// The length field has 24 bits: every value form, text included, must stay
// within it rather than wrap into a shorter length.
TEST(KQSmartPacketTest, ValuesBeyondTheTwentyFourBitLengthAreRefused) {
  // kMaxValueLength is the largest value one field may hold. One byte more fails with "data
  // overflow" for C text, raw bytes and a KQStringBuffer.
  const int limit = KQSmartPacket::kMaxValueLength;
  KQSmartPacket packet;
  packet.store(1, 5);
  const std::string before = wire(packet);
  std::string text(limit + 1, 'x');
  std::string trace;
  EXPECT_EQ("data overflow", failureOf<KQParameterException>([&] { packet.store(2, text.c_str()); }, &trace));
  EXPECT_NE(std::string::npos, trace.find("KQSmartPacket::store(2,-)"));
  const Bytes bytes(limit + 1, 0x41);
  EXPECT_EQ("data overflow", failureOf<KQParameterException>([&] { packet.store(2, bytes.data(), limit + 1); }));
  KQStringBuffer buffer(text.c_str());
  EXPECT_EQ("data overflow", failureOf<KQParameterException>([&] { packet.store(2, &buffer); }));

  // A map whose values overflow leaves no names behind.
  KQHashMap map;
  // limit - 10 value bytes would fit alone, but nested they need 4 + 10 + 6 + (limit - 10) = limit
  // + 10 bytes. The map fails, and no names field may remain.
  map.put("k", std::string(limit - 10, 'v').c_str());
  EXPECT_EQ("data overflow", failureOf<KQParameterException>([&] { packet.store(3, 4, &map); }));
  EXPECT_FALSE(packet.GetExists(3));
  EXPECT_EQ(before, wire(packet));

  // A nested packet holding a maximal value no longer fits as a value.
  KQSmartPacket inner;
  // inner holds limit bytes, so it nests as 4 + 6 + limit bytes, more than one value may hold.
  inner.store(1, bytes.data(), limit);
  EXPECT_EQ("data overflow", failureOf<KQParameterException>([&] { packet.store(5, inner); }));

  // Exactly limit bytes are accepted, for text and raw bytes alike.
  text.pop_back();
  packet.store(2, text.c_str());
  EXPECT_EQ(limit, packet.GetDataLen(2));
  packet.store(6, bytes.data(), limit);
  EXPECT_EQ(limit, packet.GetDataLen(6));
}

TEST(KQSmartPacketTest, DeleteFieldAndCursorWalk) {
  KQSmartPacket packet;
  packet.store(3, "abc");
  packet.store(1, 5);
  packet.store(2, static_cast<KQLong>(6));
  // fetchFirst and fetchNext walk the codes in stored order and keep returning -1 once the fields
  // run out.
  EXPECT_EQ(3, packet.fetchFirst());
  EXPECT_EQ(1, packet.fetchNext());
  EXPECT_EQ(2, packet.fetchNext());
  EXPECT_EQ(-1, packet.fetchNext());
  EXPECT_EQ(-1, packet.fetchNext());

  EXPECT_TRUE(packet.findField(1));
  // deleteField closes the gap: the later field moves up, and the head length drops by 10 from
  // 0x25 to 0x1B.
  packet.deleteField(1);
  EXPECT_EQ(packetHexOf(hex("01 2C 75 98 00 00 00 1B 4B 53 51 32  00 03 02 00 00 03 61 62 63"
                            "  00 02 07 00 00 08 00 00 00 00 00 00 00 06")),
            wire(packet));
  EXPECT_EQ(3, packet.fetchFirst());
  EXPECT_EQ(2, packet.fetchNext());
  EXPECT_EQ(-1, packet.fetchNext());

  KQSmartPacket fresh;
  // fetchNext on a fresh packet is an internal error, not -1.
  failureOf<KQSDKInternalException>([&] { fresh.fetchNext(); });
}

TEST(KQSmartPacketTest, CopiesAreIndependent) {
  KQSmartPacket packet;
  packet.store(1, "one");
  KQSmartPacket copy(packet);
  KQSmartPacket assigned;
  assigned.store(9, 9);
  assigned = packet;
  // Adding to the copy must not reach the original, and assigning over field 9 drops it.
  copy.store(2, 2);
  EXPECT_FALSE(packet.GetExists(2));
  EXPECT_EQ(wire(packet), wire(assigned));
  KQSmartPacket& same = assigned;
  assigned = same;
  EXPECT_EQ(wire(packet), wire(assigned));
  EXPECT_TRUE(copy.GetExists(1));
  // deleteMemory empties only this packet; the assigned copy keeps field 1.
  packet.deleteMemory();
  EXPECT_TRUE(packet.IsEmpty());
  EXPECT_TRUE(assigned.GetExists(1));
}

// A packet refilled from a template for every message keeps its buffer: what
// the larger message before left in it must not show.
TEST(KQSmartPacketTest, AssignmentOverALargerMessageLeavesOnlyTheTemplate) {
  KQSmartPacket templ;
  templ.store(1, "transaction");
  const Bytes data(20000, 0x5A);
  KQSmartPacket work;
  for (int message = 0; message < 2; ++message) {
    // Each round assigns the template over a packet that held a 20000-byte value. The second round
    // stores one byte less, so anything left past the template's length would make the bytes
    // differ from the fresh copy.
    work = templ;
    EXPECT_EQ(wire(templ), wire(work));
    EXPECT_FALSE(work.GetExists(2));
    work.store(2, data.data(), static_cast<int>(data.size()) - message);
    KQSmartPacket fresh(templ);
    fresh.store(2, data.data(), static_cast<int>(data.size()) - message);
    EXPECT_EQ(wire(fresh), wire(work));
  }
  // And a larger packet over a smaller buffer.
  KQSmartPacket small;
  small.store(3, 3);
  // Here the assignment goes the other way, a 20000-byte packet over a 6-byte one, and field 3
  // must be gone.
  small = work;
  EXPECT_EQ(wire(work), wire(small));
  EXPECT_FALSE(small.GetExists(3));
}

// A value taken from the packet itself survives the growth that storing it
// causes.
TEST(KQSmartPacketTest, StoringAValueOfTheSamePacket) {
  KQSmartPacket packet;
  const Bytes big(600, 0x5A);
  packet.store(1, big.data(), 600);
  // GetData here points at this packet's own value. The store that grows the packet must still
  // copy all 600 bytes.
  packet.store(2, packet.GetData(1), packet.GetDataLen(1));
  EXPECT_EQ(0, std::memcmp(big.data(), packet.GetData(2), 600));
  // Set(1, packet) replaces field 1 with a nested copy of the whole packet, whose field 2 still
  // has 600 bytes.
  packet.Set(1, packet);
  KQSmartPacket nested;
  packet.GetSmartPacket(1, nested);
  EXPECT_EQ(600, nested.GetDataLen(2));
}

TEST(KQSmartPacketTest, MarkersAndMagic) {
  EXPECT_STREQ("KSQ2", SP_MAGIC);
  // The EOF marker bytes 01 2B 39 97 are kEOFMarker, 19610007, written big-endian, just as the
  // head bytes 01 2C 75 98 are kPacketMarker, 19690904.
  EXPECT_EQ("01 2B 39 97", packetHexOf(Bytes(KQSmartPacket::GetEOFMarker(), KQSmartPacket::GetEOFMarker() + 4)));
  EXPECT_EQ(19610007, KQSmartPacket::kEOFMarker);
  EXPECT_EQ(19690904, KQSmartPacket::kPacketMarker);
}

// ---- Received bytes ---------------------------------------------------------------

TEST(KQSmartPacketTest, FromBytesWithAndWithoutHead) {
  KQSmartPacket packet;
  // fromBytes also accepts bytes that start at the magic, without marker and length; toBytes then
  // writes the full head.
  load(packet, "4B 53 51 32  00 01 01 00 00 04 00 00 00 05");
  EXPECT_EQ(5, packet.GetInt(1));
  EXPECT_EQ(packetHexOf(hex("01 2C 75 98 00 00 00 0E 4B 53 51 32  00 01 01 00 00 04 00 00 00 05")), wire(packet));

  // Loading replaces the earlier contents, and the loaded packet still takes new stores.
  load(packet, "01 2C 75 98 00 00 00 0B 4B 53 51 32  00 02 08 00 00 01 01");
  EXPECT_FALSE(packet.GetExists(1));
  EXPECT_EQ(1, packet.GetBool(2));
  packet.store(3, "more");
  EXPECT_EQ("more", std::string(std::unique_ptr<KQStringBuffer>(packet.GetString(3))->toStringConst()));

  load(packet, kEmptyPacket);
  EXPECT_TRUE(packet.IsEmpty());
  // The magic alone loads as an empty packet.
  load(packet, "4B 53 51 32");
  EXPECT_EQ(kEmptyPacket, wire(packet));
}

struct BadBytes {
  const char* name;
  const char* bytes;
  const char* message;
};

TEST(KQSmartPacketTest, FromBytesRefusesBadHeads) {
  // The head length must equal the bytes after the first 8, which is 4 for a bare head. A wrong
  // magic, and the EOF marker in place of the packet marker, throw with an empty message. Fewer
  // than 12 bytes with a head, or fewer than 4 without one, give "packet too short".
  const BadBytes cases[] = {
      {"length field one too small", "01 2C 75 98 00 00 00 03 4B 53 51 32", "wrong length field"},
      {"length field one too big", "01 2C 75 98 00 00 00 05 4B 53 51 32", "wrong length field"},
      {"negative length field", "01 2C 75 98 FF FF FF FC 4B 53 51 32", "wrong length field"},
      {"wrong magic", "01 2C 75 98 00 00 00 04 4B 53 51 33", ""},
      {"wrong magic without head", "4B 53 51 33 00 01 01 00 00 00", ""},
      {"end-of-file marker", "01 2B 39 97 00 00 00 04 4B 53 51 32", ""},
      {"marker and length only", "01 2C 75 98 00 00 00 00", "packet too short"},
      {"head cut in the magic", "01 2C 75 98 00 00 00 03 4B 53 51", "packet too short"},
      {"three bytes", "4B 53 51", "packet too short"},
      {"nothing", "", "packet too short"},
  };
  for (const BadBytes& c : cases) {
    SCOPED_TRACE(c.name);
    KQSmartPacket packet;
    EXPECT_EQ(c.message, failureOf<KQPacketDataException>([&] { load(packet, c.bytes); }));
  }
  KQSmartPacket packet;
  // Null data and a negative length are refused. checkMagic on a fresh packet throws with the
  // trace "KQSmartPacket.checkMagic".
  failureOf<KQPacketDataException>([&] { packet.fromBytes(nullptr, 12); });
  failureOf<KQPacketDataException>([&] { packet.fromBytes(packet.GetEOFMarker(), -4); });
  std::string trace;
  failureOf<KQPacketDataException>([&] { packet.checkMagic(); }, &trace);
  EXPECT_EQ("KQSmartPacket.checkMagic", trace);
}

// Field lengths come from the peer: a field that runs past the end of the
// packet is bad packet data for every reader, however it is reached.
TEST(KQSmartPacketTest, FieldsRunningPastTheEndAreRefused) {
  const BadBytes cases[] = {
      {"value length past the end", "01 2C 75 98 00 00 00 0A 4B 53 51 32  00 01 02 00 00 05", ""},
      {"huge value length", "01 2C 75 98 00 00 00 0B 4B 53 51 32  00 01 02 FF FF FF 61", ""},
      {"value one byte short", "01 2C 75 98 00 00 00 0D 4B 53 51 32  00 01 01 00 00 04 00 00 00", ""},
      {"cut field head", "01 2C 75 98 00 00 00 07 4B 53 51 32  00 01 02", ""},
      {"one byte after the head", "01 2C 75 98 00 00 00 05 4B 53 51 32  00", ""},
      {"good field, then a lying one",
       "01 2C 75 98 00 00 00 15 4B 53 51 32  00 01 01 00 00 04 00 00 00 05  00 02 02 00 00 09 61", ""},
  };
  for (const BadBytes& c : cases) {
    SCOPED_TRACE(c.name);
    KQSmartPacket packet;
    // Each head length matches the bytes, so load accepts them. The bad field only shows when a
    // walk reaches it.
    load(packet, c.bytes);
    std::string trace;
    // GetExists for an absent code walks every field and so meets the bad one. The message and the
    // fetchNext trace come from that walk.
    const std::string message = failureOf<KQPacketDataException>([&] { packet.GetExists(99); }, &trace);
    EXPECT_NE(std::string::npos, message.find("runs past the end of the packet")) << message;
    EXPECT_NE(std::string::npos, trace.find("KQSmartPacket.fetchNext"));
    failureOf<KQPacketDataException>([&] { packet.GetData(2); });
    // The rendering for the log marks what it cannot walk instead.
    EXPECT_NE(std::string::npos, rendered(packet).find("  rest of packet unreadable\n"));
    // store walks the fields too, to look for a duplicate code, and so fails the same way.
    failureOf<KQPacketDataException>([&] { packet.store(99, 1); });
    failureOf<KQPacketDataException>([&] {
      for (short code = packet.fetchFirst(); code != -1; code = packet.fetchNext()) {
      }
    });
  }

  // Field 1 comes before the lying field, so reading it still works; only a walk that reaches the
  // bad field fails.
  KQSmartPacket partlyGood;
  load(partlyGood, cases[5].bytes);
  EXPECT_EQ(5, partlyGood.GetInt(1));
}

TEST(KQSmartPacketTest, LyingNestedValuesAreRefused) {
  // The count field inside the nested value claims 4 bytes but has 2.
  KQSmartPacket cut;
  load(cut,
       "01 2C 75 98 00 00 00 16 4B 53 51 32  00 04 03 00 00 0C"
       "  4B 53 51 32  00 00 01 00 00 04 00 00");
  int n = -1;
  failureOf<KQPacketDataException>([&] { cut.GetStrArray(4, n); });
  failureOf<KQPacketDataException>([&] { cut.GetLongArray(4, n); });

  // A nested value shorter than the magic holds no fields.
  KQSmartPacket tiny;
  // The nested value is 2 bytes, so GetSmartPacket returns 8 + 2 = 10. The copy holds no fields,
  // renders as the bare title, and fails checkMagic.
  load(tiny, "01 2C 75 98 00 00 00 0C 4B 53 51 32  00 04 03 00 00 02 4B 53");
  KQSmartPacket nested;
  EXPECT_EQ(10, tiny.GetSmartPacket(4, nested));
  EXPECT_TRUE(nested.IsEmpty());
  EXPECT_EQ("SmartPacket\n", rendered(nested));
  failureOf<KQPacketDataException>([&] { nested.checkMagic(); });
  // With no readable count field 0, GetStrArray reports it as missing.
  failureOf<KQRequiredPacketFieldMissingException>([&] { tiny.GetStrArray(4, n); });

  // A flag with an empty value has no first byte to read.
  KQSmartPacket emptyFlag;
  load(emptyFlag, "01 2C 75 98 00 00 00 0A 4B 53 51 32  00 01 08 00 00 00");
  // With a second argument GetBool reads the first value byte, which a zero-length flag lacks, so
  // the packet data is bad. Without one, the zero length is refused as an internal error.
  failureOf<KQPacketDataException>([&] { emptyFlag.GetBool(1, 1); });
  failureOf<KQSDKInternalException>([&] { emptyFlag.GetBool(1); });
}
