/*
 * Character codecs: conversions between UTF-8 (the form of every stored and
 * transmitted text), UTF-16, UCS-2, UCS-4, 7-bit ASCII, Latin-1 and EBCDIC,
 * the XML 1.0 character classes, and UTF-8 validation and counting.
 *
 * Thread-safe: the functions keep no state and their tables are constant.
 *
 * Every KQConvert<From>To<To> function takes
 *   - the input and a count of its units (bytes, 16-bit units or 32-bit
 *     values); -1 means the input ends at its first zero unit. An explicit
 *     count must not exceed the input; inside it a zero unit is an ordinary
 *     (control) character, except for KQConvertUTF16ToUTF8, which stops there.
 *     Reading never goes past the count.
 *   - strict: a malformed sequence or a character that XML forbids raises
 *     KQInvalidXMLException, unless allowInvalid is set, in which case the
 *     value passes through unchanged. With strict clear, the UTF-8 and UTF-16
 *     decoders put a space (U+0020) in place of a malformed sequence and of a
 *     forbidden character (unless allowInvalid is set), EBCDIC bytes without
 *     a mapping become spaces, and every other step passes values unchecked.
 *   - allowInvalid: let characters that XML forbids pass; callers normally
 *     pass KQUtils::isReadOfInvalidXMLAllowed().
 * and returns a new array terminated by one zero unit (the result carries no
 * length). The caller owns it and frees it with kq_free. Failures raise
 * KQInvalidXMLException or KQOutOfMemException (C++ callers only); nothing is
 * left allocated then. Input pointers must not be null.
 *
 * Units: UTF-16 and UCS-2 are unsigned 16-bit, UCS-4 is a signed 32-bit code
 * point, Latin-1, ASCII and EBCDIC are bytes, and wide EBCDIC is a 32-bit
 * element whose low 8 bits hold the EBCDIC byte.
 */
#ifndef KQXMLCODEC_H
#define KQXMLCODEC_H

#include "KQUtilsExport.h"

/* ---- Conversions from UTF-8 ---------------------------------------------- */

KQUTILS_C_API int* KQConvertUTF8ToUCS4(const char* s, int count, unsigned char strict, unsigned char allowInvalid);
/* Keeps the low 16 bits of each code point: no surrogate pairs. */
KQUTILS_C_API unsigned short* KQConvertUTF8ToUCS2(const char* s, int count, unsigned char strict,
                                                  unsigned char allowInvalid);
KQUTILS_C_API unsigned short* KQConvertUTF8ToUTF16(const char* s, int count, unsigned char strict,
                                                   unsigned char allowInvalid);
KQUTILS_C_API char* KQConvertUTF8ToLatin1(const char* s, int count, unsigned char strict, unsigned char allowInvalid);
KQUTILS_C_API char* KQConvertUTF8ToEBCDIC(const char* s, int count, unsigned char strict, unsigned char allowInvalid);
KQUTILS_C_API int* KQConvertUTF8ToEBCDICW(const char* s, int count, unsigned char strict, unsigned char allowInvalid);

/* ---- Conversions from UCS-4 ---------------------------------------------- */

KQUTILS_C_API char* KQConvertUCS4ToUTF8(const int* s, int count, unsigned char strict, unsigned char allowInvalid);
/* Code points above U+10FFFF produce nothing. */
KQUTILS_C_API unsigned short* KQConvertUCS4ToUTF16(const int* s, int count, unsigned char strict,
                                                   unsigned char allowInvalid);
KQUTILS_C_API unsigned short* KQConvertUCS4ToUCS2(const int* s, int count, unsigned char strict,
                                                  unsigned char allowInvalid);
KQUTILS_C_API char* KQConvertUCS4ToLatin1(const int* s, int count, unsigned char strict, unsigned char allowInvalid);
KQUTILS_C_API char* KQConvertUCS4ToEBCDIC(const int* s, int count, unsigned char strict, unsigned char allowInvalid);
/* Keeps the low 7 bits of each code point. */
KQUTILS_C_API char* KQConvertUCS4ToASCII(const int* s, int count, unsigned char strict, unsigned char allowInvalid);

/* ---- Conversions from UTF-16 and UCS-2 ----------------------------------- */

/* Stops at a zero unit inside the count. The units 0xFFFE and 0xFFFF raise
 * KQInvalidXMLException whatever the flags; unpaired surrogates are encoded
 * by themselves. */
