/*
 * Character codecs and XML 1.0 character classes.
 *
 * Every conversion is a loop of two per-character steps: a decoder that
 * turns one unit (or one UTF-8 sequence) of the source into a code point and
 * an encoder that turns the code point into units of the target. The steps
 * never throw; they report a refused value, and only the exported conversion
 * functions turn that into an exception, so that the validators can use the
 * same decoder without paying for (and logging) exceptions.
 *
 * Input is always bounded by the count: text handed to these functions comes
 * from clusters and files, and a counted buffer need not be terminated.
 */
#include "KQXMLCodec.h"

#include <cstddef>
#include <cstdint>

#include "KQException.h"
#include "kq_os.h"

namespace {

// ---- Constants -------------------------------------------------------------

// What a lenient decoder yields for a malformed or forbidden character.
const int kReplacementCodepoint = 0x20;

// Results that can outgrow their first size grow by this many units.
const size_t kGrowthUnits = 64;

// KQConvertUTF16ToUTF8 sizes its first result as count + this many bytes,
// or kGrowthUnits + this many when the count is not known (-1).
const size_t kUTF16ToUTF8Slack = 7;

// Longest encoder output: a 6-byte UTF-8 sequence.
const size_t kMaxUnitsPerCodepoint = 6;

// Count argument that means "up to the first zero unit".
const int kZeroTerminated = -1;

const int kTab = 0x09;
const int kLineFeed = 0x0A;
const int kCarriageReturn = 0x0D;
const int kFirstPrintable = 0x20;
const int kFirstNonASCII = 0x80;

const int kHighSurrogateFirst = 0xD800;
const int kHighSurrogateLast = 0xDBFF;
const int kLowSurrogateFirst = 0xDC00;
const int kLowSurrogateLast = 0xDFFF;
const int kFirstSupplementary = 0x10000;
const int kLastCodepoint = 0x10FFFF;
// (high << 10) + low - kSurrogateOffset gives the supplementary code point.
const int kSurrogateOffset = 0x35FDC00;

// UTF-16 units that no mode lets through KQConvertUTF16ToUTF8.
const int kNonCharacterFFFE = 0xFFFE;
const int kNonCharacterFFFF = 0xFFFF;

const unsigned char kContinuationFirst = 0x80;
const unsigned char kContinuationLast = 0xBF;
const unsigned char kContinuationBits = 0x3F;
const int kContinuationShift = 6;

// Upper limits of the RFC 2279 sequence lengths 1 to 5; beyond is 6 bytes.
const int kUTF8Limit1 = 0x7F;
const int kUTF8Limit2 = 0x7FF;
const int kUTF8Limit3 = 0xFFFF;
const int kUTF8Limit4 = 0x1FFFFF;
const int kUTF8Limit5 = 0x3FFFFFF;

// Lead bytes that never begin a sequence: 0xC0 and 0xC1 could only start
// over-long 2-byte forms, 0xFE and 0xFF name no length at all.
const unsigned char kFirstLeadByte = 0xC2;
const unsigned char kLastLeadByte = 0xFD;

// The smallest value of each sequence length; a sequence decoding below it
// is an over-long form of a shorter one (an over-long '<' or NUL must not
// slip past a check made on the bytes).
const unsigned int kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

const int kLatin1Mask = 0xFF;
const int kUCS2Mask = 0xFFFF;
const int kASCIIMask = 0x7F;
const int kEBCDICMask = 0xFF;

// An EBCDIC_TO_UCS4_TABLE entry that marks a byte without a mapping.
const int kEBCDICNoMapping = 127;
// The EBCDIC byte ('.') for every code point without an encoding.
const unsigned char kEBCDICUnmappable = 0x4B;
const int kUCS4ToEBCDICSize = 127;

// ---- EBCDIC tables -----------------------------------------------------------

// Code page 1047 for printable ASCII and C0 controls, with LF for 0x15, FS
// and RS twice, SUB for the C1 control positions and a few fixed specials;
// everything else, DEL included, is kEBCDICNoMapping.
const int32_t EBCDIC_TO_UCS4_TABLE[256] = {
    0x00, 0x01, 0x02, 0x03, 0x1A, 0x09, 0x1A, 0x7F,  // 0x00
    0x1A, 0x1A, 0x1A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  // 0x08
    0x10, 0x11, 0x12, 0x13, 0x1A, 0x0A, 0x08, 0x1A,  // 0x10
    0x18, 0x19, 0x1A, 0x1A, 0x1C, 0x1D, 0x1E, 0x1F,  // 0x18
    0x1A, 0x1A, 0x1C, 0x1A, 0x1A, 0x0A, 0x17, 0x1B,  // 0x20
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x05, 0x06, 0x07,  // 0x28
    0x1A, 0x1A, 0x16, 0x1A, 0x1A, 0x1E, 0x1A, 0x04,  // 0x30
    0x1A, 0x1A, 0x1A, 0x1A, 0x14, 0x15, 0x1A, 0x1A,  // 0x38
    0x20, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0x40
    0x7F, 0x7F, 0x7F, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,  // 0x48
    0x26, 0xA9, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0x50
    0x7F, 0x7F, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,  // 0x58
    0x2D, 0x2F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0x60
    0x7F, 0x7F, 0xBA, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,  // 0x68
    0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0x70
    0x7F, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,  // 0x78
    0x7F, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,  // 0x80
    0x68, 0x69, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0x88
    0x7F, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70,  // 0x90
    0x71, 0x72, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0x98
    0x7F, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78,  // 0xA0
    0x79, 0x7A, 0x7F, 0x7F, 0x7F, 0x5B, 0x7F, 0x7F,  // 0xA8
    0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0xB0
    0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x5D, 0x7F, 0x7F,  // 0xB8
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,  // 0xC0
    0x48, 0x49, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0xC8
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50,  // 0xD0
    0x51, 0x52, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0xD8
    0x5C, 0x7F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,  // 0xE0
    0x59, 0x5A, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0xE8
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,  // 0xF0
    0x38, 0x39, 0xB3, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0xF8
};

// Code points 0 to 126; LF, FS and RS go to 0x15, 0x22 and 0x35.
const unsigned char UCS4_TO_EBCDIC_TABLE[kUCS4ToEBCDICSize] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F,  // U+0000
    0x16, 0x05, 0x15, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  // U+0008
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26,  // U+0010
    0x18, 0x19, 0x3F, 0x27, 0x22, 0x1D, 0x35, 0x1F,  // U+0018
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D,  // U+0020
    0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,  // U+0028
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,  // U+0030
    0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,  // U+0038
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,  // U+0040
    0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,  // U+0048
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6,  // U+0050
    0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F, 0x6D,  // U+0058
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,  // U+0060
    0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,  // U+0068
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,  // U+0070
    0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1,        // U+0078
};

