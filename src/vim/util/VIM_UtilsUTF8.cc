// UTF-8 decoding and validation.
#include "VIM_Utils.h"

#include "KQXMLCodec.h"
#include "VIM_Exceptions.h"
#include "kq_os.h"

namespace {

// Lead bytes of the 2- to 6-byte forms, and the bound of the few lead bytes
// whose first continuation byte is narrowed (overlong forms, and code points
// above U+10FFFF in the 4-byte form).
const unsigned char kUtf8FirstTwoByteLead = 0xC2;
const unsigned char kUtf8FirstThreeByteLead = 0xE0;
const unsigned char kUtf8FirstFourByteLead = 0xF0;
const unsigned char kUtf8LastFourByteLead = 0xF4;
const unsigned char kUtf8FirstRefusedFourByteLead = 0xF5;
const unsigned char kUtf8FirstFiveByteLead = 0xF8;
const unsigned char kUtf8FirstSixByteLead = 0xFC;

const unsigned char kUtf8ThreeByteMinC1 = 0xA0;
const unsigned char kUtf8FourByteMinC1 = 0x90;
const unsigned char kUtf8FourByteMaxC1 = 0x8F;
const unsigned char kUtf8FiveByteMinC1 = 0x88;
const unsigned char kUtf8SixByteMinC1 = 0x84;

bool utf8IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

struct Utf8Form {
  int length;
  unsigned char leadMask;
  // The bounds of the first continuation byte.
  unsigned char minC1;
  unsigned char maxC1;
  // False for lead bytes that never start a character.
  bool allowed;
};

Utf8Form utf8FormOf(unsigned char lead) {
  if (lead < 0x80) {
    return {1, 0x7F, 0, 0, true};
  }
  if (lead < kUtf8FirstTwoByteLead) {
    return {1, 0, 0, 0, false};
  }
  if (lead < kUtf8FirstThreeByteLead) {
    return {2, 0x1F, 0x80, 0xBF, true};
  }
  if (lead < kUtf8FirstFourByteLead) {
    return {3, 0x0F, lead == kUtf8FirstThreeByteLead ? kUtf8ThreeByteMinC1 : static_cast<unsigned char>(0x80), 0xBF,
            true};
  }
  if (lead < kUtf8FirstFiveByteLead) {
    const unsigned char minC1 = lead == kUtf8FirstFourByteLead ? kUtf8FourByteMinC1 : 0x80;
    const unsigned char maxC1 = lead == kUtf8LastFourByteLead ? kUtf8FourByteMaxC1 : 0xBF;
    return {4, 0x07, minC1, maxC1, lead < kUtf8FirstRefusedFourByteLead};
  }
  if (lead < kUtf8FirstSixByteLead) {
    return {5, 0x03, lead == kUtf8FirstFiveByteLead ? kUtf8FiveByteMinC1 : static_cast<unsigned char>(0x80), 0xBF,
            true};
  }
  return {6, 0x01, lead == kUtf8FirstSixByteLead ? kUtf8SixByteMinC1 : static_cast<unsigned char>(0x80), 0xBF, true};
}

}  // namespace

bool VIM_Utils::isCodepointValid(int64_t codepoint) {
  return codepoint == 0x9 || codepoint == 0xA || codepoint == 0xD || (codepoint >= 0x20 && codepoint <= 0xD7FF) ||
         (codepoint >= 0xE000 && codepoint <= 0xFFFD) || (codepoint >= 0x10000 && codepoint <= 0x10FFFF);
}

int VIM_Utils::utf8_to_ucs4(const unsigned char* text, int64_t& codepoint, bool strict) {
  if (text == nullptr) {
    throw VIMParamNotUTF8Exception();
  }
  const unsigned char lead = text[0];
  const Utf8Form form = utf8FormOf(lead);
  bool valid = form.allowed;
  int64_t value = lead & form.leadMask;
  // Byte by byte, so that nothing past a NUL is read: a NUL is never a
  // continuation byte.
  int taken = 1;
  for (; taken < form.length && text[taken] != '\0'; ++taken) {
    const unsigned char c = text[taken];
    if (!utf8IsContinuation(c) || (taken == 1 && (c < form.minC1 || c > form.maxC1))) {
      valid = false;
    }
    value = (value << 6) | (c & 0x3F);
  }
  if (taken < form.length || (form.length == 1 && !isCodepointValid(value))) {
    valid = false;
  }
  if (!valid) {
    if (strict) {
      throw VIMParamNotUTF8Exception();
    }
    codepoint = INVALID_UCS4_CODEPOINT;
    return taken;
  }
  codepoint = value;
  return taken;
}

void VIM_Utils::validateUTF8(const char* text, int length) {
  if (text == nullptr) {
    throw VIMParamNotUTF8Exception();
  }
  const int64_t total = length == -1 ? static_cast<int64_t>(kq_strlen(text)) : length;
  try {
    // Ends at the NUL at the latest: the decoder refuses it.
    for (int64_t offset = 0; offset < total;) {
      int64_t codepoint = 0;
      offset += utf8_to_ucs4(reinterpret_cast<const unsigned char*>(text) + offset, codepoint, true);
    }
  } catch (...) {
    throw VIMParamNotUTF8Exception();
  }
}

// The client's descriptor writer refuses what the reader would not read
// back, and the export refuses what no XML document carries; judged the
// same way here, a refusal comes at the set, not at the commit or the
// export. A control character is what the strict UTF-8 decoder above
// refuses too (1004).
void VIM_Utils::validateStoredText(const char* text) {
  if (text == nullptr) {
    throw VIMInvalidParamException();
  }
  if (holdsControlCharacter(text)) {
    throw VIMParamNotUTF8Exception();
  }
  switch (KQClassifyXMLText(text, -1)) {
    case KQ_XML_TEXT_READABLE:
      return;
    case KQ_XML_TEXT_NOT_UTF8:
      throw VIMParamNotUTF8Exception();
    default:
      throw VIMInvalidParamException();
  }
}

bool VIM_Utils::holdsControlCharacter(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && !isCodepointValid(static_cast<unsigned char>(c))) {
      return true;
    }
  }
  return false;
}
