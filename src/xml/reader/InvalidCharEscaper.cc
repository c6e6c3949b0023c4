/*
 * Rewrites a streamed XML document so that a parser reading it as XML 1.1 reports characters that
 * 1.0 forbids. feed() gathers the first bytes in mPrologue until decide() can choose between
 * passing every byte on unchanged and escaping. When escaping, decide() first writes the
 * declaration, either rewritten from 1.0 to 1.1 or inserted. After that, escape() copies runs of
 * plain bytes and turns control bytes, and the UTF-8 sequences of the C1 range and U+2028, into
 * hexadecimal references. A lead byte that may start such a sequence waits in mHeld, also across
 * feed() calls. noteMarkup() follows comments, CDATA sections and PIs by looking back at the tail
 * of mOut, which take() never trims below kHistory bytes, so finish() must come last to settle an
 * undecided prologue and write any held byte.
 */
#include "InvalidCharEscaper.h"

#include <array>
#include <cstring>

namespace {

// Bytes after a whole declaration read back when testing the markup state;
// at least the longest pattern ("<![CDATA[").
const size_t kHistory = 16;
// The bytes needed to tell an XML declaration ("<?xml" and a blank) from
// anything else.
const size_t kDeclarationProbe = 6;

enum ByteClass : unsigned char {
  // Must stay 0: a block of bytes is plain when the OR of their classes is.
  kPlain = 0,
  // C0 controls that XML 1.0 forbids (NUL aside) and DEL.
  kControl,
  // Lead bytes of U+0080..U+009F (C1 controls, NEL) and of U+2028.
  kLeadC2,
  kLeadE2,
  // Last bytes of the markup that opens (in text) or closes (inside a
  // comment, CDATA section or PI) one of those.
  kMarkup
};

// One class per byte value, indexed by the byte as an unsigned char.
typedef std::array<unsigned char, 256> ByteClasses;

// Runs at compile time: 0x01..0x1F except tab, LF and CR, plus 0x7F, become kControl; 0xC2 and
// 0xE2 become lead classes; each byte of markup becomes kMarkup. NUL stays kPlain and is copied
// through.
constexpr ByteClasses makeByteClasses(const char* markup) {
  ByteClasses classes{};
  for (int c = 0x01; c < 0x20; ++c) {
    if (c != '\t' && c != '\n' && c != '\r') classes[c] = kControl;
  }
  classes[0x7F] = kControl;
  classes[0xC2] = kLeadC2;
  classes[0xE2] = kLeadE2;
  for (const char* m = markup; *m != '\0'; ++m) classes[static_cast<unsigned char>(*m)] = kMarkup;
  return classes;
}

// Only the bytes that can change the markup state are looked at, so that
// the runs of plain bytes stay long.
constexpr ByteClasses kTextByteClasses = makeByteClasses("-[?");
constexpr ByteClasses kInsideByteClasses = makeByteClasses(">");

// Bytes whose classes are tested together, without a branch per byte.
const size_t kScanBlock = 16;

// The number of plain bytes at the start of data.
size_t plainRunLength(const unsigned char* data, size_t length, const ByteClasses& classes) {
  // Whole blocks are tested first and the last partial block byte by byte; e.g. with length 40 and
  // the first non-plain byte at 20, block 0..15 passes (run 16), block 16..31 breaks, and the loop
  // below stops at 20.
  size_t run = 0;
  for (; run + kScanBlock <= length; run += kScanBlock) {
    unsigned char any = kPlain;
    for (size_t k = 0; k < kScanBlock; ++k) any |= classes[data[run + k]];
    if (any != kPlain) break;
  }
  while (run < length && classes[data[run]] == kPlain) ++run;
  return run;
}

bool isXMLSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Folds only ASCII letters, and the lengths must match: "utf-8" equals "UTF-8", "UTF-8 " does not.
bool equalsIgnoringCase(const unsigned char* text, size_t length, const char* word) {
  if (length != strlen(word)) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char a = text[i];
    unsigned char b = static_cast<unsigned char>(word[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// An exact byte comparison of an unterminated text with a C string of the same length.
bool equals(const unsigned char* text, size_t length, const char* word) {
  return length == strlen(word) && memcmp(text, word, length) == 0;
}

// What the XML declaration says, as far as the rewriting needs it. Offsets
// are from the start of the declaration.
struct Declaration {
  size_t versionAt = 0;
  size_t versionLength = 0;
  // The flags tell a missing pseudo-attribute from one whose value is empty.
  bool hasVersion = false;
  size_t encodingAt = 0;
  size_t encodingLength = 0;
  bool hasEncoding = false;
};

// Reads the pseudo-attributes of decl[start, end); false when they do not
// read as name = quoted value pairs.
bool readDeclaration(const unsigned char* decl, size_t start, size_t end, Declaration& out) {
  // Each pass reads one name = value pair, and reaching end between pairs is success. Names are
  // ASCII letters only; names other than version and encoding are accepted and ignored, and a
  // repeated one overwrites. For ` version="1.0"` from start 5 the result is versionAt 15,
  // versionLength 3.
  size_t i = start;
  for (;;) {
    while (i < end && isXMLSpace(decl[i])) ++i;
    if (i >= end) return true;
    const size_t nameAt = i;
    while (i < end && isAsciiLetter(decl[i])) ++i;
    const size_t nameLength = i - nameAt;
    // A digit, '?' or other non-letter where a name should begin fails the declaration.
    if (nameLength == 0) return false;
    while (i < end && isXMLSpace(decl[i])) ++i;
    if (i >= end || decl[i] != '=') return false;
    ++i;
    while (i < end && isXMLSpace(decl[i])) ++i;
    if (i >= end || (decl[i] != '"' && decl[i] != '\'')) return false;
    const unsigned char quote = decl[i++];
    const size_t valueAt = i;
    while (i < end && decl[i] != quote) ++i;
    // A value whose closing quote is not found before end fails.
    if (i >= end) return false;
    const size_t valueLength = i - valueAt;
    ++i;
    if (equals(decl + nameAt, nameLength, "version")) {
      out.hasVersion = true;
      out.versionAt = valueAt;
      out.versionLength = valueLength;
    } else if (equals(decl + nameAt, nameLength, "encoding")) {
      out.hasEncoding = true;
      out.encodingAt = valueAt;
      out.encodingLength = valueLength;
    }
  }
}

// Only the four listed names, in any case, count; any other declared encoding sends the document
// through unchanged.
bool isByteCompatibleEncoding(const unsigned char* name, size_t length) {
  return equalsIgnoringCase(name, length, "UTF-8") || equalsIgnoringCase(name, length, "UTF8") ||
         equalsIgnoringCase(name, length, "US-ASCII") || equalsIgnoringCase(name, length, "ASCII");
}

// Compares only as many bytes as both have, so a text shorter than word is a match when it is a
// prefix; e.g. one byte equal to word's first byte is true.
bool startsWithPrefixOf(const unsigned char* text, size_t length, const char* word) {
  const size_t wordLength = strlen(word);
  const size_t n = length < wordLength ? length : wordLength;
  // Before the first byte has arrived text may be null, which memcmp must
  // not be given even for no bytes.
  return n == 0 || memcmp(text, word, n) == 0;
}

}  // namespace

const char InvalidCharEscaper::kInsertedDeclaration[] = "<?xml version=\"1.1\"?>";

InvalidCharEscaper::InvalidCharEscaper()
    : mPhase(ePrologue), mMarkup(eText), mHeld{0, 0}, mHeldCount(0), mDelivered(0) {}

// Only the prologue phase buffers; once decide() has switched the phase, later bytes go straight
// to escape() or append(). A false result from decide() just leaves the phase as it is.
void InvalidCharEscaper::feed(const char* data, size_t length) {
  switch (mPhase) {
    case ePrologue:
      mPrologue.insert(mPrologue.end(), data, data + length);
      decide(false);
      break;
    case eEscaping:
      escape(reinterpret_cast<const unsigned char*>(data), length);
      break;
    case ePassingThrough:
      append(data, length);
      break;
  }
}

void InvalidCharEscaper::finish() {
  // With sourceEnded true every early return in decide() is skipped, so the phase is always
  // settled here; a short document, even an empty one, is decided now.
  if (mPhase == ePrologue) decide(true);
  // Writes a lead byte still held at the end unchanged, e.g. a document ending in a lone 0xC2.
  flushHeld();
}

// Copies from mDelivered on. Once everything is delivered, only the last kHistory bytes are kept:
// with 100 bytes written and all taken, the first 84 are erased and mDelivered becomes 16, so
// memory stays bounded while noteMarkup can still look back.
size_t InvalidCharEscaper::take(char* out, size_t max) {
  size_t count = mOut.size() - mDelivered;
  if (count > max) count = max;
  if (count > 0) memcpy(out, mOut.data() + mDelivered, count);
  mDelivered += count;
  if (mDelivered == mOut.size() && mOut.size() > kHistory) {
    mOut.erase(mOut.begin(), mOut.end() - kHistory);
    mDelivered = mOut.size();
  }
  return count;
}

bool InvalidCharEscaper::decide(bool sourceEnded) {
  static const char kBOM[] = "\xEF\xBB\xBF";
  static const size_t kBOMLength = 3;
  static const char kEBCDICDeclaration[] = "\x4C\x6F\xA7\x94";
  unsigned char* bytes = reinterpret_cast<unsigned char*>(mPrologue.data());
  const size_t size = mPrologue.size();

  // Fewer than three bytes that still match the start of the BOM cannot be decided yet.
  if (!sourceEnded && size < kBOMLength && startsWithPrefixOf(bytes, size, kBOM)) return false;
  const size_t start = size >= kBOMLength && memcmp(bytes, kBOM, kBOMLength) == 0 ? kBOMLength : 0;
  const unsigned char* doc = bytes + start;
  const size_t rest = size - start;
  // Waits for "<?xml" plus one blank after any BOM before looking for a declaration.
  if (!sourceEnded && rest < kDeclarationProbe) return false;

  // A zero or 0xFE/0xFF first byte, a zero second byte, or the kEBCDICDeclaration pattern means
  // the bytes are not single-byte compatible, so nothing is rewritten.
  const bool wideOrEBCDIC = rest > 0 && (doc[0] == 0 || doc[0] == 0xFE || doc[0] == 0xFF || (rest > 1 && doc[1] == 0) ||
                                         (rest >= 4 && memcmp(doc, kEBCDICDeclaration, 4) == 0));
  bool passThrough = rest == 0 || wideOrEBCDIC;
  size_t escapeFrom = start;
  if (!passThrough && rest >= kDeclarationProbe && memcmp(doc, "<?xml", 5) == 0 && isXMLSpace(doc[5])) {
    size_t end = 5;
    while (end + 1 < rest && !(doc[end] == '?' && doc[end + 1] == '>')) ++end;
    if (end + 1 >= rest) {
      // An unterminated declaration waits for more bytes until the source ends or kPrologueLimit
      // bytes have arrived, and then goes to the parser unchanged to be reported there.
      if (!sourceEnded && size < kPrologueLimit) return false;
      passThrough = true;
    } else {
      Declaration decl;
      const bool readable = readDeclaration(doc, 5, end, decl);
      const bool rewritable =
          readable && decl.hasVersion &&
          (!decl.hasEncoding || isByteCompatibleEncoding(doc + decl.encodingAt, decl.encodingLength));
      if (rewritable && equals(doc + decl.versionAt, decl.versionLength, "1.0")) {
        // Overwrites the '0' of "1.0" in mPrologue before any of it is appended, so the parser
        // sees "1.1".
        bytes[start + decl.versionAt + 2] = '1';
      } else if (!rewritable || !equals(doc + decl.versionAt, decl.versionLength, "1.1")) {
        passThrough = true;
      }
      // Escaping starts after "?>", so the declaration's own bytes are never escaped.
      escapeFrom = start + end + 2;
    }
    if (!passThrough) append(mPrologue.data(), escapeFrom);
  } else if (!passThrough) {
    // A BOM stays first, and the inserted declaration follows it. These appends skip noteMarkup,
    // so the declaration's "<?" does not enter the PI state.
    append(mPrologue.data(), start);
    append(kInsertedDeclaration, sizeof(kInsertedDeclaration) - 1);
  }

  if (passThrough) {
    mPhase = ePassingThrough;
    // The whole buffer, BOM included, goes on unchanged.
    append(mPrologue.data(), size);
  } else {
    mPhase = eEscaping;
    mMarkup = eText;
    // Runs while bytes still points into mPrologue; the buffer is released only afterwards.
    escape(bytes + escapeFrom, size - escapeFrom);
  }
  // Swapping with an empty vector frees the storage; mPrologue is not used again.
  std::vector<char>().swap(mPrologue);
  return true;
}

void InvalidCharEscaper::escape(const unsigned char* data, size_t length) {
  size_t i = 0;
  while (i < length) {
    const unsigned char c = data[i];
    // A held lead byte is settled against the next byte before any run is scanned, also when that
    // byte arrives in a later feed() call.
    if (mHeldCount > 0) {
      if (mHeld[0] == 0xC2) {
        if (c >= 0x80 && c <= 0x9F) {
          mHeldCount = 0;
          // U+0080..U+009F are C2 followed by the code point itself, so C2 85 becomes "&#x85;".
          writeReference(c);
          ++i;
          continue;
        }
      } else if (mHeldCount == 1) {
        if (c == 0x80) {
          mHeld[1] = c;
          mHeldCount = 2;
          ++i;
          continue;
        }
      } else if (c == 0xA8) {
        mHeldCount = 0;
        writeReference(0x2028);
        ++i;
        continue;
      }
      // Any other follower, as in E2 82 AC, writes the held bytes unchanged; c is then handled
      // below without advancing i, so it may itself become a new held lead byte.
      flushHeld();
    }
    // Chosen again for each run, because the markup byte that ended the last run may have changed
    // mMarkup.
    const ByteClasses& classes = mMarkup == eText ? kTextByteClasses : kInsideByteClasses;
    const size_t run = plainRunLength(data + i, length - i, classes);
    if (run > 0) {
      append(reinterpret_cast<const char*>(data + i), run);
      i += run;
      continue;
    }
    switch (classes[c]) {
      case kControl:
        writeReference(c);
        break;
      case kLeadC2:
      case kLeadE2:
        mHeld[0] = c;
        mHeldCount = 1;
        break;
      default:
        // Pushed before noteMarkup, whose look-back must include c.
        mOut.push_back(static_cast<char>(c));
        noteMarkup(c);
        break;
    }
    ++i;
  }
}

void InvalidCharEscaper::writeReference(unsigned int codePoint) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  static const char kCDataEnd[] = "]]>";
  static const char kCDataStart[] = "<![CDATA[";
  char reference[16] = "&#x";
  size_t length = 3;
  int shift = 28;
  while (shift > 0 && ((codePoint >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) reference[length++] = kHexDigits[(codePoint >> shift) & 0xF];
  reference[length++] = ';';
  // Inside CDATA a reference would be literal text, so the section is closed and reopened around
  // it ("]]>&#x1;<![CDATA["); these appends bypass noteMarkup, so mMarkup stays eCData.
  if (mMarkup == eCData) append(kCDataEnd, sizeof(kCDataEnd) - 1);
  append(reference, length);
  if (mMarkup == eCData) append(kCDataStart, sizeof(kCDataStart) - 1);
}

void InvalidCharEscaper::flushHeld() {
  append(reinterpret_cast<const char*>(mHeld), static_cast<size_t>(mHeldCount));
  mHeldCount = 0;
}

// A state changes only on the last byte of its pattern, checked against the tail of mOut, so
// patterns split across feed() calls are still found; e.g. '-' after "<!-" in text enters
// eComment.
void InvalidCharEscaper::noteMarkup(unsigned char c) {
  switch (mMarkup) {
    case eText:
      if (c == '-' && outEndsWith("<!--", 4)) {
        mMarkup = eComment;
      } else if (c == '[' && outEndsWith("<![CDATA[", 9)) {
        mMarkup = eCData;
      } else if (c == '?' && outEndsWith("<?", 2)) {
        mMarkup = ePI;
      }
      break;
    case eComment:
      if (c == '>' && outEndsWith("-->", 3)) mMarkup = eText;
      break;
    case eCData:
      if (c == '>' && outEndsWith("]]>", 3)) mMarkup = eText;
      break;
    case ePI:
      if (c == '>' && outEndsWith("?>", 2)) mMarkup = eText;
      break;
  }
}

bool InvalidCharEscaper::outEndsWith(const char* text, size_t length) const {
  return mOut.size() >= length && memcmp(mOut.data() + mOut.size() - length, text, length) == 0;
}