// ---- XML 1.0 Appendix B character classes ---------------------------------

struct CodepointRange {
  int first;
  int last;
};

template <size_t N>
bool inRanges(const CodepointRange (&ranges)[N], int c) {
  size_t low = 0;
  size_t high = N;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (c < ranges[mid].first) {
      high = mid;
    } else if (c > ranges[mid].last) {
      low = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

// BaseChar up to U+06E6.
const CodepointRange kBaseChars1[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x0131}, {0x0134, 0x013E},
    {0x0141, 0x0148}, {0x014A, 0x017E}, {0x0180, 0x01C3}, {0x01CD, 0x01F0}, {0x01F4, 0x01F5}, {0x01FA, 0x0217},
    {0x0250, 0x02A8}, {0x02BB, 0x02C1}, {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
    {0x03A3, 0x03CE}, {0x03D0, 0x03D6}, {0x03DA, 0x03DA}, {0x03DC, 0x03DC}, {0x03DE, 0x03DE}, {0x03E0, 0x03E0},
    {0x03E2, 0x03F3}, {0x0401, 0x040C}, {0x040E, 0x044F}, {0x0451, 0x045C}, {0x045E, 0x0481}, {0x0490, 0x04C4},
    {0x04C7, 0x04C8}, {0x04CB, 0x04CC}, {0x04D0, 0x04EB}, {0x04EE, 0x04F5}, {0x04F8, 0x04F9}, {0x0531, 0x0556},
    {0x0559, 0x0559}, {0x0561, 0x0586}, {0x05D0, 0x05EA}, {0x05F0, 0x05F2}, {0x0621, 0x063A}, {0x0641, 0x064A},
    {0x0671, 0x06B7}, {0x06BA, 0x06BE}, {0x06C0, 0x06CE}, {0x06D0, 0x06D3}, {0x06D5, 0x06D5}, {0x06E5, 0x06E6},
};

// BaseChar from U+0905 to U+0F69.
const CodepointRange kBaseChars2[] = {
    {0x0905, 0x0939}, {0x093D, 0x093D}, {0x0958, 0x0961}, {0x0985, 0x098C}, {0x098F, 0x0990}, {0x0993, 0x09A8},
    {0x09AA, 0x09B0}, {0x09B2, 0x09B2}, {0x09B6, 0x09B9}, {0x09DC, 0x09DD}, {0x09DF, 0x09E1}, {0x09F0, 0x09F1},
    {0x0A05, 0x0A0A}, {0x0A0F, 0x0A10}, {0x0A13, 0x0A28}, {0x0A2A, 0x0A30}, {0x0A32, 0x0A33}, {0x0A35, 0x0A36},
    {0x0A38, 0x0A39}, {0x0A59, 0x0A5C}, {0x0A5E, 0x0A5E}, {0x0A72, 0x0A74}, {0x0A85, 0x0A8B}, {0x0A8D, 0x0A8D},
    {0x0A8F, 0x0A91}, {0x0A93, 0x0AA8}, {0x0AAA, 0x0AB0}, {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9}, {0x0ABD, 0x0ABD},
    {0x0AE0, 0x0AE0}, {0x0B05, 0x0B0C}, {0x0B0F, 0x0B10}, {0x0B13, 0x0B28}, {0x0B2A, 0x0B30}, {0x0B32, 0x0B33},
    {0x0B36, 0x0B39}, {0x0B3D, 0x0B3D}, {0x0B5C, 0x0B5D}, {0x0B5F, 0x0B61}, {0x0B85, 0x0B8A}, {0x0B8E, 0x0B90},
    {0x0B92, 0x0B95}, {0x0B99, 0x0B9A}, {0x0B9C, 0x0B9C}, {0x0B9E, 0x0B9F}, {0x0BA3, 0x0BA4}, {0x0BA8, 0x0BAA},
    {0x0BAE, 0x0BB5}, {0x0BB7, 0x0BB9}, {0x0C05, 0x0C0C}, {0x0C0E, 0x0C10}, {0x0C12, 0x0C28}, {0x0C2A, 0x0C33},
    {0x0C35, 0x0C39}, {0x0C60, 0x0C61}, {0x0C85, 0x0C8C}, {0x0C8E, 0x0C90}, {0x0C92, 0x0CA8}, {0x0CAA, 0x0CB3},
    {0x0CB5, 0x0CB9}, {0x0CDE, 0x0CDE}, {0x0CE0, 0x0CE1}, {0x0D05, 0x0D0C}, {0x0D0E, 0x0D10}, {0x0D12, 0x0D28},
    {0x0D2A, 0x0D39}, {0x0D60, 0x0D61}, {0x0E01, 0x0E2E}, {0x0E30, 0x0E30}, {0x0E32, 0x0E33}, {0x0E40, 0x0E45},
    {0x0E81, 0x0E82}, {0x0E84, 0x0E84}, {0x0E87, 0x0E88}, {0x0E8A, 0x0E8A}, {0x0E8D, 0x0E8D}, {0x0E94, 0x0E97},
    {0x0E99, 0x0E9F}, {0x0EA1, 0x0EA3}, {0x0EA5, 0x0EA5}, {0x0EA7, 0x0EA7}, {0x0EAA, 0x0EAB}, {0x0EAD, 0x0EAE},
    {0x0EB0, 0x0EB0}, {0x0EB2, 0x0EB3}, {0x0EBD, 0x0EBD}, {0x0EC0, 0x0EC4}, {0x0F40, 0x0F47}, {0x0F49, 0x0F69},
};

// BaseChar from U+10A0 to U+D7A3 (the Hangul syllables close it).
const CodepointRange kBaseChars3[] = {
    {0x10A0, 0x10C5}, {0x10D0, 0x10F6}, {0x1100, 0x1100}, {0x1102, 0x1103}, {0x1105, 0x1107}, {0x1109, 0x1109},
    {0x110B, 0x110C}, {0x110E, 0x1112}, {0x113C, 0x113C}, {0x113E, 0x113E}, {0x1140, 0x1140}, {0x114C, 0x114C},
    {0x114E, 0x114E}, {0x1150, 0x1150}, {0x1154, 0x1155}, {0x1159, 0x1159}, {0x115F, 0x1161}, {0x1163, 0x1163},
    {0x1165, 0x1165}, {0x1167, 0x1167}, {0x1169, 0x1169}, {0x116D, 0x116E}, {0x1172, 0x1173}, {0x1175, 0x1175},
    {0x119E, 0x119E}, {0x11A8, 0x11A8}, {0x11AB, 0x11AB}, {0x11AE, 0x11AF}, {0x11B7, 0x11B8}, {0x11BA, 0x11BA},
    {0x11BC, 0x11C2}, {0x11EB, 0x11EB}, {0x11F0, 0x11F0}, {0x11F9, 0x11F9}, {0x1E00, 0x1E9B}, {0x1EA0, 0x1EF9},
    {0x1F00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59},
    {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE},
    {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4},
    {0x1FF6, 0x1FFC}, {0x2126, 0x2126}, {0x212A, 0x212B}, {0x212E, 0x212E}, {0x2180, 0x2182}, {0x3041, 0x3094},
    {0x30A1, 0x30FA}, {0x3105, 0x312C}, {0xAC00, 0xD7A3},
};

const CodepointRange kIdeographics[] = {
    {0x3007, 0x3007},
    {0x3021, 0x3029},
    {0x4E00, 0x9FA5},
};

const CodepointRange kCombiningChars[] = {
    {0x0300, 0x0345}, {0x0360, 0x0361}, {0x0483, 0x0486}, {0x0591, 0x05A1}, {0x05A3, 0x05B9}, {0x05BB, 0x05BD},
    {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C4}, {0x064B, 0x0652}, {0x0670, 0x0670}, {0x06D6, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0901, 0x0903}, {0x093C, 0x093C}, {0x093E, 0x094D}, {0x0951, 0x0954},
    {0x0962, 0x0963}, {0x0981, 0x0983}, {0x09BC, 0x09BC}, {0x09BE, 0x09C4}, {0x09C7, 0x09C8}, {0x09CB, 0x09CD},
    {0x09D7, 0x09D7}, {0x09E2, 0x09E3}, {0x0A02, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A3E, 0x0A42}, {0x0A47, 0x0A48},
    {0x0A4B, 0x0A4D}, {0x0A70, 0x0A71}, {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC}, {0x0ABE, 0x0AC5}, {0x0AC7, 0x0AC9},
    {0x0ACB, 0x0ACD}, {0x0B01, 0x0B03}, {0x0B3C, 0x0B3C}, {0x0B3E, 0x0B43}, {0x0B47, 0x0B48}, {0x0B4B, 0x0B4D},
    {0x0B56, 0x0B57}, {0x0B82, 0x0B83}, {0x0BBE, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCD}, {0x0BD7, 0x0BD7},
    {0x0C01, 0x0C03}, {0x0C3E, 0x0C44}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56}, {0x0C82, 0x0C83},
    {0x0CBE, 0x0CC4}, {0x0CC6, 0x0CC8}, {0x0CCA, 0x0CCD}, {0x0CD5, 0x0CD6}, {0x0D02, 0x0D03}, {0x0D3E, 0x0D43},
    {0x0D46, 0x0D48}, {0x0D4A, 0x0D4D}, {0x0D57, 0x0D57}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EB9}, {0x0EBB, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35},
    {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F3E, 0x0F3F}, {0x0F71, 0x0F84}, {0x0F86, 0x0F8B}, {0x0F90, 0x0F95},
    {0x0F97, 0x0F97}, {0x0F99, 0x0FAD}, {0x0FB1, 0x0FB7}, {0x0FB9, 0x0FB9}, {0x20D0, 0x20DC}, {0x20E1, 0x20E1},
    {0x302A, 0x302F}, {0x3099, 0x309A},
};

