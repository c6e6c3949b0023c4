// Character codecs and XML character classes.
#include "KQXMLCodec.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "KQException.h"
#include "KQStringConversion.h"
#include "kq_os.h"

namespace {

// strict and allowInvalid are passed as the third and fourth arguments of every conversion; name
// labels the mode in failure traces.
struct Flags {
  unsigned char strict;
  unsigned char allowInvalid;
  const char* name;
};

// Between them the tables show four behaviours: lenient turns a faulty sequence into a space,
// lenient+allow keeps control characters but still replaces bad sequences, strict throws, and
// strict+allow keeps the raw bytes as code points.
const Flags kLenient = {0, 0, "lenient"};
const Flags kLenientAllow = {0, 1, "lenient+allow"};
const Flags kStrict = {1, 0, "strict"};
const Flags kStrictAllow = {1, 1, "strict+allow"};
// Iterated where a result must be the same in every mode.
const Flags kAllModes[] = {kLenient, kLenientAllow, kStrict, kStrictAllow};

// The error code every KQInvalidXMLException in these tests must carry.
const int kInvalidXMLCode = -10214;

// The expected result of a conversion: its units up to the terminator, or
// nothing when KQInvalidXMLException is expected.
template <typename T>
using Expect = std::optional<std::vector<T>>;
// Compared with a run result to say the conversion must throw.
const std::nullopt_t kThrows = std::nullopt;

using Bytes = std::vector<char>;
using Units = std::vector<unsigned short>;
using Codepoints = std::vector<int>;

// Keeps every byte of s, embedded zeros included when s was built with an explicit length.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Results are released with kq_free, as each test here does with what a conversion returns.
struct KQFreeDeleter {
  void operator()(void* p) const { kq_free(p); }
};

// Takes ownership of a conversion result and returns its units.
template <typename T>
std::vector<T> collect(T* result) {
  // The result is owned before anything is checked, so it is freed when collect returns.
  std::unique_ptr<T, KQFreeDeleter> owned(result);
  EXPECT_NE(result, nullptr);
  std::vector<T> units;
  // Stops at the first zero unit, so the terminator is not included, and a zero inside the data
  // ends the vector there too; a null result yields an empty vector alongside the failed check.
  for (const T* p = result; p != nullptr && *p != 0; ++p) {
    units.push_back(*p);
  }
  return units;
}

template <typename Fn, typename In>
auto run(Fn fn, const In* in, int count, Flags flags) -> Expect<std::remove_pointer_t<decltype(fn(in, count, 0, 0))>> {
  try {
    return collect(fn(in, count, flags.strict, flags.allowInvalid));
  } catch (const KQInvalidXMLException&) {
    return kThrows;
  }
}

// A copy of the input in an allocation of exactly its size, so that
// AddressSanitizer reports any read past the count.
template <typename T>
class ExactBuffer {
public:
  // No terminator is added, so count() is the only way to know where the data ends.
  explicit ExactBuffer(const std::vector<T>& units) : mSize(units.size()), mData(new T[units.size()]) {
    std::memcpy(mData.get(), units.data(), units.size() * sizeof(T));
  }
  const T* data() const { return mData.get(); }
  int count() const { return static_cast<int>(mSize); }

private:
  size_t mSize;
  std::unique_ptr<T[]> mData;
};

// ---- UTF-8 decoding ------------------------------------------------------------------

struct UTF8DecodeCase {
  const char* what;
  std::string in;
  Flags flags;
  Expect<int> out;
};

TEST(KQXMLCodecTest, UTF8DecodingFollowsTheSequenceTable) {
  // Each row names its input, mode and either the expected code points or kThrows; several inputs
  // appear under more than one mode to show where those modes part.
  const UTF8DecodeCase cases[] = {
      // single bytes
      {"ascii", "Az", kStrict, Codepoints{'A', 'z'}},
      {"tab lf cr", "\t\n\r", kStrict, Codepoints{9, 10, 13}},
      {"control lenient", "\x01", kLenient, Codepoints{0x20}},
      {"control lenient+allow", "\x01", kLenientAllow, Codepoints{0x01}},
      {"control strict", "\x01", kStrict, kThrows},
      {"control strict+allow", "\x01", kStrictAllow, Codepoints{0x01}},
      {"lone continuation", "\x80", kLenient, Codepoints{0x20}},
      // well formed, at the boundaries of each length
      {"2-byte first", "\xC2\x80", kStrict, Codepoints{0x80}},
      {"2-byte last", "\xDF\xBF", kStrict, Codepoints{0x7FF}},
      {"3-byte first", "\xE0\xA0\x80", kStrict, Codepoints{0x800}},
      {"3-byte U+FFFF passes the decoder", "\xEF\xBF\xBF", kStrict, Codepoints{0xFFFF}},
      {"encoded surrogate decodes", "\xED\xA0\x80", kStrict, Codepoints{0xD800}},
      {"4-byte first", "\xF0\x90\x80\x80", kStrict, Codepoints{0x10000}},
      {"4-byte last", "\xF4\x8F\xBF\xBF", kStrict, Codepoints{0x10FFFF}},
      {"5-byte first", "\xF8\x88\x80\x80\x80", kStrict, Codepoints{0x200000}},
      {"6-byte first", "\xFC\x84\x80\x80\x80\x80", kStrict, Codepoints{0x4000000}},
      {"6-byte largest", "\xFD\xBF\xBF\xBF\xBF\xBF", kStrict, Codepoints{0x7FFFFFFF}},
      // a bad continuation swallows what the lead byte announced
      {"C3 41 lenient", "\xC3\x41", kLenient, Codepoints{0x20}},
      {"C3 41 lenient+allow", "\xC3\x41", kLenientAllow, Codepoints{0x20}},
      {"C3 41 strict+allow", "\xC3\x41", kStrictAllow, Codepoints{0xC3, 'A'}},
      {"C3 41 strict", "\xC3\x41", kStrict, kThrows},
      {"3-byte bad third", "\xE4\xB8\x41Z", kLenient, Codepoints{0x20, 'Z'}},
      // over-long forms and values beyond U+10FFFF
      {"overlong 2 lenient", "\xC0\x80", kLenient, Codepoints{0x20, 0x20}},
      {"overlong 2 strict", "\xC0\x80", kStrict, kThrows},
      {"overlong 2 strict+allow", "\xC0\x80", kStrictAllow, Codepoints{0xC0, 0x80}},
      {"overlong 3 lenient", "\xE0\x80\x80", kLenient, Codepoints{0x20}},
      {"overlong 3 strict", "\xE0\x80\x80", kStrict, kThrows},
      {"overlong 4 lenient", "\xF0\x80\x80\x80", kLenient, Codepoints{0x20}},
      {"overlong 4 strict", "\xF0\x80\x80\x80", kStrict, kThrows},
      {"overlong 5", "\xF8\x87\xBF\xBF\xBF", kLenient, Codepoints{0x20}},
      {"overlong 6", "\xFC\x83\xBF\xBF\xBF\xBF", kLenient, Codepoints{0x20}},
      {"F4 90 above U+10FFFF lenient", "\xF4\x90\x80\x80", kLenient, Codepoints{0x20}},
      {"F4 90 above U+10FFFF strict", "\xF4\x90\x80\x80", kStrict, kThrows},
      {"F5 never well formed", "\xF5\x80\x80\x80", kLenient, Codepoints{0x20}},
      {"F5 strict+allow", "\xF5\x80\x80\x80", kStrictAllow, Codepoints{0xF5, 0x80, 0x80, 0x80}},
      // a zero inside a sequence ends it after the non-zero bytes
      {"zero after 2-byte lead", std::string("\xC3\0A", 3), kLenient, Codepoints{0x20, 0x20, 'A'}},
      {"zero after 2 of 3", std::string("\xE4\xB8\0A", 4), kLenient, Codepoints{0x20, 0x20, 'A'}},
      {"zero as b5 of 6 is swallowed", std::string("\xFC\x84\x80\x80\x80\0A", 7), kLenient, Codepoints{0x20, 'A'}},
  };
  for (const UTF8DecodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " / " + c.flags.name);
    // The count excludes the string's terminator, so only the listed bytes are decoded.
    EXPECT_EQ(run(KQConvertUTF8ToUCS4, c.in.data(), static_cast<int>(c.in.size()), c.flags), c.out);
  }
}