KQUTILS_C_API char* KQConvertUTF16ToUTF8(const unsigned short* s, int count, unsigned char strict,
                                         unsigned char allowInvalid);
KQUTILS_C_API int* KQConvertUTF16ToUCS4(const unsigned short* s, int count, unsigned char strict,
                                        unsigned char allowInvalid);
KQUTILS_C_API char* KQConvertUCS2ToUTF8(const unsigned short* s, int count, unsigned char strict,
                                        unsigned char allowInvalid);
KQUTILS_C_API int* KQConvertUCS2ToUCS4(const unsigned short* s, int count, unsigned char strict,
                                       unsigned char allowInvalid);

/* ---- Conversions from byte forms ----------------------------------------- */

KQUTILS_C_API char* KQConvertLatin1ToUTF8(const char* s, int count, unsigned char strict, unsigned char allowInvalid);
KQUTILS_C_API int* KQConvertLatin1ToUCS4(const char* s, int count, unsigned char strict, unsigned char allowInvalid);
/* Each byte is taken as signed: 0x80 to 0xFF become negative values. */
KQUTILS_C_API int* KQConvertASCIIToUCS4(const char* s, int count, unsigned char strict, unsigned char allowInvalid);
KQUTILS_C_API char* KQConvertEBCDICToUTF8(const char* s, int count, unsigned char strict, unsigned char allowInvalid);
KQUTILS_C_API int* KQConvertEBCDICToUCS4(const char* s, int count, unsigned char strict, unsigned char allowInvalid);
KQUTILS_C_API char* KQConvertEBCDICWToUTF8(const int* s, int count, unsigned char strict, unsigned char allowInvalid);

/* ---- XML character classes, validation and counting (never throw) -------- */

/* XML 1.0 Char: TAB, LF, CR, 0x20-0xD7FF, 0xE000-0xFFFD, 0x10000-0x10FFFF. */
KQUTILS_C_API unsigned char KQCodepointIsValid(int c);
/* XML 1.0 NameChar: Letter, Digit, CombiningChar, Extender, '.', '-', '_', ':'. */
KQUTILS_C_API unsigned char KQCodepointIsValidForName(int c);
/* True when every value is an XML Char; an empty input is valid. */
KQUTILS_C_API unsigned char KQValidUCS(const int* values, int count);
/* True when the text decodes as strict UTF-8 of XML characters; the empty
 * text is not valid. */
KQUTILS_C_API unsigned char KQValidUTF8(const char* s, int count);
/* True when the text is valid UTF-8 forming an XML name that does not begin
 * with "xml" in any case. */
KQUTILS_C_API unsigned char KQValidUTF8ForName(const char* s, int count);
/* The same with the name characters of the fifth edition of XML 1.0, a
 * superset of the earlier editions' (the descriptor parser reads names by
 * them): true for every text KQValidUTF8ForName accepts, and for names
 * such as U+2070 after a letter or a character of U+10000 to U+EFFFF. */
KQUTILS_C_API unsigned char KQValidUTF8ForFifthEditionName(const char* s, int count);
/* What a reader that lets control characters pass (the default) gets back
 * of a text an XML document carries as an attribute value (KQClassifyXMLText):
 * every character, or a refusal of the whole document. */
enum KQXMLTextClass {
  KQ_XML_TEXT_READABLE = 0,
  /* Not UTF-8 by RFC 3629: a malformed or cut sequence, an over-long form, a
   * surrogate, a 5- or 6-byte form or a code point above U+10FFFF. */
  KQ_XML_TEXT_NOT_UTF8 = 1,
  /* UTF-8 holding NUL, U+FFFE or U+FFFF, which no XML document carries. */
  KQ_XML_TEXT_FORBIDDEN_CHARACTER = 2
};
/* The class of the text (a KQXMLTextClass value); the first fault found
 * decides. An empty text is readable. */
KQUTILS_C_API int KQClassifyXMLText(const char* s, int count);
/* The number of UTF-8 decoding steps covering count bytes; a malformed
 * sequence counts as one character when strict is clear. With strict set and
 * allowInvalid clear a malformed text raises KQInvalidXMLException. */
KQUTILS_C_API int KQCountCharacters(const char* s, int count, unsigned char strict, unsigned char allowInvalid);

#endif