const CodepointRange kDigits[] = {
    {0x0030, 0x0039}, {0x0660, 0x0669}, {0x06F0, 0x06F9}, {0x0966, 0x096F}, {0x09E6, 0x09EF},
    {0x0A66, 0x0A6F}, {0x0AE6, 0x0AEF}, {0x0B66, 0x0B6F}, {0x0BE7, 0x0BEF}, {0x0C66, 0x0C6F},
    {0x0CE6, 0x0CEF}, {0x0D66, 0x0D6F}, {0x0E50, 0x0E59}, {0x0ED0, 0x0ED9}, {0x0F20, 0x0F29},
};

const CodepointRange kExtenders[] = {
    {0x00B7, 0x00B7}, {0x02D0, 0x02D1}, {0x0387, 0x0387}, {0x0640, 0x0640}, {0x0E46, 0x0E46},
    {0x0EC6, 0x0EC6}, {0x3005, 0x3005}, {0x3031, 0x3035}, {0x309D, 0x309E}, {0x30FC, 0x30FE},
};

bool isa_base_char1(int c) { return inRanges(kBaseChars1, c); }
bool isa_base_char2(int c) { return inRanges(kBaseChars2, c); }
bool isa_base_char3(int c) { return inRanges(kBaseChars3, c); }

bool isa_base_char(int c) { return isa_base_char1(c) || isa_base_char2(c) || isa_base_char3(c); }