// Inside an explicit count a zero byte is a character like any other.
TEST(KQXMLCodecTest, UTF8ZeroInsideTheCountIsDecodedNotAnEnd) {
  // Four units are read so that the middle zero and the terminator are both visible: strict+allow
  // keeps the zero, lenient turns it into a space, and strict alone throws.
  std::unique_ptr<int, KQFreeDeleter> kept(KQConvertUTF8ToUCS4("a\0b", 3, 1, 1));
  EXPECT_EQ(Codepoints(kept.get(), kept.get() + 4), (Codepoints{'a', 0, 'b', 0}));
  std::unique_ptr<int, KQFreeDeleter> replaced(KQConvertUTF8ToUCS4("a\0b", 3, 0, 0));
  EXPECT_EQ(Codepoints(replaced.get(), replaced.get() + 4), (Codepoints{'a', 0x20, 'b', 0}));
  EXPECT_THROW(kq_free(KQConvertUTF8ToUCS4("a\0b", 3, 1, 0)), KQInvalidXMLException);
}

// Text from clusters and files comes counted and need not be terminated: a
// sequence cut off by the count must not make the decoder read past it.
TEST(KQXMLCodecTest, UTF8DecoderStopsAtTheCountWhenASequenceIsCutOff) {
  struct Case {
    std::string in;
    // Expected lenient decoding, where a cut sequence becomes a single space.
    Codepoints lenient;  // KQConvertUTF8ToUCS4, strict clear
    Codepoints keepRaw;  // strict and allowing
    int lenientCount;    // KQCountCharacters, strict clear
  };
  // Every input ends partway through a sequence; in keepRaw each byte of the cut sequence comes
  // back as its own code point.
  const Case cases[] = {
      {"\xC3", {0x20}, {0xC3}, 1},
      {"A\xE4", {'A', 0x20}, {'A', 0xE4}, 2},
      {"A\xE4\xB8", {'A', 0x20}, {'A', 0xE4, 0xB8}, 2},
      {"\xF0\x9F\x98", {0x20}, {0xF0, 0x9F, 0x98}, 1},
      {"\xFC\x84\x80\x80\x80", {0x20}, {0xFC, 0x80 + 4, 0x80, 0x80, 0x80}, 1},
      {"ok\xFD", {'o', 'k', 0x20}, {'o', 'k', 0xFD}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    // The buffer has no terminator after the count, so a read past the cut sequence lands outside
    // the allocation.
    const ExactBuffer<char> in(bytes(c.in));
    EXPECT_EQ(run(KQConvertUTF8ToUCS4, in.data(), in.count(), kLenient), c.lenient);
    EXPECT_EQ(run(KQConvertUTF8ToUCS4, in.data(), in.count(), kStrictAllow), c.keepRaw);
    EXPECT_EQ(run(KQConvertUTF8ToUCS4, in.data(), in.count(), kStrict), kThrows);
    // The other targets are only required to return without throwing on the same cut input.
    EXPECT_TRUE(run(KQConvertUTF8ToUCS2, in.data(), in.count(), kLenient).has_value());
    EXPECT_TRUE(run(KQConvertUTF8ToUTF16, in.data(), in.count(), kLenient).has_value());
    EXPECT_TRUE(run(KQConvertUTF8ToLatin1, in.data(), in.count(), kLenient).has_value());
    EXPECT_TRUE(run(KQConvertUTF8ToEBCDIC, in.data(), in.count(), kLenient).has_value());
    EXPECT_TRUE(run(KQConvertUTF8ToEBCDICW, in.data(), in.count(), kLenient).has_value());
    // A cut sequence counts as one character, e.g. "A\xE4\xB8" counts 2.
    EXPECT_EQ(KQCountCharacters(in.data(), in.count(), 0, 0), c.lenientCount);
    EXPECT_FALSE(KQValidUTF8(in.data(), in.count()));
    EXPECT_FALSE(KQValidUTF8ForName(in.data(), in.count()));
  }
}

TEST(KQXMLCodecTest, UTF8ConversionsApplyTheTargetEncodingStep) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € U+1F600
  const int n = static_cast<int>(text.size());
  for (const Flags& f : kAllModes) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(run(KQConvertUTF8ToUCS4, text.data(), n, f), (Codepoints{'A', 0xE9, 0x20AC, 0x1F600}));
    // UCS-2 keeps only the low 16 bits, so U+1F600 becomes 0xF600.
    EXPECT_EQ(run(KQConvertUTF8ToUCS2, text.data(), n, f), (Units{'A', 0xE9, 0x20AC, 0xF600}));
    EXPECT_EQ(run(KQConvertUTF8ToUTF16, text.data(), n, f), (Units{'A', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    // The count of 6 covers A, é and €, and Latin-1 keeps the low byte, so € becomes 0xAC.
    EXPECT_EQ(run(KQConvertUTF8ToLatin1, text.data(), 6, f), bytes("A\xE9\xAC"));
    // A maps to 0xC1, and the three characters without an EBCDIC form map to 0x4B, as the
    // unmappable case of the UCS-4 table shows.
    EXPECT_EQ(run(KQConvertUTF8ToEBCDIC, text.data(), n, f), bytes("\xC1\x4B\x4B\x4B"));
    EXPECT_EQ(run(KQConvertUTF8ToEBCDICW, text.data(), n, f), (Codepoints{0xC1, 0x4B, 0x4B, 0x4B}));
  }

  // What the decoder lets through meets the encoder's check.
  const std::string surrogate = "\xED\xA0\x80";
  // A count of -1 means the input is zero-terminated.
  EXPECT_EQ(run(KQConvertUTF8ToUTF16, surrogate.c_str(), -1, kLenient), (Units{0xD800}));
  EXPECT_EQ(run(KQConvertUTF8ToUTF16, surrogate.c_str(), -1, kStrict), kThrows);
  EXPECT_EQ(run(KQConvertUTF8ToUTF16, surrogate.c_str(), -1, kStrictAllow), (Units{0xD800}));
  // UCS-2 applies no surrogate check, even in strict mode.
  EXPECT_EQ(run(KQConvertUTF8ToUCS2, surrogate.c_str(), -1, kStrict), (Units{0xD800}));
  const std::string beyond = "\xF8\x88\x80\x80\x80";  // U+200000
  // A value beyond UTF-16's range is dropped in lenient mode and leaves an empty result.
  EXPECT_EQ(run(KQConvertUTF8ToUTF16, beyond.c_str(), -1, kLenient), Units{});
  EXPECT_EQ(run(KQConvertUTF8ToUTF16, beyond.c_str(), -1, kStrict), kThrows);
  EXPECT_EQ(run(KQConvertUTF8ToLatin1, beyond.c_str(), -1, kStrict), kThrows);
  EXPECT_EQ(run(KQConvertUTF8ToEBCDIC, beyond.c_str(), -1, kStrict), kThrows);
}

// A byte check that sees no '<' or NUL must not be outwitted by a longer
// spelling of one: every over-long form, and every sequence behind the lead
// bytes 0xFE and 0xFF, is refused by each entry point that decodes UTF-8.
TEST(KQXMLCodecTest, OverlongFormsAndLeadBytesFEFFAreRefusedEverywhere) {
  struct Case {
    const char* what;
    std::string in;
    std::optional<int> value;  // nothing: refused
  };
  const Case cases[] = {
      {"2-byte smallest", "\xC2\x80", 0x80},
      {"2-byte largest", "\xDF\xBF", 0x7FF},
      {"2-byte letter", "\xC3\x80", 0xC0},
      {"3-byte smallest", "\xE0\xA0\x80", 0x800},
      {"3-byte U+FFFD", "\xEF\xBF\xBD", 0xFFFD},
      {"4-byte smallest", "\xF0\x90\x80\x80", 0x10000},
      {"4-byte U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF},
      {"5-byte smallest", "\xF8\x88\x80\x80\x80", 0x200000},
      {"5-byte largest", "\xFB\xBF\xBF\xBF\xBF", 0x3FFFFFF},
      {"6-byte smallest", "\xFC\x84\x80\x80\x80\x80", 0x4000000},
      {"6-byte largest", "\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF},
      {"overlong 2 '<'", "\xC1\xBC", std::nullopt},
      {"overlong 3 '<'", "\xE0\x80\xBC", std::nullopt},
      {"overlong 4 '<'", "\xF0\x80\x80\xBC", std::nullopt},
      {"overlong 5 '<'", "\xF8\x80\x80\x80\xBC", std::nullopt},
      {"overlong 6 '<'", "\xFC\x80\x80\x80\x80\xBC", std::nullopt},
      {"FE lead '<'", "\xFE\x80\x80\x80\x80\xBC", std::nullopt},
      {"FF lead '<'", "\xFF\x80\x80\x80\x80\xBC", std::nullopt},
      {"FE lead 'A'", "\xFE\x80\x80\x80\x81\x81", std::nullopt},
      {"FF lead largest", "\xFF\xBF\xBF\xBF\xBF\xBF", std::nullopt},
      {"overlong 2 NUL", "\xC0\x80", std::nullopt},
      {"overlong 3 NUL", "\xE0\x80\x80", std::nullopt},
      {"overlong 4 NUL", "\xF0\x80\x80\x80", std::nullopt},
      {"overlong 5 NUL", "\xF8\x80\x80\x80\x80", std::nullopt},
      {"overlong 6 NUL", "\xFC\x80\x80\x80\x80\x80", std::nullopt},
      {"FE lead NUL", "\xFE\x80\x80\x80\x80\x80", std::nullopt},
      {"overlong 3 largest", "\xE0\x9F\xBF", std::nullopt},
      {"overlong 4 largest", "\xF0\x8F\xBF\xBF", std::nullopt},
      {"overlong 5 largest", "\xF8\x87\xBF\xBF\xBF", std::nullopt},
      {"overlong 6 largest", "\xFC\x83\xBF\xBF\xBF\xBF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = static_cast<int>(c.in.size());
    // Under strict+allow a refused sequence comes back byte by byte, so its first code point is
    // the lead byte.
    const unsigned char lead = static_cast<unsigned char>(c.in[0]);
    // The frame shows that a refused sequence neither swallows its neighbours nor cuts the result
    // short.
    const std::string framed = "x" + c.in + "y";
    const int framedCount = static_cast<int>(framed.size());
    // The leading 'a' makes the character be judged as a following name character, not as a name
    // start.
    const std::string name = "a" + c.in;
    // The lenient UTF-16 form: the value itself between the frame, or only
    // spaces where the bytes were refused; never cut short.
    Expect<unsigned short> lenient16;
    if (c.value) {
      const int frame[] = {'x', *c.value, 'y'};
      lenient16 = run(KQConvertUCS4ToUTF16, frame, 3, kLenient);
    } else {
      // For a refused input, the lenient UCS-4 decode gives the number of units, all spaces apart
      // from the two frame letters.
      std::vector<unsigned short> spaces(run(KQConvertUTF8ToUCS4, framed.data(), framedCount, kLenient)->size(), 0x20);
      spaces.front() = 'x';
      spaces.back() = 'y';
      lenient16 = spaces;
    }

    EXPECT_EQ(run(KQConvertUTF8ToUCS4, c.in.data(), n, kStrict), c.value ? Expect<int>(Codepoints{*c.value}) : kThrows);
    const Expect<int> raw = run(KQConvertUTF8ToUCS4, c.in.data(), n, kStrictAllow);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->front(), c.value ? *c.value : lead);
    EXPECT_EQ(run(KQConvertUTF8ToUTF16, framed.data(), framedCount, kLenient), lenient16);
    // convert_to_utf16 is given a writable, zero-terminated copy of the framed bytes.
    std::vector<char> writable(framed.begin(), framed.end());
    writable.push_back('\0');
    // Framed inputs are at most eight bytes, so 16 zero-initialised units always leave a
    // terminator for the loop below.
    unsigned short converted[16] = {};
    KQStringConversion::convert_to_utf16(writable.data(), converted, 16, 0);
    Units convertedUnits;
    for (const unsigned short* p = converted; *p != 0; ++p) {
      convertedUnits.push_back(*p);
    }
    EXPECT_EQ(Expect<unsigned short>(convertedUnits), lenient16);
    EXPECT_EQ(KQValidUTF8(c.in.data(), n), c.value ? 1 : 0);
    // A valid character must give the same verdict as the name-class check on its code point; a
    // refused one is no name character.
    EXPECT_EQ(KQValidUTF8ForName(name.data(), static_cast<int>(name.size())),
              c.value ? KQCodepointIsValidForName(*c.value) : 0);
    if (c.value) {
      // A strict count of one valid sequence is one character; a refused one throws.
      EXPECT_EQ(KQCountCharacters(c.in.data(), n, 1, 0), 1);
    } else {
      EXPECT_THROW(KQCountCharacters(c.in.data(), n, 1, 0), KQInvalidXMLException);
    }
  }
}

// ---- From UCS-4 --------------------------------------------------------------------

struct UCS4ToUTF8Case {
  int c;
  Flags flags;
  Expect<char> out;
};

TEST(KQXMLCodecTest, UCS4ToUTF8EncodesEveryLengthAndChecksWhenStrict) {
  // Lenient mode encodes up to six bytes and writes -2 as the single byte 0xFE; strict refuses
  // surrogates, U+FFFE, values beyond U+10FFFF, control characters and negatives.
  const UCS4ToUTF8Case cases[] = {
      {0x41, kStrict, bytes("A")},
      {0x7F, kStrict, bytes("\x7F")},
      {0x80, kStrict, bytes("\xC2\x80")},
      {0x7FF, kStrict, bytes("\xDF\xBF")},
      {0x800, kStrict, bytes("\xE0\xA0\x80")},
      {0xFFFD, kStrict, bytes("\xEF\xBF\xBD")},
      {0x10000, kStrict, bytes("\xF0\x90\x80\x80")},
      {0x10FFFF, kStrict, bytes("\xF4\x8F\xBF\xBF")},
      {0x1FFFFF, kLenient, bytes("\xF7\xBF\xBF\xBF")},
      {0x200000, kLenient, bytes("\xF8\x88\x80\x80\x80")},
      {0x3FFFFFF, kLenient, bytes("\xFB\xBF\xBF\xBF\xBF")},
      {0x4000000, kLenient, bytes("\xFC\x84\x80\x80\x80\x80")},
      {INT_MAX, kLenient, bytes("\xFD\xBF\xBF\xBF\xBF\xBF")},
      {-2, kLenient, bytes("\xFE")},
      {0xD800, kLenient, bytes("\xED\xA0\x80")},
      {0xD800, kStrictAllow, bytes("\xED\xA0\x80")},
      {0xD800, kStrict, kThrows},
      {0xFFFE, kStrict, kThrows},
      {0x110000, kStrict, kThrows},
      {0x01, kStrict, kThrows},
      {0x01, kLenient, bytes("\x01")},
      {-2, kStrict, kThrows},
  };
  for (const UCS4ToUTF8Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.c << " " << c.flags.name);
    // Each case converts a single code point, read from the case itself with a count of 1.
    EXPECT_EQ(run(KQConvertUCS4ToUTF8, &c.c, 1, c.flags), c.out);
  }
}

struct UCS4ToUnitsCase {
  const char* what;
  unsigned short* (*fn)(const int*, int, unsigned char, unsigned char);
  int c;
  Flags flags;
  Expect<unsigned short> out;
};

TEST(KQXMLCodecTest, UCS4ToSixteenBitForms) {
  // UTF-16 drops a value beyond U+10FFFF in lenient mode and keeps the low 16 bits of -2 as
  // 0xFFFE; UCS-2 keeps the low 16 bits of U+1F600 but refuses U+FFFF in strict mode without
  // allow.
  const UCS4ToUnitsCase cases[] = {
      {"utf16 bmp", KQConvertUCS4ToUTF16, 0xFFFD, kStrict, Units{0xFFFD}},
      {"utf16 first pair", KQConvertUCS4ToUTF16, 0x10000, kLenient, Units{0xD800, 0xDC00}},
      {"utf16 last pair", KQConvertUCS4ToUTF16, 0x10FFFF, kStrict, Units{0xDBFF, 0xDFFF}},
      {"utf16 beyond lenient", KQConvertUCS4ToUTF16, 0x110000, kLenient, Units{}},
      {"utf16 beyond strict", KQConvertUCS4ToUTF16, 0x110000, kStrict, kThrows},
      {"utf16 surrogate lenient", KQConvertUCS4ToUTF16, 0xDC00, kLenient, Units{0xDC00}},
      {"utf16 surrogate strict", KQConvertUCS4ToUTF16, 0xDC00, kStrict, kThrows},
      {"utf16 negative lenient", KQConvertUCS4ToUTF16, -2, kLenient, Units{0xFFFE}},
      {"ucs2 low 16 bits", KQConvertUCS4ToUCS2, 0x1F600, kStrict, Units{0xF600}},
      {"ucs2 FFFF strict", KQConvertUCS4ToUCS2, 0xFFFF, kStrict, kThrows},
      {"ucs2 FFFF strict+allow", KQConvertUCS4ToUCS2, 0xFFFF, kStrictAllow, Units{0xFFFF}},
  };
  for (const UCS4ToUnitsCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " / " + c.flags.name);
    EXPECT_EQ(run(c.fn, &c.c, 1, c.flags), c.out);
  }
}

struct UCS4ToBytesCase {
  const char* what;
  char* (*fn)(const int*, int, unsigned char, unsigned char);
  Codepoints in;
  Flags flags;
  Expect<char> out;
};

TEST(KQXMLCodecTest, UCS4ToByteForms) {
  // Latin-1 keeps the low 8 bits and ASCII the low 7, so 0xE9 becomes 0x69; every byte form
  // refuses a control character in strict mode.
  const UCS4ToBytesCase cases[] = {
      {"latin1", KQConvertUCS4ToLatin1, {'a', 0xE9, 0xFF}, kStrict, bytes("a\xE9\xFF")},
      {"latin1 low 8 bits", KQConvertUCS4ToLatin1, {0x20AC}, kStrict, bytes("\xAC")},
      {"latin1 control strict", KQConvertUCS4ToLatin1, {0x01}, kStrict, kThrows},
      {"ascii low 7 bits", KQConvertUCS4ToASCII, {0xE9}, kStrict, bytes("\x69")},
      {"ascii control strict", KQConvertUCS4ToASCII, {0x02}, kStrict, kThrows},
      {"ascii control lenient", KQConvertUCS4ToASCII, {0x02}, kLenient, bytes("\x02")},
      {"ebcdic brackets", KQConvertUCS4ToEBCDIC, {'[', ']', '^', '\n'}, kStrict, bytes("\xAD\xBD\x5F\x15")},
      {"ebcdic letters", KQConvertUCS4ToEBCDIC, {'A', 'a', '0', ' '}, kStrict, bytes("\xC1\x81\xF0\x40")},
      {"ebcdic FS RS", KQConvertUCS4ToEBCDIC, {0x1C, 0x1E}, kLenient, bytes("\x22\x35")},
      {"ebcdic unmappable", KQConvertUCS4ToEBCDIC, {0xE9, 0x7F, -5}, kLenient, bytes("\x4B\x4B\x4B")},
      {"ebcdic control strict", KQConvertUCS4ToEBCDIC, {0x1C}, kStrict, kThrows},
  };
  for (const UCS4ToBytesCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " / " + c.flags.name);
    EXPECT_EQ(run(c.fn, c.in.data(), static_cast<int>(c.in.size()), c.flags), c.out);
  }
}

// ---- From byte forms and UCS-2 -------------------------------------------------------

struct ToUCS4Case {
  const char* what;
  int* (*fn)(const char*, int, unsigned char, unsigned char);
  std::string in;
  Flags flags;
  Expect<int> out;
};

TEST(KQXMLCodecTest, ByteFormsToUCS4) {
  // Bytes above 0x7F come out of the ASCII decoder sign-extended, so 0x80 gives -128; the EBCDIC
  // rows show two bytes decoding to the same control character, and unmapped bytes becoming spaces
  // unless strict refuses them.
  const ToUCS4Case cases[] = {
      {"latin1", KQConvertLatin1ToUCS4, "a\xE9\xFF", kStrict, Codepoints{'a', 0xE9, 0xFF}},
      {"latin1 control strict", KQConvertLatin1ToUCS4, "\x01", kStrict, kThrows},
      {"latin1 control lenient", KQConvertLatin1ToUCS4, "\x01", kLenient, Codepoints{0x01}},
      {"ascii", KQConvertASCIIToUCS4, "Hi", kStrict, Codepoints{'H', 'i'}},
      {"ascii high byte is negative", KQConvertASCIIToUCS4, "\x80\xFF", kLenient, Codepoints{-128, -1}},
      {"ascii high byte strict", KQConvertASCIIToUCS4, "\x80", kStrict, kThrows},
      {"ascii high byte strict+allow", KQConvertASCIIToUCS4, "\x80", kStrictAllow, Codepoints{-128}},
      {"ebcdic", KQConvertEBCDICToUCS4, "\xC1\x81\xF0", kStrict, Codepoints{'A', 'a', '0'}},
      {"ebcdic LF twice", KQConvertEBCDICToUCS4, "\x15\x25", kLenient, Codepoints{'\n', '\n'}},
      {"ebcdic FS RS twice", KQConvertEBCDICToUCS4, "\x22\x1C\x35\x1E", kLenient, Codepoints{0x1C, 0x1C, 0x1E, 0x1E}},
      {"ebcdic C1 positions give SUB", KQConvertEBCDICToUCS4, "\x04\x20\x3E", kStrict, Codepoints{0x1A, 0x1A, 0x1A}},
      {"ebcdic specials", KQConvertEBCDICToUCS4, "\x51\x6A\xFA", kStrict, Codepoints{0xA9, 0xBA, 0xB3}},
      {"ebcdic unmapped lenient", KQConvertEBCDICToUCS4, "\x4A\x07\xFF", kLenient, Codepoints{0x20, 0x20, 0x20}},
      {"ebcdic unmapped strict+allow", KQConvertEBCDICToUCS4, "\x4A", kStrictAllow, Codepoints{0x20}},
      {"ebcdic unmapped strict", KQConvertEBCDICToUCS4, "\x4A", kStrict, kThrows},
  };
  for (const ToUCS4Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " / " + c.flags.name);
    EXPECT_EQ(run(c.fn, c.in.data(), static_cast<int>(c.in.size()), c.flags), c.out);
  }
}

