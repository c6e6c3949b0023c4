/*
 * Content addresses (clip IDs) in their two outward forms, and the names a
 * clip's mutable attributes may have.
 *
 * Text form: 27 to 64 characters over the symbols 0-9 and A-V (5 bits
 * each); character 13 is the type letter, 'e' for a clip. Canonical form:
 * 41 bytes; byte 0 holds the text's length minus 27 in its low six bits,
 * bytes 40 down to 1 (each most significant bit first) hold one 320-bit
 * string cut into 64 slots of 5 bits, slot i the value of character i (for
 * the type letter its distance from 'a').
 *
 * The conversion helpers raise nothing and rely on their callers' checks;
 * the _KQClipID_* functions check, convert and clear the calling thread's
 * last error, and raise KQParameterException (no trace line) otherwise.
 *
 * Thread-safety: no state; any thread may call them.
 */
#ifndef KQCLIPIDAPI_H
#define KQCLIPIDAPI_H

#include "KQCoreExport.h"

// Shortest and longest text form, and the type letter's position.
constexpr int kContentAddressMinLength = 27;
constexpr int kContentAddressMaxLength = 64;
constexpr int kContentAddressTypeIndex = 13;
// Bytes of a text buffer (the longest text and its terminator) and of the
// canonical form.
constexpr int kContentAddressTextSize = kContentAddressMaxLength + 1;
constexpr int kContentAddressCanonicalSize = 41;

// true for 0-9 and A-V.
KQCORE_API bool char_is_valid(char c);
// The symbol's value 0-31; 0 for a character outside the alphabet.
KQCORE_API int char_to_bits(char c);
// The symbol of 0-31; the zero character for any other value.
KQCORE_API char bits_to_char(int value);

// Fills text (kContentAddressTextSize bytes) with the terminated text of a
// canonical form; a length byte beyond the longest text gives the longest.
KQCORE_API void convert_bin_to_str(const unsigned char* canonical, char* text);
// Fills the kContentAddressCanonicalSize bytes of canonical from a text of
// 27 to 64 characters; characters beyond the 64th are not packed.
KQCORE_API void convert_str_to_bin(const char* text, unsigned char* canonical);

// true when text is a clip ID text: 27 to 64 characters, 'e' at the type
// position, every other character a symbol. Null gives false.
KQCORE_API bool valid_content_address(const char* text);
// Whether name may be used as a mutable attribute: names that begin with
// "vclipdescription.retention." (in any case) belong to the retention
// machinery; of these only "vclipdescription.retention.hold" (exactly) is
// admitted, and only when allowHold is set. Null gives false.
KQCORE_API bool valid_mutable_attribute(const char* name, unsigned char allowHold);

// The text form of a canonical form into text (kContentAddressTextSize
// bytes).
KQCORE_API void _KQClipID_GetStringFormat(const unsigned char* canonical, char* text);
// The canonical form of a text into canonical (kContentAddressCanonicalSize
// bytes).
KQCORE_API void _KQClipID_GetCanonicalFormat(const char* text, unsigned char* canonical);

#endif