bool isa_ideographic(int c) { return inRanges(kIdeographics, c); }

// Names are nearly always ASCII, and the tables hold no ASCII character
// besides the letters and digits: ASCII is classified without searching them.
bool isASCIILetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isa_letter(int c) {
  if (c < kFirstNonASCII) {
    return isASCIILetter(c);
  }
  return isa_base_char(c) || isa_ideographic(c);
}
bool isa_combining_char(int c) { return inRanges(kCombiningChars, c); }
bool isa_digit(int c) { return inRanges(kDigits, c); }
bool isa_extender(int c) { return inRanges(kExtenders, c); }

bool isXMLChar(int c) {
  return c == kTab || c == kLineFeed || c == kCarriageReturn || (c >= kFirstPrintable && c < kHighSurrogateFirst) ||
         (c > kLowSurrogateLast && c < kNonCharacterFFFE) || (c >= kFirstSupplementary && c <= kLastCodepoint);
}

bool isXMLNameChar(int c) {
  if (c < kFirstNonASCII) {
    return isASCIILetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':';
  }
  return isXMLChar(c) && (isa_letter(c) || isa_digit(c) || isa_combining_char(c) || isa_extender(c) || c == '.' ||
                          c == '-' || c == '_' || c == ':');
}

// First characters of a name: Letter, '_' or ':'.
bool isXMLNameStartChar(int c) { return (isa_letter(c) && isXMLNameChar(c)) || c == '_' || c == ':'; }

// ---- XML 1.0 fifth edition name characters ---------------------------------
// The fifth edition replaced the tables of Appendix B by broad ranges that
// hold all of them; the descriptor parser reads names by these ranges.

const CodepointRange kFifthEditionNameStartChars[] = {
    {':', ':'},       {'A', 'Z'},       {'_', '_'},       {'a', 'z'},         {0x00C0, 0x00D6}, {0x00D8, 0x00F6},
    {0x00F8, 0x02FF}, {0x0370, 0x037D}, {0x037F, 0x1FFF}, {0x200C, 0x200D},   {0x2070, 0x218F}, {0x2C00, 0x2FEF},
    {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF},
};

// Name characters that may not begin a name.
const CodepointRange kFifthEditionLaterNameChars[] = {
    {'-', '.'}, {'0', '9'}, {0x00B7, 0x00B7}, {0x0300, 0x036F}, {0x203F, 0x2040},
};

bool isFifthEditionNameStartChar(int c) { return inRanges(kFifthEditionNameStartChars, c); }

bool isFifthEditionNameChar(int c) {
  return isFifthEditionNameStartChar(c) || inRanges(kFifthEditionLaterNameChars, c);
}

// ---- Failures ------------------------------------------------------------------

[[noreturn]] void raiseInvalidXML(long line) {
  KQInvalidXMLException e(0);
  KQThrowLogged(e, __FILE__, line);
}

[[noreturn]] void raiseOutOfMemory(long line) {
  KQOutOfMemException e(0);
  KQThrowLogged(e, __FILE__, line);
}

// ---- Flags -----------------------------------------------------------------------

struct Mode {
  Mode(unsigned char strictFlag, unsigned char allowFlag) : strict(strictFlag != 0), allowInvalid(allowFlag != 0) {}

  // Strict and not allowing: a forbidden value must be refused.
  bool refuses() const { return strict && !allowInvalid; }
  // The test that every encoding step applies in the refusing mode.
  bool accepts(int c) const { return !refuses() || isXMLChar(c); }

  bool strict;
  bool allowInvalid;
};

// ---- The result being built ----------------------------------------------------

// Owns a result array while it is filled, so that every failure path frees
// it; release() hands it, terminated, to the caller.
template <typename Unit>
class CodecResult {
public:
  explicit CodecResult(size_t firstUnits) : mData(nullptr), mCapacity(0), mUsed(0) { resize(firstUnits, __LINE__); }
  ~CodecResult() {
    if (mData != nullptr) {
      kq_free(mData);
    }
  }
  CodecResult(const CodecResult&) = delete;
  CodecResult& operator=(const CodecResult&) = delete;