struct ToUTF8Case {
  const char* what;
  char* (*fn)(const char*, int, unsigned char, unsigned char);
  std::string in;
  Flags flags;
  Expect<char> out;
};

TEST(KQXMLCodecTest, ByteFormsToUTF8) {
  // The last two rows show a mapped value the decoder passes untested, which the UTF-8 encoder
  // then refuses in strict mode.
  const ToUTF8Case cases[] = {
      {"latin1", KQConvertLatin1ToUTF8, "a\xE9\xFF", kStrict, bytes("a\xC3\xA9\xC3\xBF")},
      {"latin1 control strict", KQConvertLatin1ToUTF8, "\x1F", kStrict, kThrows},
      {"latin1 control strict+allow", KQConvertLatin1ToUTF8, "\x1F", kStrictAllow, bytes("\x1F")},
      {"ebcdic", KQConvertEBCDICToUTF8, "\xC1\x81\xF0", kStrict, bytes("Aa0")},
      {"ebcdic special", KQConvertEBCDICToUTF8, "\x51", kStrict, bytes("\xC2\xA9")},
      {"ebcdic unmapped lenient", KQConvertEBCDICToUTF8, "\x4A", kLenient, bytes(" ")},
      {"ebcdic unmapped strict", KQConvertEBCDICToUTF8, "\x4A", kStrict, kThrows},
      // mapped values pass the decoder untested, and meet the encoder's check
      {"ebcdic SUB strict", KQConvertEBCDICToUTF8, "\x04", kStrict, kThrows},
      {"ebcdic SUB lenient", KQConvertEBCDICToUTF8, "\x04", kLenient, bytes("\x1A")},
  };
  for (const ToUTF8Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " / " + c.flags.name);
    EXPECT_EQ(run(c.fn, c.in.data(), static_cast<int>(c.in.size()), c.flags), c.out);
  }

  // 0x1C1 reads as 'A', the same as 0xC1, so in lenient mode only its low byte counts, and
  // unmapped 0x4A becomes a space; strict refuses this input.
  const int wide[] = {0x1C1, 0x81, 0x4A};
  EXPECT_EQ(run(KQConvertEBCDICWToUTF8, wide, 3, kLenient), bytes("Aa "));
  EXPECT_EQ(run(KQConvertEBCDICWToUTF8, wide, 3, kStrict), kThrows);
}

