/*
 * Converts clip IDs between their text form and a packed canonical byte form, and checks both
 * forms and the names of mutable attributes. Each text character is a five-bit symbol, '0'-'9' and
 * 'A'-'V' standing for 0 to 31, except the character at kContentAddressTypeIndex, which is a
 * lowercase letter kept as its offset from 'a'. The symbols are packed from the last canonical
 * byte towards the first, and byte 0 then takes the length above kContentAddressMinLength. The two
 * exported functions check their arguments, raising KQParameterException, before they call the
 * converters.
 */
#include "KQClipIDAPI.h"

#include "KQAPIFrame.h"
#include "kqos.h"

namespace {

const int kBitsPerSymbol = 5;
// Keeps the low five bits of the type letter's offset from 'a', so 'e' is stored as 4.
const int kSymbolMask = 0x1f;
const int kSymbolCount = 32;
const int kDigitCount = 10;
// Byte 0 of the canonical form: the length in the low six bits; a high
// bit set is a format this system does not know.
const unsigned char kLengthMask = 0x3f;
// canonicalLength never reads these two bits; _KQClip_GetStringFormat refuses a byte 0 with either
// of them set.
const unsigned char kUnknownFormatBits = 0xc0;
// The packed bytes, read from the last down to the first.
const int kLastPackedByte = kContentAddressCanonicalSize - 1;

// Mutable attribute names under this prefix, compared without regard to case, are reserved; of
// them only the exact hold name below may pass.
const char kRetentionPrefix[] = "vclipdescription.retention.";
const char kRetentionHold[] = "vclipdescription.retention.hold";

// Bit b of the packed string (0 is the most significant bit of byte 40)
// lies in this byte under packedMask(b).
int packedIndex(int bit) { return kLastPackedByte - bit / 8; }

// Example: bit 13 lies in byte kLastPackedByte - 1 under the mask 0x80 >> 5, which is 0x04.
unsigned char packedMask(int bit) { return static_cast<unsigned char>(0x80 >> (bit % 8)); }

// ORs the value's five bits, most significant first, into packed bits slot*5 to slot*5+4. It only
// sets bits, so the buffer must be zeroed first. Example: slot 2 with value 17 (binary 10001) sets
// bits 10 and 14.
void putSlot(unsigned char* canonical, int slot, int value) {
  for (int i = 0; i < kBitsPerSymbol; ++i) {
    if ((value >> (kBitsPerSymbol - 1 - i)) & 1) {
      int bit = slot * kBitsPerSymbol + i;
      canonical[packedIndex(bit)] |= packedMask(bit);
    }
  }
}

// Reads the same five bits in the same order, so in a zeroed buffer it returns the value putSlot
// stored at that slot.
int getSlot(const unsigned char* canonical, int slot) {
  int value = 0;
  for (int i = 0; i < kBitsPerSymbol; ++i) {
    int bit = slot * kBitsPerSymbol + i;
    value = (value << 1) | ((canonical[packedIndex(bit)] & packedMask(bit)) != 0 ? 1 : 0);
  }
  return value;
}

// Characters a canonical form's length byte stands for.
int canonicalLength(const unsigned char* canonical) { return (canonical[0] & kLengthMask) + kContentAddressMinLength; }

}  // namespace

// The 32 symbol characters; lowercase letters and 'W' to 'Z' are refused.
bool char_is_valid(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'V'); }

// '7' gives 7, and 'A' to 'V' give 10 to 31. Any other character also gives 0, so a caller that
// must tell it apart from '0' has to check char_is_valid first.
int char_to_bits(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'V') {
    return c - 'A' + kDigitCount;
  }
  return 0;
}

// The inverse of char_to_bits: 9 gives '9', 10 gives 'A' and 31 gives 'V'. A value outside 0 to 31
// gives the 0 byte.
char bits_to_char(int value) {
  if (value < 0 || value >= kSymbolCount) {
    return 0;
  }
  return static_cast<char>(value < kDigitCount ? '0' + value : 'A' + value - kDigitCount);
}