  void append(const Unit* units, size_t count) {
    if (mCapacity - mUsed < count + 1) {
      size_t capacity = mCapacity;
      while (capacity - mUsed < count + 1) {
        capacity += kGrowthUnits;
      }
      resize(capacity, __LINE__);
    }
    for (size_t i = 0; i < count; ++i) {
      mData[mUsed++] = units[i];
    }
  }

  Unit* release() {
    mData[mUsed] = 0;
    Unit* result = mData;
    mData = nullptr;
    return result;
  }

private:
  void resize(size_t units, long line) {
    if (units > SIZE_MAX / sizeof(Unit)) {
      raiseOutOfMemory(line);
    }
    void* grown = (mData == nullptr) ? kq_malloc(units * sizeof(Unit)) : kq_realloc(mData, units * sizeof(Unit));
    if (grown == nullptr) {
      raiseOutOfMemory(line);
    }
    mData = static_cast<Unit*>(grown);
    mCapacity = units;
  }

  Unit* mData;
  size_t mCapacity;
  size_t mUsed;
};

// ---- Input length ----------------------------------------------------------------

template <typename Unit>
size_t unitsBeforeZero(const Unit* s) {
  size_t n = 0;
  while (s[n] != 0) {
    ++n;
  }
  return n;
}

size_t unitsBeforeZero(const char* s) { return kq_strlen(s); }

// A negative count other than -1 names no input at all.
template <typename Unit>
size_t inputLength(const Unit* s, int count) {
  if (count == kZeroTerminated) {
    return unitsBeforeZero(s);
  }
  return count > 0 ? static_cast<size_t>(count) : 0;
}

// ---- Per-character steps -----------------------------------------------------
// Decoders: (input, units available (at least 1), mode, code point out,
// units consumed out). Encoders: (code point, mode, units out, unit count
// out). Both return false when the value is refused (strict, not allowing).

bool isContinuation(unsigned char b) { return b >= kContinuationFirst && b <= kContinuationLast; }

// A malformed sequence: a space and `length` bytes when lenient, the lead
// byte alone when strict and allowing, a refusal otherwise.
bool refuseSequence(unsigned char lead, size_t length, Mode mode, int* c, size_t* consumed) {
  if (!mode.strict) {
    *c = kReplacementCodepoint;
    *consumed = length;
    return true;
  }
  if (mode.allowInvalid) {
    *c = lead;
    *consumed = 1;
    return true;
  }
  return false;
}

// One UTF-8 character of at most `available` bytes. Bytes past `available`
// are never read: a sequence cut short by the end of the input is malformed
// exactly as if a zero byte stood at the end.
bool utf8_to_ucs4(const char* in, size_t available, Mode mode, int* c, size_t* consumed) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(in);
  const unsigned char b0 = s[0];

  if (b0 <= kUTF8Limit1) {
    if (mode.allowInvalid || isXMLChar(b0)) {
      *c = b0;
      *consumed = 1;
      return true;
    }
    return refuseSequence(b0, 1, mode, c, consumed);
  }

  size_t length;
  unsigned int value;
  unsigned char b1Max = kContinuationLast;
  bool wellFormed = true;
  // How many bytes after the lead are tested for a zero; a six-byte
  // sequence swallows a zero in its last position like any bad byte.
  size_t zeroTested;

  if (b0 < kFirstLeadByte || b0 > kLastLeadByte) {
    return refuseSequence(b0, 1, mode, c, consumed);
  } else if (b0 < 0xE0) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 < 0xF0) {
    length = 3;
    value = b0 & 0x0F;
  } else if (b0 < 0xF8) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF4) {
      b1Max = 0x8F;  // above U+10FFFF
    } else if (b0 > 0xF4) {
      wellFormed = false;
    }
  } else if (b0 < 0xFC) {
    length = 5;
    value = b0 & 0x03;
  } else {
    length = 6;
    value = b0 & 0x01;
  }
  zeroTested = (length == 6) ? 4 : length - 1;

  for (size_t i = 1; i < length; ++i) {
    if (i >= available || (i <= zeroTested && s[i] == 0)) {
      return refuseSequence(b0, i, mode, c, consumed);
    }
  }

  wellFormed = wellFormed && s[1] <= b1Max;
  for (size_t i = 1; i < length; ++i) {
    wellFormed = wellFormed && isContinuation(s[i]);
    value = (value << kContinuationShift) | (s[i] & kContinuationBits);
  }
  wellFormed = wellFormed && value >= kSmallestOfLength[length];
  if (!wellFormed) {
    return refuseSequence(b0, length, mode, c, consumed);
  }
  *c = static_cast<int>(value);
  *consumed = length;
  return true;
}

// RFC 2279 scheme; never more than kMaxUnitsPerCodepoint bytes.
size_t encodeUTF8(int c, char* out) {
  if (c < 0) {
    out[0] = static_cast<char>(c & kLatin1Mask);
    return 1;
  }
  if (c <= kUTF8Limit1) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  size_t length;
  unsigned char leadMark;
  if (c <= kUTF8Limit2) {
    length = 2;
    leadMark = 0xC0;
  } else if (c <= kUTF8Limit3) {
    length = 3;
    leadMark = 0xE0;
  } else if (c <= kUTF8Limit4) {
    length = 4;
    leadMark = 0xF0;
  } else if (c <= kUTF8Limit5) {
    length = 5;
    leadMark = 0xF8;
  } else {
    length = 6;
    leadMark = 0xFC;
  }
  unsigned int rest = static_cast<unsigned int>(c);
  for (size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<char>(kContinuationFirst | (rest & kContinuationBits));
    rest >>= kContinuationShift;
  }
  out[0] = static_cast<char>(leadMark | rest);
  return length;
}