TEST(KQXMLCodecTest, UCS2Conversions) {
  const unsigned short text[] = {'a', 0xE9, 0x20AC};
  EXPECT_EQ(run(KQConvertUCS2ToUCS4, text, 3, kStrict), (Codepoints{'a', 0xE9, 0x20AC}));
  EXPECT_EQ(run(KQConvertUCS2ToUTF8, text, 3, kStrict), bytes("a\xC3\xA9\xE2\x82\xAC"));
  const unsigned short surrogate[] = {0xD800};
  // The UCS-2 surrogate passes lenient mode unchanged; strict refuses it on both paths, while
  // strict+allow keeps it.
  EXPECT_EQ(run(KQConvertUCS2ToUCS4, surrogate, 1, kLenient), (Codepoints{0xD800}));
  EXPECT_EQ(run(KQConvertUCS2ToUCS4, surrogate, 1, kStrict), kThrows);
  EXPECT_EQ(run(KQConvertUCS2ToUTF8, surrogate, 1, kLenient), bytes("\xED\xA0\x80"));
  EXPECT_EQ(run(KQConvertUCS2ToUTF8, surrogate, 1, kStrictAllow), bytes("\xED\xA0\x80"));
  EXPECT_EQ(run(KQConvertUCS2ToUTF8, surrogate, 1, kStrict), kThrows);
}

