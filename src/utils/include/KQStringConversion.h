/*
 * KQStringConversion: static helpers that turn values into short texts for
 * trace lines, log lines and exception messages, parse decimal KQLong
 * values, make a text safe as a printf format, and convert UTF-8 to and from
 * the other text forms of the flat interfaces.
 *
 * Ring texts: the toString family and removePercent return pointers into one
 * process-wide 1 MiB ring. They are never freed and stay intact only until
 * about 1 MiB of further ring texts has been taken by any thread, so callers
 * use them at once (typically as arguments of one formatted line).
 * convert_from_* results are new blocks the caller frees with kq_free.
 *
 * Thread-safety: every operation may be called from any thread; reservations
 * in the ring are serialised by sMutex.
 */
#ifndef KQSTRINGCONVERSION_H
#define KQSTRINGCONVERSION_H

#include "KQLong.h"
#include "KQUtilsExport.h"

#include <wchar.h>

class KQBasicStringBuffer;
class KQMutex;

class KQUTILS_API KQStringConversion {
public:
  static constexpr int kRingSize = 1048576;
  // Bytes KQLongToString may write, its NUL included.
  static constexpr int kKQLongTextSize = 21;

  // n bytes of the ring; null when n exceeds the ring.
  static char* getStaticMemoryReference(int n);

  static const char* toString();
  static const char* toString(const char* text);
  static const char* toString(const char* text, KQLong unused);
  static const char* toString(const KQBasicStringBuffer* buffer);
  static const char* toString(unsigned char flag);
  static const char* toString(short value);
  static const char* toString(int value);
  static const char* toString(KQLong value);
  static const char* toString(const KQLong* value);
  // asText set: the zero-terminated array, one byte (low 8 bits) per
  // element; clear: the first element in decimal.
  static const char* toString(const unsigned short* values, unsigned char asText);
  static const char* toString(const short* values, unsigned char asText);
  static const char* toString(const int* values, unsigned char asText);
  static const char* toString(const wchar_t* text);

  // Connection strings and profile data may carry a credential secret
  // ("secret=" or "b64secret=", in any case). These copy the text with
  // each secret's value, up to the next ',' or the end, replaced by
  // kMaskedSecret: every such text that reaches a trace, a message or a log
  // line goes through them first.
  static constexpr const char* kMaskedSecret = "****";
  static void maskSecrets(const char* text, KQBasicStringBuffer& out);
  // The masked text as a ring text (see toString); null gives "NULL".
  static const char* toMaskedString(const char* text);

  // The text with every '%' doubled, for use as a printf format; texts
  // over 2048 bytes are cut to their first 999 bytes plus "...<truncated>".
  static const char* removePercent(const char* text);

  // out must hold kKQLongTextSize bytes.
  static void KQLongToString(KQLong value, char* out);
  // Decimal value of text, after leading blanks and an optional sign.
  // Anything else after the first significant byte, or a value outside the
  // KQLong range, throws KQParameterException "Not a valid KQLong value";
  // with partial set, a trailing non-digit ends the number instead.
  static KQLong stringToKQLong(const char* text, unsigned char partial);

  static int get_length(const int* length);
  static void validate_utf8(const char* text);

  // Fill out with at most outCount - 1 elements and a terminating zero;
  // an outCount of 0 or less leaves out untouched. Malformed UTF-8 becomes
  // spaces; a longer text is cut.
  static void convert_to_utf32(char* utf8, int* out, int outCount, unsigned char allowInvalid);
  static void convert_to_wchar(char* utf8, wchar_t* out, int outCount, unsigned char allowInvalid);
  static void convert_to_utf16(char* utf8, unsigned short* out, int outCount, unsigned char allowInvalid);
  static void convert_to_char(char* utf8, char* out, int outCount, unsigned char allowInvalid);

  // New UTF-8 texts, freed by the caller with kq_free.
  static char* convert_from_wchar(const wchar_t* text, unsigned char allowInvalid);
  static char* convert_from_char(const char* latin1, unsigned char allowInvalid);
  static char* convert_from_charA(const char* latin1, unsigned char allowInvalid);

  // Guards the ring's next-text pointer.
  static KQMutex sMutex;

private:
  static char sBuffer[kRingSize];
  static char* sNextPtr;
};

#endif