bool ucs4_to_utf8(int c, Mode mode, char* out, size_t* produced) {
  if (!mode.accepts(c)) {
    return false;
  }
  *produced = encodeUTF8(c, out);
  return true;
}

bool ucs4_to_utf16(int c, Mode mode, unsigned short* out, size_t* produced) {
  if (!mode.accepts(c)) {
    return false;
  }
  if (c < kFirstSupplementary) {
    out[0] = static_cast<unsigned short>(c & kUCS2Mask);
    *produced = 1;
  } else if (c <= kLastCodepoint) {
    out[0] = static_cast<unsigned short>(kHighSurrogateFirst + ((c - kFirstSupplementary) >> 10));
    out[1] = static_cast<unsigned short>(kLowSurrogateFirst + (c & 0x3FF));
    *produced = 2;
  } else {
    *produced = 0;
  }
  return true;
}

bool ucs4_to_ucs4(int c, Mode, int* out, size_t* produced) {
  out[0] = c;
  *produced = 1;
  return true;
}

// The low 16 bits as they stand, with no test (UTF-8 input).
bool ucs4_to_ucs2_unchecked(int c, Mode, unsigned short* out, size_t* produced) {
  out[0] = static_cast<unsigned short>(c & kUCS2Mask);
  *produced = 1;
  return true;
}

bool ucs4_to_ucs2(int c, Mode mode, unsigned short* out, size_t* produced) {
  if (!mode.accepts(c)) {
    return false;
  }
  return ucs4_to_ucs2_unchecked(c, mode, out, produced);
}

bool ucs4_to_latin1(int c, Mode mode, char* out, size_t* produced) {
  if (!mode.accepts(c)) {
    return false;
  }
  out[0] = static_cast<char>(c & kLatin1Mask);
  *produced = 1;
  return true;
}

bool ucs4_to_ascii(int c, Mode mode, char* out, size_t* produced) {
  if (!mode.accepts(c)) {
    return false;
  }
  out[0] = static_cast<char>(c & kASCIIMask);
  *produced = 1;
  return true;
}

bool ucs4_to_ebcdic(int c, Mode mode, char* out, size_t* produced) {
  if (!mode.accepts(c)) {
    return false;
  }
  const unsigned char b = (c >= 0 && c < kUCS4ToEBCDICSize) ? UCS4_TO_EBCDIC_TABLE[c] : kEBCDICUnmappable;
  out[0] = static_cast<char>(b);
  *produced = 1;
  return true;
}

bool ucs4_to_ebcdicw(int c, Mode mode, int* out, size_t* produced) {
  char b;
  if (!ucs4_to_ebcdic(c, mode, &b, produced)) {
    return false;
  }
  out[0] = static_cast<unsigned char>(b);
  return true;
}

bool ucs4_from_ucs4(const int* s, size_t, Mode, int* c, size_t* consumed) {
  *c = s[0];
  *consumed = 1;
  return true;
}

bool ucs2_to_ucs4(const unsigned short* s, size_t, Mode mode, int* c, size_t* consumed) {
  *c = s[0];
  *consumed = 1;
  return mode.accepts(*c);
}

bool latin1_to_ucs4(const char* s, size_t, Mode mode, int* c, size_t* consumed) {
  *c = static_cast<unsigned char>(s[0]);
  *consumed = 1;
  return mode.accepts(*c);
}

bool ascii_to_ucs4(const char* s, size_t, Mode mode, int* c, size_t* consumed) {
  *c = static_cast<signed char>(s[0]);
  *consumed = 1;
  return mode.accepts(*c);
}

bool ebcdicByteToUCS4(unsigned char b, Mode mode, int* c) {
  const int mapped = EBCDIC_TO_UCS4_TABLE[b];
  if (mapped != kEBCDICNoMapping) {
    *c = mapped;
    return true;
  }
  *c = kReplacementCodepoint;
  return !mode.refuses();
}

bool ebcdic_to_ucs4(const char* s, size_t, Mode mode, int* c, size_t* consumed) {
  *consumed = 1;
  return ebcdicByteToUCS4(static_cast<unsigned char>(s[0]), mode, c);
}

bool ebcdicw_to_ucs4(const int* s, size_t, Mode mode, int* c, size_t* consumed) {
  *consumed = 1;
  return ebcdicByteToUCS4(static_cast<unsigned char>(s[0] & kEBCDICMask), mode, c);
}

// ---- Conversion loop --------------------------------------------------------------

template <typename In>
using Decoder = bool (*)(const In*, size_t, Mode, int*, size_t*);
template <typename Out>
using Encoder = bool (*)(int, Mode, Out*, size_t*);

template <typename In, typename Out>
Out* convert(const In* s, int count, Mode mode, Decoder<In> decode, Encoder<Out> encode) {
  const size_t length = inputLength(s, count);
  CodecResult<Out> result(length + 1);
  size_t position = 0;
  while (position < length) {
    int c;
    size_t consumed;
    if (!decode(s + position, length - position, mode, &c, &consumed)) {
      raiseInvalidXML(__LINE__);
    }
    position += consumed;
    Out units[kMaxUnitsPerCodepoint];
    size_t produced;
    if (!encode(c, mode, units, &produced)) {
      raiseInvalidXML(__LINE__);
    }
    result.append(units, produced);
  }
  return result.release();
}