// Both tables must agree for every code point that has an encoding.
TEST(KQXMLCodecTest, EBCDICTablesRoundTripEveryEncodableCodepoint) {
  Codepoints all;
  // Zero is left out because it would end the input, and 127 has no EBCDIC encoding: the
  // unmappable case maps 0x7F to 0x4B.
  for (int c = 1; c < 127; ++c) {
    all.push_back(c);
  }
  const Expect<char> encoded = run(KQConvertUCS4ToEBCDIC, all.data(), static_cast<int>(all.size()), kLenient);
  ASSERT_TRUE(encoded.has_value());
  // One byte per code point, so the decode can be compared with the input element by element.
  ASSERT_EQ(encoded->size(), all.size());
  EXPECT_EQ(run(KQConvertEBCDICToUCS4, encoded->data(), static_cast<int>(encoded->size()), kLenient), all);

  // The 95 bytes without a mapping: every byte not given by the code page's
  // printable ASCII and C0 controls, the LF/FS/RS aliases, the 28 C1
  // positions that give SUB and the three specials.
  int unmapped = 0;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    // Each byte value is decoded alone in strict mode; a throw marks it as unmapped.
    if (!run(KQConvertEBCDICToUCS4, &byte, 1, kStrict).has_value()) {
      ++unmapped;
    }
  }
  EXPECT_EQ(unmapped, 95);
}

// ---- From UTF-16 ---------------------------------------------------------------------

struct UTF16Case {
  const char* what;
  Units in;
  Flags flags;
  Expect<char> utf8;
  Expect<int> ucs4;
};

