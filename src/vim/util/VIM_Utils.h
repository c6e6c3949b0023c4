/*
 * Helpers that many parts of the VIM share: XAM datetime texts, 64-bit
 * integers as text and from text, MIME-type and open-mode checks, UTF-8
 * validation, texts prepared for the log, and the scratch ring that holds
 * the texts these helpers return.
 *
 * The scratch ring: 1 MiB handed out in blocks, from the start again when a
 * block does not fit before the end. A block (and every text returned from
 * the ring) stays valid only until later requests have gone once around the
 * ring, so callers use it at once, for a log line or a short-lived copy, and
 * never free it.
 *
 * Checks report through VIM_Exception subclasses: 1003 (invalid
 * parameter), 1004 (not UTF-8), 1006 (MIME type), 1007 (stream mode).
 *
 * Thread-safety: thread-safe. The ring hands out disjoint blocks under its
 * own lock (a leaf lock); writing into a block happens outside it. Every
 * other function works only on its arguments.
 */
#ifndef VIM_UTILS_H
#define VIM_UTILS_H

#include <stdint.h>

#include <string_view>

#include "VIM_Status.h"

class KQMutex;

class VIM_Utils {
public:
  static constexpr int64_t kScratchRingSize = 1048576;
  // The code point a lenient UTF-8 decode yields for an invalid sequence.
  static constexpr int INVALID_UCS4_CODEPOINT = 32;
  // Returned (as a ring copy) where the ring cannot give the room asked for.
  static const char TOO_LARGE_STRING[];
  // Returned for a null text prepared for the log.
  static const char VIM_NULL_STRING[];
  static constexpr char VIM_PERCENT_DELIMITER = '%';
  // Room for the decimal text of any 64-bit integer, sign and NUL included.
  static constexpr int kIntTextSize = 21;

  static bool isDigit(char c);
  // The characters XML 1.0 allows.
  static bool isCodepointValid(int64_t codepoint);

  // Writes the decimal text of value into out (kIntTextSize bytes).
  static void xamIntToString(int64_t value, char* out);
  // The decimal text of value, in the ring.
  static const char* toString(int64_t value);
  // Lower-case hexadecimal without prefix, two's complement for negatives,
  // in the ring.
  static const char* toHexString(int64_t value);
  // size bytes of the ring, or null for a negative size or one larger than
  // the ring (the ring's position is then unchanged).
  static char* getStaticMemoryReference(int64_t size);

  // XAM datetime: optional sign, YYYY-MM-DDTHH:MM:SS, optional fraction
  // after '.'. Only the year digits and the separators are checked.
  static bool isValidDatetime(const char (&text)[VIM_Status::kXamTextSize]);
  // Byte-wise: negative, 0 or positive.
  static int compareDatetimes(const char (&a)[VIM_Status::kXamTextSize], const char (&b)[VIM_Status::kXamTextSize]);
  // Whether text is the core's time text as the core writes it: exactly
  // YYYY.MM.DD HH:MM:SS GMT, digits in every field, no sign. Only the form
  // is checked, not the fields' ranges.
  static bool isCoreDatetime(const char* text);
  // Rewrites a XAM datetime in place into the core's time text
  // (YYYY.MM.DD HH:MM:SS GMT); a fraction is dropped, a sign kept.
  static void convertToOrvalaDatetime(char (*text)[VIM_Status::kXamTextSize]);
  // Rewrites the core's time text in place into the XAM form
  // YYYY-MM-DDTHH:MM:SS.000Z. The result is one byte longer than the core's
  // text: text must hold 25 bytes (26 with a sign). Null is ignored.
  static void convertToXamDatetime(char* text);

  // A text that a log line can quote through "%s": every '%' doubled, as
  // the logger writes "%%" as one '%'. Null gives VIM_NULL_STRING; a text
  // without '%' comes back as given. A text longer than
  // kLogTextLimit whose first kLogTextHead characters hold a '%' comes back
  // as those characters, doubled, followed by "..."; one whose '%' all lie
  // further on comes back whole and undoubled. Anything else is a ring copy.
  static const char* adjustPercentStringForLogging(const char* text);
  static constexpr int kLogTextLimit = 2048;
  static constexpr int kLogTextHead = 999;

  // 1006 when mimeType is one of the six simple types: an XStream may not
  // carry one.
  static void assertXStreamType(const char* mimeType);
  // "readonly", "writeonly" or "appendonly" in any letter case; else 1007.
  static void validateMode(const char* mode);
  // The storage size of a simple value: boolean 1; int and double 8; xuid
  // 80; string and datetime the length of value plus 1, or 513 when that
  // exceeds 512 or value is null. 1006 for any other type.
  static int64_t validateSimpleType(const char* mimeType, const char* value);
  // 1006 unless the types are equal ignoring letter case (null equals
  // nothing).
  static void validateMIMEType(const char* actual, const char* expected);

  // A signed decimal integer after leading blanks, control characters and
  // bytes 0x80 to 0xFF; digits beyond 64 bits wrap. Any other character
  // ends the number when lenient, else raises 1003. Null, empty or a lone
  // sign give 0.
  static int64_t stringToXamInt(const char* text, bool lenient);

  // Decodes one UTF-8 character (the 5- and 6-byte forms included) and
  // returns the bytes it took; never reads past a NUL. An invalid sequence
  // raises 1004 when strict, else yields INVALID_UCS4_CODEPOINT.
  static int utf8_to_ucs4(const unsigned char* text, int64_t& codepoint, bool strict);
  // 1004 unless the first length bytes of text (all of it for -1) are
  // UTF-8 of allowed characters. The last character may run past length,
  // never past the NUL: a length beyond the text is refused, as is null.
  static void validateUTF8(const char* text, int length);
  // Text an XSet stores and both its descriptor and its export package must
  // carry back (field names, string and datetime values, XStream MIME
  // types): 1004 unless it is UTF-8 of XML characters (no surrogates, no 5-
  // or 6-byte forms, no control character but tab, line feed and carriage
  // return), 1003 when it holds U+FFFE or U+FFFF, and 1003 for null. Tabs
  // and line breaks pass: XML carries them as character references.
  static void validateStoredText(const char* text);
  // Whether text holds a character below a blank other than tab, line feed
  // and carriage return: no XML 1.0 document carries one, raw or as a
  // character reference.
  static bool holdsControlCharacter(std::string_view text);
  // Whether text would end the MIME header line that carries it.
  static bool breaksHeaderLine(const char* text);
  // Whether an XStream's name, the Content-ID of its data part in an export
  // package, would change the package's structure: a line break ends the
  // header, a MIME reader skips a leading blank, tab or "(" there, and a
  // name equal to another part's Content-ID makes its part pass for that
  // one.
  static bool breaksContentId(const char* name);
  // The Content-IDs an export package gives its own parts.
  static constexpr char kPackageTocContentId[] = "<TOC>";
  static constexpr char kPackageStartContentId[] = "<xam.canonical.xset@snia.org>";

  VIM_Utils() = delete;

private:
  static char sBuffer[kScratchRingSize];
  // Next free position of the ring; null before the first use.
  static char* sNextPtr;
  // Guards sNextPtr.
  static KQMutex sMutex;

  // A ring copy of text, or of TOO_LARGE_STRING when it does not fit.
  static const char* ringCopy(const char* text);
};

#endif