bool isHighSurrogate(int u) { return u >= kHighSurrogateFirst && u <= kHighSurrogateLast; }
bool isLowSurrogate(int u) { return u >= kLowSurrogateFirst && u <= kLowSurrogateLast; }
bool isSurrogate(int u) { return u >= kHighSurrogateFirst && u <= kLowSurrogateLast; }

int combineSurrogates(int high, int low) { return (high << 10) + low - kSurrogateOffset; }

// ---- Names ---------------------------------------------------------------------

// Decodes a non-empty text strictly and hands each character with its
// index to accept; false at a malformed sequence or a refused character.
template <class Accept>
bool decodesStrictly(const char* s, int count, Accept accept) {
  const size_t length = inputLength(s, count);
  if (length == 0) {
    return false;
  }
  const Mode mode(1, 0);
  size_t index = 0;
  size_t position = 0;
  while (position < length) {
    int c;
    size_t consumed;
    if (!utf8_to_ucs4(s + position, length - position, mode, &c, &consumed) || !accept(c, index)) {
      return false;
    }
    position += consumed;
    ++index;
  }
  return true;
}

// A whole name: its first character passes isStart and each later one
// isLater, and it does not begin with the reserved "xml" in any case.
unsigned char isNameOf(const char* s, int count, bool (*isStart)(int), bool (*isLater)(int)) {
  bool reservedPrefix = false;
  auto accept = [&](int c, size_t index) {
    if (index == 0) {
      reservedPrefix = (c == 'x' || c == 'X');
      return isStart(c);
    }
    if (index == 1 && c != 'm' && c != 'M') {
      reservedPrefix = false;
    }
    return isLater(c) && !(index == 2 && reservedPrefix && (c == 'l' || c == 'L'));
  };
  return decodesStrictly(s, count, accept) ? 1 : 0;
}

}  // namespace

// ---- Exported conversions ----------------------------------------------------------

int* KQConvertUTF8ToUCS4(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<char, int>(s, count, Mode(strict, allowInvalid), utf8_to_ucs4, ucs4_to_ucs4);
}

unsigned short* KQConvertUTF8ToUCS2(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<char, unsigned short>(s, count, Mode(strict, allowInvalid), utf8_to_ucs4, ucs4_to_ucs2_unchecked);
}

unsigned short* KQConvertUTF8ToUTF16(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<char, unsigned short>(s, count, Mode(strict, allowInvalid), utf8_to_ucs4, ucs4_to_utf16);
}

char* KQConvertUTF8ToLatin1(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<char, char>(s, count, Mode(strict, allowInvalid), utf8_to_ucs4, ucs4_to_latin1);
}

char* KQConvertUTF8ToEBCDIC(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<char, char>(s, count, Mode(strict, allowInvalid), utf8_to_ucs4, ucs4_to_ebcdic);
}

int* KQConvertUTF8ToEBCDICW(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<char, int>(s, count, Mode(strict, allowInvalid), utf8_to_ucs4, ucs4_to_ebcdicw);
}

char* KQConvertUCS4ToUTF8(const int* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<int, char>(s, count, Mode(strict, allowInvalid), ucs4_from_ucs4, ucs4_to_utf8);
}

unsigned short* KQConvertUCS4ToUTF16(const int* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<int, unsigned short>(s, count, Mode(strict, allowInvalid), ucs4_from_ucs4, ucs4_to_utf16);
}

unsigned short* KQConvertUCS4ToUCS2(const int* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<int, unsigned short>(s, count, Mode(strict, allowInvalid), ucs4_from_ucs4, ucs4_to_ucs2);
}

char* KQConvertUCS4ToLatin1(const int* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<int, char>(s, count, Mode(strict, allowInvalid), ucs4_from_ucs4, ucs4_to_latin1);
}

char* KQConvertUCS4ToEBCDIC(const int* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<int, char>(s, count, Mode(strict, allowInvalid), ucs4_from_ucs4, ucs4_to_ebcdic);
}

char* KQConvertUCS4ToASCII(const int* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<int, char>(s, count, Mode(strict, allowInvalid), ucs4_from_ucs4, ucs4_to_ascii);
}

char* KQConvertUCS2ToUTF8(const unsigned short* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<unsigned short, char>(s, count, Mode(strict, allowInvalid), ucs2_to_ucs4, ucs4_to_utf8);
}

int* KQConvertUCS2ToUCS4(const unsigned short* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<unsigned short, int>(s, count, Mode(strict, allowInvalid), ucs2_to_ucs4, ucs4_to_ucs4);
}

char* KQConvertLatin1ToUTF8(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<char, char>(s, count, Mode(strict, allowInvalid), latin1_to_ucs4, ucs4_to_utf8);
}

int* KQConvertLatin1ToUCS4(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<char, int>(s, count, Mode(strict, allowInvalid), latin1_to_ucs4, ucs4_to_ucs4);
}

int* KQConvertASCIIToUCS4(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<char, int>(s, count, Mode(strict, allowInvalid), ascii_to_ucs4, ucs4_to_ucs4);
}

char* KQConvertEBCDICToUTF8(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<char, char>(s, count, Mode(strict, allowInvalid), ebcdic_to_ucs4, ucs4_to_utf8);
}

int* KQConvertEBCDICToUCS4(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<char, int>(s, count, Mode(strict, allowInvalid), ebcdic_to_ucs4, ucs4_to_ucs4);
}