TEST(KQXMLCodecTest, UTF16DecodingOfPairsAndLoneSurrogates) {
  // The UTF-8 and UCS-4 results can differ for the same input: a lone surrogate is still encoded
  // into UTF-8, U+FFFF and U+FFFE are refused by the UTF-8 path in every mode, and lenient UCS-4
  // turns a control character into a space.
  const UTF16Case cases[] = {
      {"pair", {0xD83D, 0xDE00}, kStrict, bytes("\xF0\x9F\x98\x80"), Codepoints{0x1F600}},
      {"first and last pair",
       {0xD800, 0xDC00, 0xDBFF, 0xDFFF},
       kStrict,
       bytes("\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"),
       Codepoints{0x10000, 0x10FFFF}},
      {"boundaries",
       {0x7F, 0x80, 0x7FF, 0x800, 0xFFFD},
       kStrict,
       bytes("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD"),
       Codepoints{0x7F, 0x80, 0x7FF, 0x800, 0xFFFD}},
      {"lone low lenient", {0xDC00}, kLenient, bytes("\xED\xB0\x80"), Codepoints{0x20}},
      {"lone low strict", {0xDC00}, kStrict, bytes("\xED\xB0\x80"), kThrows},
      {"lone low strict+allow", {0xDC00}, kStrictAllow, bytes("\xED\xB0\x80"), Codepoints{0xDC00}},
      {"high then letter lenient",
       {0xD800, 'A'},
       kLenient,
       bytes("\xED\xA0\x80"
             "A"),
       Codepoints{0x20}},
      {"high then letter strict+allow",
       {0xD800, 'A'},
       kStrictAllow,
       bytes("\xED\xA0\x80"
             "A"),
       Codepoints{0xD800, 'A'}},
      {"high then letter strict",
       {0xD800, 'A'},
       kStrict,
       bytes("\xED\xA0\x80"
             "A"),
       kThrows},
      {"high then zero lenient", {0xD800, 0, 'A'}, kLenient, bytes("\xED\xA0\x80"), Codepoints{0x20, 0x20, 'A'}},
      {"FFFF lenient", {0xFFFF}, kLenient, kThrows, Codepoints{0x20}},
      {"FFFE strict+allow", {0xFFFE}, kStrictAllow, kThrows, Codepoints{0xFFFE}},
      {"control lenient", {0x01}, kLenient, bytes("\x01"), Codepoints{0x20}},
      {"control lenient+allow", {0x01}, kLenientAllow, bytes("\x01"), Codepoints{0x01}},
      {"control strict", {0x01}, kStrict, kThrows, kThrows},
      {"control strict+allow", {0x01}, kStrictAllow, bytes("\x01"), Codepoints{0x01}},
      {"tab lf cr", {9, 10, 13}, kStrict, bytes("\t\n\r"), Codepoints{9, 10, 13}},
  };
  for (const UTF16Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " / " + c.flags.name);
    const int n = static_cast<int>(c.in.size());
    EXPECT_EQ(run(KQConvertUTF16ToUTF8, c.in.data(), n, c.flags), c.utf8);
    EXPECT_EQ(run(KQConvertUTF16ToUCS4, c.in.data(), n, c.flags), c.ucs4);
  }
}

TEST(KQXMLCodecTest, UTF16CountBoundsThePairAndTheZeroUnitEndsUTF8) {
  const Units ab = {'A', 'B'};
  // A count of 1 stops before B.
  EXPECT_EQ(run(KQConvertUTF16ToUTF8, ab.data(), 1, kStrict), bytes("A"));
  const Units withZero = {'A', 0, 'B'};
  // A zero unit ends the UTF-8 result even inside the count.
  EXPECT_EQ(run(KQConvertUTF16ToUTF8, withZero.data(), 3, kLenient), bytes("A"));

  // The low half lies beyond the count: the high half stands alone, and its
  // partner is never read (the buffer ends right after the count).
  const ExactBuffer<unsigned short> high(Units{'x', 0xD83D});
  // The lone high half is written as its three-byte form in UTF-8, while the UCS-4 path replaces,
  // keeps or refuses it by mode.
  EXPECT_EQ(run(KQConvertUTF16ToUTF8, high.data(), high.count(), kLenient), bytes("x\xED\xA0\xBD"));
  EXPECT_EQ(run(KQConvertUTF16ToUCS4, high.data(), high.count(), kLenient), (Codepoints{'x', 0x20}));
  EXPECT_EQ(run(KQConvertUTF16ToUCS4, high.data(), high.count(), kStrictAllow), (Codepoints{'x', 0xD83D}));
  EXPECT_EQ(run(KQConvertUTF16ToUCS4, high.data(), high.count(), kStrict), kThrows);

  // Zero-terminated, with the pair well past the first 64 units.
  Units longText(70, 'a');
  longText.insert(longText.end(), {0xD83D, 0xDE00, 0});
  // Count -1 makes the converter find the end itself, which requires the zero pushed above.
  const Expect<char> utf8 = run(KQConvertUTF16ToUTF8, longText.data(), -1, kStrict);
  EXPECT_EQ(utf8, bytes(std::string(70, 'a') + "\xF0\x9F\x98\x80"));
  Codepoints expected(70, 'a');
  expected.push_back(0x1F600);
  EXPECT_EQ(run(KQConvertUTF16ToUCS4, longText.data(), -1, kStrict), expected);
}

// ---- Counts and result sizes -----------------------------------------------------------

TEST(KQXMLCodecTest, EmptyInputGivesAnEmptyResult) {
  const char emptyText[] = "";
  const int zeroInt[] = {0};
  const unsigned short zeroUnit[] = {0};
  // Both an explicit zero count and a zero-terminated empty input must give an empty result, not
  // null, since collect expects a non-null pointer.
  for (int count : {0, -1}) {
    SCOPED_TRACE(count);
    for (const Flags& f : kAllModes) {
      SCOPED_TRACE(f.name);
      EXPECT_EQ(run(KQConvertUTF8ToUCS4, emptyText, count, f), Codepoints{});
      EXPECT_EQ(run(KQConvertUTF8ToUTF16, emptyText, count, f), Units{});
      EXPECT_EQ(run(KQConvertLatin1ToUTF8, emptyText, count, f), Bytes{});
      EXPECT_EQ(run(KQConvertEBCDICToUTF8, emptyText, count, f), Bytes{});
      EXPECT_EQ(run(KQConvertASCIIToUCS4, emptyText, count, f), Codepoints{});
      EXPECT_EQ(run(KQConvertUCS4ToUTF8, zeroInt, count, f), Bytes{});
      EXPECT_EQ(run(KQConvertUCS4ToUTF16, zeroInt, count, f), Units{});
      EXPECT_EQ(run(KQConvertEBCDICWToUTF8, zeroInt, count, f), Bytes{});
      EXPECT_EQ(run(KQConvertUTF16ToUTF8, zeroUnit, count, f), Bytes{});
      EXPECT_EQ(run(KQConvertUTF16ToUCS4, zeroUnit, count, f), Codepoints{});
      EXPECT_EQ(run(KQConvertUCS2ToUTF8, zeroUnit, count, f), Bytes{});
    }
  }
}

