/*
 * libxamkit: what a XAM application links beside the XAM library to turn an
 * XUID into its base64 text and back, check an XUID's CRC-16, and ask
 * whether a field of a XAM object is a property or an XStream.
 *
 * An XUID is 80 bytes; byte 5 (read as a signed byte) is L, the number of
 * bytes that count, and bytes 6 and 7 hold the CRC-16/ARC of bytes 0 to L-1
 * (taken with bytes 6 and 7 as zero), high byte first. Only the CRC decides
 * validity here: the reserved bytes and the vendor are not looked at. An L
 * above 80 or below 8 (too short to hold the CRC) is never valid.
 *
 * Statuses: 0 success, 1003 (XAMKIT_INVALID_PARAM) for a null argument,
 * 1029 (XAMKIT_BAD_XUID_FORMAT) for an XUID whose CRC does not match or that
 * does not fit 80 bytes, or a status passed on from XAM_GetFieldType.
 *
 * The XUID_*, XAMField_* and coder functions are exported too: each
 * XAMToolkit_* function answers exactly what its named counterpart answers.
 *
 * Thread-safety: thread-safe. No function keeps state; crcTable is a
 * constant, complete before the library's first call.
 */
#ifndef XAM_TOOLKIT_H
#define XAM_TOOLKIT_H

#include <stdint.h>

#define XAMKIT_VISIBLE __attribute__((visibility("default")))
#ifdef __cplusplus
#define XAMKIT_API extern "C" XAMKIT_VISIBLE
#else
#define XAMKIT_API extern XAMKIT_VISIBLE
#endif

/* Sizes of the caller's buffers. */
#define XAMKIT_XUID_SIZE 80
#define XAMKIT_STRING_SIZE 512

/* The statuses the toolkit answers by itself. */
#define XAMKIT_INVALID_PARAM 1003
#define XAMKIT_BAD_XUID_FORMAT 1029

/* The application's entry points; each answers what the function after it answers. */
XAMKIT_API int XAMToolkit_XUIDtoString(const char* xuid /* [80] */, char* text /* [512] */);
XAMKIT_API int XAMToolkit_StringtoXUID(const char* text, char* xuid /* [80] */);
XAMKIT_API int XAMToolkit_IsValidXUID(const char* xuid /* [80] */, unsigned char* valid);
XAMKIT_API int XAMToolkit_IsPropertyField(int64_t handle, const char* name, unsigned char* isProperty);
XAMKIT_API int XAMToolkit_IsXStreamField(int64_t handle, const char* name, unsigned char* isXStream);

/* Sets *valid to 1 when L is 8 to 80 and the CRC of xuid matches, else 0,
   and answers 0; 1003 for a null argument, which leaves *valid alone. */
XAMKIT_API int XUID_IsValid(const char* xuid /* [80] */, unsigned char* valid);
/* Writes the base64 text of the first L bytes of xuid, NUL-terminated (at
   most 109 bytes), into text; 1029, with text untouched, when xuid is not
   valid. */
XAMKIT_API int XUID_ToString(const char* xuid /* [80] */, char* text /* [512] */);
/* Decodes the whole text (characters outside the base64 alphabet are
   skipped) into xuid and zeroes the rest of its 80 bytes; 1029 when the
   result is not valid, with the decoded bytes left in xuid, and 1029 with
   xuid untouched when the text decodes to more than 80 bytes. */
XAMKIT_API int XUID_ToBinary(const char* text, char* xuid /* [80] */);
/* Asks XAM_GetFieldType for the field's MIME type: a property is a field of
   one of the six XAM types, compared case-sensitively, and every other field
   is an XStream. A failing XAM_GetFieldType's status is answered unchanged,
   and 1003 for a null name or flag; the flag is written only on success. */
XAMKIT_API int XAMField_IsProperty(int64_t handle, const char* name, unsigned char* isProperty);
XAMKIT_API int XAMField_IsXStream(int64_t handle, const char* name, unsigned char* isXStream);

/* Base64 with the standard alphabet and '=' padding. The buffers are the
   caller's and must hold the output; the values passed in *textLength and
   *dataLength are not read. */
/* Writes the 4 x ceil(length / 3) characters of data, without a NUL, and
   stores their number in *textLength. */
XAMKIT_API void base64_encode(const unsigned char* data, int length, char* text, int* textLength);
/* Decodes length characters of text, skipping every character outside the
   alphabet ('=' too); a last group of n characters gives n - 1 bytes. Stores
   the number of bytes in *dataLength, at most 3 x length / 4. */
XAMKIT_API void base64_decode(const char* text, int length, unsigned char* data, int* dataLength);
/* The four characters of count (1 to 3) bytes of in, padded with '='. */
XAMKIT_API void encodeblock(const unsigned char* in /* [3] */, char* out /* [4] */, int count);
/* The three bytes of four 6-bit values. */
XAMKIT_API void decodeblock(const unsigned char* in /* [4] */, unsigned char* out /* [3] */);

/* CRC-16/ARC: polynomial 0x8005, input bytes and result bit-reflected,
   initial value 0, no final XOR; "123456789" gives 0xBB3D. */
/* The MSB-first table of the polynomial (entry 1 is 0x8005). */
XAMKIT_API const uint16_t crcTable[256];
/* Nothing to do: the table is complete before the first call. Kept for callers that ask for it. */
XAMKIT_API void crcInit(void);
/* The CRC of length bytes of data through crcTable; 0 for a length of 0 or less. */
XAMKIT_API uint16_t crcFast(const unsigned char* data, int length);
/* The same value, bit by bit. */
XAMKIT_API uint16_t crcSlow(const unsigned char* data, int length);
/* The low bits bits of value in reverse order (bits from 0 to 32; others are clamped). */
XAMKIT_API uint32_t reflect(uint32_t value, int bits);

#endif