char* KQConvertEBCDICWToUTF8(const int* s, int count, unsigned char strict, unsigned char allowInvalid) {
  return convert<int, char>(s, count, Mode(strict, allowInvalid), ebcdicw_to_ucs4, ucs4_to_utf8);
}

// Stops at a zero unit; unpaired surrogates are encoded by themselves and no
// code point is tested beyond the two rules for single units.
char* KQConvertUTF16ToUTF8(const unsigned short* s, int count, unsigned char strict, unsigned char allowInvalid) {
  const Mode mode(strict, allowInvalid);
  const bool counted = count != kZeroTerminated;
  const size_t length = counted ? inputLength(s, count) : 0;
  CodecResult<char> result((counted ? length : kGrowthUnits) + kUTF16ToUTF8Slack);

  // Without a count the terminating zero bounds every read.
  size_t position = 0;
  while ((!counted || position < length) && s[position] != 0) {
    const int unit = s[position++];
    if (unit == kNonCharacterFFFE || unit == kNonCharacterFFFF) {
      raiseInvalidXML(__LINE__);
    }
    if (unit < kFirstPrintable && unit != kTab && unit != kLineFeed && unit != kCarriageReturn && mode.refuses()) {
      raiseInvalidXML(__LINE__);
    }
    int c = unit;
    if (isHighSurrogate(unit) && (!counted || position < length) && isLowSurrogate(s[position])) {
      c = combineSurrogates(unit, s[position++]);
    }
    char bytes[kMaxUnitsPerCodepoint];
    result.append(bytes, encodeUTF8(c, bytes));
  }
  return result.release();
}

int* KQConvertUTF16ToUCS4(const unsigned short* s, int count, unsigned char strict, unsigned char allowInvalid) {
  const Mode mode(strict, allowInvalid);
  const size_t length = inputLength(s, count);
  CodecResult<int> result(length + 1);

  size_t position = 0;
  while (position < length) {
    const int unit = s[position];
    const bool nextInInput = position + 1 < length;
    int c;
    if (!isSurrogate(unit)) {
      if (mode.allowInvalid || isXMLChar(unit)) {
        c = unit;
      } else if (mode.strict) {
        raiseInvalidXML(__LINE__);
      } else {
        c = kReplacementCodepoint;
      }
      position += 1;
    } else if (isHighSurrogate(unit) && nextInInput && isLowSurrogate(s[position + 1])) {
      c = combineSurrogates(unit, s[position + 1]);
      position += 2;
    } else if (mode.strict) {
      if (!mode.allowInvalid) {
        raiseInvalidXML(__LINE__);
      }
      c = unit;
      position += 1;
    } else {
      c = kReplacementCodepoint;
      // A broken pair takes its follower with it, as the lenient UTF-8
      // decoder does with a broken sequence.
      position += (isHighSurrogate(unit) && nextInInput && s[position + 1] != 0) ? 2 : 1;
    }
    result.append(&c, 1);
  }
  return result.release();
}

// ---- Classes, validation and counting ------------------------------------------

unsigned char KQCodepointIsValid(int c) { return isXMLChar(c) ? 1 : 0; }

unsigned char KQCodepointIsValidForName(int c) { return isXMLNameChar(c) ? 1 : 0; }

unsigned char KQValidUCS(const int* values, int count) {
  const size_t length = inputLength(values, count);
  for (size_t i = 0; i < length; ++i) {
    if (!isXMLChar(values[i])) {
      return 0;
    }
  }
  return 1;
}

unsigned char KQValidUTF8(const char* s, int count) {
  return decodesStrictly(s, count, [](int, size_t) { return true; }) ? 1 : 0;
}

unsigned char KQValidUTF8ForName(const char* s, int count) {
  return isNameOf(s, count, isXMLNameStartChar, isXMLNameChar);
}

unsigned char KQValidUTF8ForFifthEditionName(const char* s, int count) {
  return isNameOf(s, count, isFifthEditionNameStartChar, isFifthEditionNameChar);
}

int KQClassifyXMLText(const char* s, int count) {
  const Mode mode(1, 0);
  const size_t length = inputLength(s, count);
  // The longest sequence RFC 3629 knows.
  const size_t kLongestUTF8 = 4;
  size_t position = 0;
  while (position < length) {
    const unsigned char lead = static_cast<unsigned char>(s[position]);
    if (lead == 0) {
      return KQ_XML_TEXT_FORBIDDEN_CHARACTER;
    }
    // Every other control character stands as a character reference.
    if (lead <= kUTF8Limit1) {
      ++position;
      continue;
    }
    int c;
    size_t consumed;
    if (!utf8_to_ucs4(s + position, length - position, mode, &c, &consumed) || consumed > kLongestUTF8 ||
        isSurrogate(c)) {
      return KQ_XML_TEXT_NOT_UTF8;
    }
    if (c == kNonCharacterFFFE || c == kNonCharacterFFFF) {
      return KQ_XML_TEXT_FORBIDDEN_CHARACTER;
    }
    position += consumed;
  }
  return KQ_XML_TEXT_READABLE;
}

int KQCountCharacters(const char* s, int count, unsigned char strict, unsigned char allowInvalid) {
  const Mode mode(strict, allowInvalid);
  const size_t length = inputLength(s, count);
  int characters = 0;
  size_t position = 0;
  while (position < length) {
    int c;
    size_t consumed;
    if (!utf8_to_ucs4(s + position, length - position, mode, &c, &consumed)) {
      raiseInvalidXML(__LINE__);
    }
    position += consumed;
    ++characters;
  }
  return characters;
}