// Results that outgrow their first size (count + 1 units) must grow intact.
TEST(KQXMLCodecTest, GrowingResultsKeepEveryUnit) {
  const int n = 200;
  // 200 code points at four UTF-8 bytes each need 800 bytes, far beyond the 201 units first
  // allocated.
  const Codepoints supplementary(n, 0x10000);
  std::string fourBytes;
  Units pairs;
  for (int i = 0; i < n; ++i) {
    fourBytes += "\xF0\x90\x80\x80";
    pairs.insert(pairs.end(), {0xD800, 0xDC00});
  }
  EXPECT_EQ(run(KQConvertUCS4ToUTF8, supplementary.data(), n, kStrict), bytes(fourBytes));
  EXPECT_EQ(run(KQConvertUCS4ToUTF16, supplementary.data(), n, kStrict), pairs);
  EXPECT_EQ(run(KQConvertUTF16ToUTF8, pairs.data(), static_cast<int>(pairs.size()), kStrict), bytes(fourBytes));
  // The terminator is added only now, so the counted call above sees exactly the pairs.
  pairs.push_back(0);
  EXPECT_EQ(run(KQConvertUTF16ToUTF8, pairs.data(), -1, kStrict), bytes(fourBytes));

  const Units threeByteUnits(n, 0x800);
  std::string threeBytes;
  for (int i = 0; i < n; ++i) {
    threeBytes += "\xE0\xA0\x80";
  }
  EXPECT_EQ(run(KQConvertUCS2ToUTF8, threeByteUnits.data(), n, kStrict), bytes(threeBytes));
  EXPECT_EQ(run(KQConvertUTF16ToUTF8, threeByteUnits.data(), n, kStrict), bytes(threeBytes));

  const std::string latin1(n, '\xE9');
  std::string twoBytes;
  for (int i = 0; i < n; ++i) {
    twoBytes += "\xC3\xA9";
  }
  EXPECT_EQ(run(KQConvertLatin1ToUTF8, latin1.data(), n, kStrict), bytes(twoBytes));
  // 0x51 decodes to U+00A9, which takes two UTF-8 bytes, so the result doubles in size.
  const std::string copyright(n, '\x51');
  std::string copyrights;
  for (int i = 0; i < n; ++i) {
    copyrights += "\xC2\xA9";
  }
  EXPECT_EQ(run(KQConvertEBCDICToUTF8, copyright.data(), n, kStrict), bytes(copyrights));
}

TEST(KQXMLCodecTest, RefusalRaisesInvalidXMLWithItsCode) {
  // The control character sits after valid text, so the refusal comes partway through the input.
  const char text[] = "ok\x01";
  try {
    kq_free(KQConvertUTF8ToUCS4(text, -1, 1, 0));
    // Reached only if the conversion returned; on a throw nothing was allocated for kq_free to
    // release.
    FAIL() << "no exception";
  } catch (const KQInvalidXMLException& e) {
    EXPECT_EQ(e.getErrorCode(), kInvalidXMLCode);
  }
}

// ---- Classes and validators -------------------------------------------------------------

TEST(KQXMLCodecTest, CodepointIsValidMatchesTheXMLCharProduction) {
  // Valid means tab, LF, CR, 0x20 to 0xD7FF, 0xE000 to 0xFFFD, or 0x10000 to 0x10FFFF; each row
  // sits just inside or just outside one of those bounds.
  const struct {
    int c;
    bool valid;
  } cases[] = {
      {INT_MIN, false}, {-1, false},     {0, false},      {0x08, false},    {0x09, true},
      {0x0A, true},     {0x0B, false},   {0x0D, true},    {0x1F, false},    {0x20, true},
      {0xD7FF, true},   {0xD800, false}, {0xDFFF, false}, {0xE000, true},   {0xFFFD, true},
      {0xFFFE, false},  {0xFFFF, false}, {0x10000, true}, {0x10FFFF, true}, {0x110000, false},
  };
  for (const auto& c : cases) {
    // Any non-zero return counts as valid.
    EXPECT_EQ(KQCodepointIsValid(c.c) != 0, c.valid) << std::hex << c.c;
  }
}

TEST(KQXMLCodecTest, NameCharacterClassesFollowAppendixB) {
  const struct {
    int c;
    bool nameChar;
    bool nameStart;
  } cases[] = {
      {'a', true, true},      {'Z', true, true},      {'0', true, false},     {'.', true, false},
      {'-', true, false},     {'_', true, true},      {':', true, true},      {' ', false, false},
      {'!', false, false},    {0xB7, true, false},    {0xD7, false, false},   {0xC0, true, true},
      {0x0300, true, false},  {0x0660, true, false},  {0x06E6, true, true},   {0x06E7, true, false},
      {0x0905, true, true},   {0x0F69, true, true},   {0x0F6A, false, false}, {0x10A0, true, true},
      {0x3007, true, true},   {0x3021, true, true},   {0x302A, true, false},  {0x3005, true, false},
      {0x4E00, true, true},   {0x9FA5, true, true},   {0x9FA6, false, false}, {0xAC00, true, true},
      {0xD7A3, true, true},   {0xD7A4, false, false}, {0x2000, false, false}, {0x10000, false, false},
      {0x3000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.c);
    EXPECT_EQ(KQCodepointIsValidForName(c.c) != 0, c.nameChar);
    const int one[] = {c.c};
    // A single character forms a whole name, so passing the name check means it may start a name.
    const Expect<char> utf8 = run(KQConvertUCS4ToUTF8, one, 1, kStrict);
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(KQValidUTF8ForName(utf8->data(), static_cast<int>(utf8->size())) != 0, c.nameStart);
  }
}

TEST(KQXMLCodecTest, ValidUTF8ForNameChecksNamesAndTheReservedPrefix) {
  const struct {
    std::string name;
    int count;
    bool valid;
  } cases[] = {
      {"a", -1, true},
      {"_x", -1, true},
      {"xm", -1, true},
      {"a1-b.c", -1, true},
      {":a", -1, true},
      {"Xm", -1, true},
      {"xnl", -1, true},
      {"mxl", -1, true},
      {"\xC3\xA9t\xC3\xA9", -1, true},
      {"a\xCC\x80", -1, true},
      {"1a", -1, false},
      {"-a", -1, false},
      {"xml", -1, false},
      {"XmLfoo", -1, false},
      {"xMl", -1, false},
      {"", -1, false},
      {"a b", -1, false},
      {"a\t", -1, false},
      {"\xCC\x80"
       "a",
       -1, false},
      {"\xC2\xB7"
       "a",
       -1, false},
      {"a\xED\xA0\x80", -1, false},
      {"a\xC3", -1, false},
      {"xml", 2, true},
      {"a b", 1, true},
      {"ab", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + std::to_string(c.count));
    EXPECT_EQ(KQValidUTF8ForName(c.name.c_str(), c.count) != 0, c.valid);
  }
}