// Zeroes the whole canonical buffer first, because putSlot only sets bits. A text longer than
// kContentAddressMaxLength is cut to that length. The length byte is written after all the slots.
void convert_str_to_bin(const char* text, unsigned char* canonical) {
  kq_memset(canonical, 0, kContentAddressCanonicalSize);
  int length = static_cast<int>(kq_strlen(text));
  if (length > kContentAddressMaxLength) {
    length = kContentAddressMaxLength;
  }
  for (int i = 0; i < length; ++i) {
    // The type character is stored as its letter offset rather than through char_to_bits, which
    // would turn it into 0.
    int value = i == kContentAddressTypeIndex ? (text[i] - 'a') & kSymbolMask : char_to_bits(text[i]);
    putSlot(canonical, i, value);
  }
  canonical[0] = static_cast<unsigned char>((length - kContentAddressMinLength) & kLengthMask);
}

// The text buffer must hold kContentAddressTextSize bytes. Zeroing it first leaves a terminator
// after the last decoded character.
void convert_bin_to_str(const unsigned char* canonical, char* text) {
  kq_memset(text, 0, kContentAddressTextSize);
  int length = canonicalLength(canonical);
  if (length > kContentAddressMaxLength) {
    length = kContentAddressMaxLength;
  }
  for (int i = 0; i < length; ++i) {
    int value = getSlot(canonical, i);
    text[i] = i == kContentAddressTypeIndex ? static_cast<char>('a' + value) : bits_to_char(value);
  }
}

// Accepts a text only when its length is within the bounds, the type character is 'e' and every
// other character is one of the 32 symbols.
bool valid_content_address(const char* text) {
  if (text == nullptr) {
    return false;
  }
  size_t length = kq_strlen(text);
  // Longer texts do not fit the canonical form nor a text buffer of
  // kContentAddressTextSize bytes.
  if (length < static_cast<size_t>(kContentAddressMinLength) ||
      length > static_cast<size_t>(kContentAddressMaxLength)) {
    return false;
  }
  if (text[kContentAddressTypeIndex] != 'e') {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    if (i != static_cast<size_t>(kContentAddressTypeIndex) && !char_is_valid(text[i])) {
      return false;
    }
  }
  return true;
}

// Example: "Foo" is allowed. "VCLIPDESCRIPTION.RETENTION.x" is refused, because the prefix is
// matched without regard to case. The hold name itself passes only when allowHold is nonzero, and
// it must match in exact case.
bool valid_mutable_attribute(const char* name, unsigned char allowHold) {
  if (name == nullptr) {
    return false;
  }
  if (kq_strncasecmp(name, kRetentionPrefix, sizeof kRetentionPrefix - 1) != 0) {
    return true;
  }
  return allowHold != 0 && kq_strcmp(name, kRetentionHold) == 0;
}

// The checks run in this order, so a bad canonical form is reported even when text is null. The
// text is decoded into a local buffer and copied out, with its terminator, only after it passes
// valid_content_address.
void _KQClipID_GetStringFormat(const unsigned char* canonical, char* text) {
  KQAPIFrame::untraced([&] {
    if (canonical == nullptr) {
      KQAPIFrame::raise<KQParameterException>("Canonical formatted content address is NULL");
    }
    if ((canonical[0] & kUnknownFormatBits) != 0) {
      KQAPIFrame::raise<KQParameterException>("Unknown Canonical format");
    }
    char local[kContentAddressTextSize];
    convert_bin_to_str(canonical, local);
    // A length byte beyond the longest text describes no clip ID.
    if (canonicalLength(canonical) > kContentAddressMaxLength || !valid_content_address(local)) {
      KQAPIFrame::raise<KQParameterException>("Canonical formatted content address is not valid");
    }
    if (text == nullptr) {
      KQAPIFrame::raise<KQParameterException>("Storage for string formatted content address is NULL");
    }
    kq_memcpy(text, local, kq_strlen(local) + 1);
  });
}

// The text is validated before the output pointer is checked. On success the whole canonical
// buffer is rewritten by convert_str_to_bin.
void _KQClipID_GetCanonicalFormat(const char* text, unsigned char* canonical) {
  KQAPIFrame::untraced([&] {
    if (text == nullptr) {
      KQAPIFrame::raise<KQParameterException>("String formatted content address is NULL");
    }
    if (!valid_content_address(text)) {
      KQAPIFrame::raise<KQParameterException>("String formatted content address is not valid");
    }
    if (canonical == nullptr) {
      KQAPIFrame::raise<KQParameterException>("Storage for canonical formatted content address is NULL");
    }
    convert_str_to_bin(text, canonical);
  });
}