// The fifth edition of XML 1.0 names by broad ranges that hold every name
// character of the earlier editions and many more; the reserved prefix and
// strict decoding hold for both checks.
TEST(KQXMLCodecTest, FifthEditionNamesReachBeyondTheEarlierEditions) {
  const struct {
    std::string name;
    int count;
    bool earlier;
    bool fifth;
  } cases[] = {
      {"a1-b.c", -1, true, true},
      {"a\xC2\xB7", -1, true, true},           // U+00B7 after a letter
      {"a\xCC\x80", -1, true, true},           // U+0300 after a letter
      {"\xE2\x81\xB0", -1, false, true},       // U+2070
      {"\xE3\x90\x80x", -1, false, true},      // U+3400
      {"\xE9\xBE\xA6", -1, false, true},       // U+9FA6
      {"\xCD\xBF", -1, false, true},           // U+037F
      {"\xD2\x83z", -1, false, true},          // U+0483 first
      {"a\xE2\x80\xBF", -1, false, true},      // U+203F after a letter
      {"\xF0\x90\x80\x80", -1, false, true},   // U+10000
      {"a\xF3\xAF\xBF\xBF", -1, false, true},  // U+EFFFF
      {"Xm\xE2\x81\xB0", -1, false, true},
      {"a\xE2\x81\xB0", 1, true, true},
      {"\xC2\xB7z", -1, false, false},          // U+00B7 first
      {"\xCC\x80z", -1, false, false},          // U+0300 first
      {"\xE2\x80\xBFz", -1, false, false},      // U+203F first
      {"a\xF3\xB0\x80\x80", -1, false, false},  // U+F0000
      {"a\xEF\xBF\xBE", -1, false, false},      // U+FFFE
      {"a\xEF\xB7\x90", -1, false, false},      // U+FDD0
      {"a\xC3\x97", -1, false, false},          // U+00D7
      {"a\xCD\xBE", -1, false, false},          // U+037E
      {"a\xED\xA0\x80", -1, false, false},      // an encoded surrogate
      {"a\xC0\x80", -1, false, false},          // an over-long form
      {"xml\xE2\x81\xB0", -1, false, false},
      {"XmL", -1, false, false},
      {"a b", -1, false, false},
      {"", -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + std::to_string(c.count));
    EXPECT_EQ(KQValidUTF8ForName(c.name.c_str(), c.count) != 0, c.earlier);
    EXPECT_EQ(KQValidUTF8ForFifthEditionName(c.name.c_str(), c.count) != 0, c.fifth);
  }
  // Every character of the plane: a name of an earlier edition is one of the
  // fifth, first or after a letter.
  for (int c = 1; c < 0x10000; ++c) {
    // Covers the whole Basic Multilingual Plane, surrogates included, each encoded leniently and
    // tried both before and after a letter.
    const int one[] = {c};
    const Expect<char> utf8 = run(KQConvertUCS4ToUTF8, one, 1, kLenient);
    ASSERT_TRUE(utf8.has_value());
    const std::string character(utf8->data(), utf8->size());
    for (const std::string& name : {character + "a", "a" + character}) {
      const int n = static_cast<int>(name.size());
      // Only names the older check accepts are tested, since the fifth-edition check is expected
      // to accept more.
      if (KQValidUTF8ForName(name.c_str(), n)) {
        ASSERT_TRUE(KQValidUTF8ForFifthEditionName(name.c_str(), n)) << std::hex << c;
      }
    }
  }
}

TEST(KQXMLCodecTest, ValidUTF8AndValidUCS) {
  const struct {
    std::string text;
    int count;
    bool valid;
  } texts[] = {
      {"", -1, false},
      {"abc", 0, false},
      {"abc", -1, true},
      {"\t\n\r", -1, true},
      {"\xC3\xA9", -1, true},
      {"\xC3", -1, false},
      {"\x01", -1, false},
      {"\xC0\x80", -1, false},
      {"\xF4\x90\x80\x80", -1, false},
      {"\xED\xA0\x80", -1, true},
      {"\xF8\x88\x80\x80\x80", -1, true},
      {std::string("a\0b", 3), 3, false},
      {"ab\xC3", 2, true},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(testing::PrintToString(t.text));
    EXPECT_EQ(KQValidUTF8(t.text.c_str(), t.count) != 0, t.valid);
  }

  const int empty[] = {0};
  // Unlike KQValidUTF8, an empty UCS input counts as valid.
  EXPECT_TRUE(KQValidUCS(empty, 0));
  EXPECT_TRUE(KQValidUCS(empty, -1));
  const int good[] = {'a', 0xE000, 0x10FFFF, 0};
  EXPECT_TRUE(KQValidUCS(good, -1));
  EXPECT_FALSE(KQValidUCS(good, 4));  // a zero inside the count is no XML character
  const int surrogate[] = {'a', 0xD800, 0};
  EXPECT_FALSE(KQValidUCS(surrogate, -1));
}

// What a descriptor carries back as an attribute value: UTF-8 by RFC 3629
// with control characters (as references), never NUL, U+FFFE or U+FFFF.
TEST(KQXMLCodecTest, ClassifyXMLTextJudgesWhatADocumentCarriesBack) {
  const int kReadable = KQ_XML_TEXT_READABLE;
  const int kNotUTF8 = KQ_XML_TEXT_NOT_UTF8;
  const int kForbidden = KQ_XML_TEXT_FORBIDDEN_CHARACTER;
  const struct {
    std::string text;
    int count;
    int expected;
  } texts[] = {
      {"", -1, kReadable},
      {"plain", -1, kReadable},
      {"a\nb\r\t", -1, kReadable},
      {"\x01\x1F\x7F", -1, kReadable},
      {"\xC2\x80\xC3\xA9\xE2\x82\xAC", -1, kReadable},
      {"\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD", -1, kReadable},  // U+D7FF, U+E000, U+FFFD
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", -1, kReadable},      // U+10000, U+10FFFF
      {"\xEF\xB7\x90", -1, kReadable},                          // U+FDD0 is an XML character
      {"a\xC3", -1, kNotUTF8},
      {"\xFF", -1, kNotUTF8},
      {"\x80", -1, kNotUTF8},
      {"\xC0\xAF", -1, kNotUTF8},
      {"\xE0\x80\xAF", -1, kNotUTF8},
      {"\xED\xA0\x80", -1, kNotUTF8},
      {"\xED\xBF\xBF", -1, kNotUTF8},
      {"\xF4\x90\x80\x80", -1, kNotUTF8},
      {"\xF8\x88\x80\x80\x80", -1, kNotUTF8},
      {"\xFC\x84\x80\x80\x80\x80", -1, kNotUTF8},
      {"\xE2\x82\xAC", 2, kNotUTF8},
      {"\xEF\xBF\xBE", -1, kForbidden},
      {"ok\xEF\xBF\xBF", -1, kForbidden},
      {std::string("a\0b", 3), 3, kForbidden},
      {std::string("a\0\xFF", 3), -1, kReadable},
      {"\xEF\xBF\xBE\xFF", -1, kForbidden},  // the first fault decides
      {"\xFF\xEF\xBF\xBE", -1, kNotUTF8},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(testing::PrintToString(t.text) + " count " + std::to_string(t.count));
    const ExactBuffer<char> in(bytes(t.text));
    // Zero-terminated cases read the string with its terminator, so "a\0\xFF" stops at the zero;
    // counted cases read an exact buffer, so any read past the count is caught.
    EXPECT_EQ(t.expected, KQClassifyXMLText(t.count == -1 ? t.text.c_str() : in.data(), t.count));
  }
}

TEST(KQXMLCodecTest, CountCharactersCountsDecodingSteps) {
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(KQCountCharacters(mixed.c_str(), -1, 1, 0), 4);
  // Three bytes cover 'a' and é, so the count is 2.
  EXPECT_EQ(KQCountCharacters(mixed.c_str(), 3, 1, 0), 2);
  EXPECT_EQ(KQCountCharacters("", -1, 1, 0), 0);
  // In lenient mode the bad continuation is swallowed with its lead byte, leaving one character;
  // strict+allow counts each byte, giving 2.
  EXPECT_EQ(KQCountCharacters("\xC3"
                              "A",
                              -1, 0, 0),
            1);
  EXPECT_EQ(KQCountCharacters("\xC3"
                              "A",
                              -1, 1, 1),
            2);
  EXPECT_THROW(KQCountCharacters("\xC3"
                                 "A",
                                 -1, 1, 0),
               KQInvalidXMLException);
  // Control characters count as characters in lenient mode.
  EXPECT_EQ(KQCountCharacters("\x01\x02", -1, 0, 0), 2);
}

}  // namespace
