// libFuzzer entry for the VIM's XUID parsers: after one byte of flags, the
// input is taken as an 80-byte binary XUID (cut or padded with zeros; with
// flag 1 its CRC is made right for the length it claims, so that values
// with a matching CRC and any length byte are tried), as a base 64 XUID
// text and as a clip id to build an XUID from. Refusals are VIM_Exceptions
// and are expected. Findings besides crashes and sanitizer reports: a valid
// XUID whose text does not give it back, a payload or clip id text without
// its NUL, a clip id that does not build a valid XUID of this vendor, a
// clip type that setClipType does not set, crcFast and crcSlow differing.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "KVL_CRC.h"
#include "KVL_XUID.h"
#include "VIM_Exception.h"

namespace {

const uint8_t kFlagFixCRC = 1;
const int kLengthByte = 5;
const int kCRCByte = 6;
const int kLongestText = 108;
const int kBitsPerByte = 8;
const unsigned kByteMask = 0xFFu;
// The type digit's place in a clip id.
const size_t kClipTypeDigitIndex = 38;

template <class Action>
bool xuidTolerant(Action action) {
  try {
    action();
    return true;
  } catch (const VIM_Exception&) {
    return false;
  }
}

bool terminatedWithin(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

void checkQueries(const KVL_XUID& xuid) {
  char clipId[KVL_XUID::kClipIDBufferSize];
  xuid.extractClipID(clipId);
  if (!terminatedWithin(clipId, sizeof(clipId))) {
    fuzz::finding("an XUID's payload text has no NUL");
  }
  if (xuid.isClipID()) {
    if (!xuidTolerant([&] { xuid.getAsClipID(clipId); }) || !terminatedWithin(clipId, sizeof(clipId))) {
      fuzz::finding("a plain clip id does not come back as text");
    }
  } else {
    xuidTolerant([&] { xuid.getAsClipID(clipId); });
  }
  xuid.isFromKVL();
  xuid.isALegacyClip();
  const KVL_XUID copy(xuid);
  if (!copy.equals(xuid) || copy.isValid() != xuid.isValid()) {
    fuzz::finding("a copy of an XUID differs from it");
  }
  if (!xuid.isValid()) {
    return;
  }
  char text[KVL_XUID::kTextBufferSize];
  if (!xuidTolerant([&] { xuid.toString(text); }) || std::strlen(text) > kLongestText) {
    fuzz::finding("a valid XUID has no text form of at most 108 characters");
  }
  // Only the first L bytes come back; the rest are zero.
  const KVL_XUID fromText(text);
  if (!fromText.isValid() || !fromText.equals(xuid)) {
    fuzz::finding("a valid XUID's text does not give it back");
  }
}

void fixCRC(std::vector<char>& binary) {
  const int length = static_cast<signed char>(binary[kLengthByte]);
  if (length <= 0 || length > KVL_XUID::kXUIDSize) {
    binary[kCRCByte] = binary[kCRCByte + 1] = 0;
    return;
  }
  std::vector<unsigned char> copy(binary.begin(), binary.end());
  copy[kCRCByte] = copy[kCRCByte + 1] = 0;
  const uint16_t crc = crcSlow(copy.data(), length);
  binary[kCRCByte] = static_cast<char>(crc >> kBitsPerByte);
  binary[kCRCByte + 1] = static_cast<char>(crc & kByteMask);
}

void parseBinary(const std::string& data, bool withCRC) {
  std::vector<char> binary(KVL_XUID::kXUIDSize, '\0');
  std::memcpy(binary.data(), data.data(), data.size() < binary.size() ? data.size() : binary.size());
  if (withCRC) {
    fixCRC(binary);
  }
  checkQueries(KVL_XUID(binary.data(), false));
}

void parseText(const std::string& data) {
  // Exactly the text and its NUL, so that a read past it is reported.
  const std::string text(data.c_str());
  std::vector<char> counted(text.begin(), text.end());
  counted.push_back('\0');
  xuidTolerant([&] { checkQueries(KVL_XUID(counted.data())); });
}

void buildFromClipId(const std::string& data) {
  const std::string clipId(data.c_str());
  std::vector<char> counted(clipId.begin(), clipId.end());
  counted.push_back('\0');
  const bool built = xuidTolerant([&] {
    const KVL_XUID xuid(counted.data(), true);
    char payload[KVL_XUID::kClipIDBufferSize];
    xuid.extractClipID(payload);
    if (!xuid.isValid() || !xuid.isFromKVL() || clipId != payload) {
      fuzz::finding("a clip id does not build a valid XUID that carries it");
    }
    checkQueries(xuid);
  });
  if (built != (clipId.size() <= static_cast<size_t>(KVL_XUID::kMaxClipIDLength))) {
    fuzz::finding("a clip id is built or refused against its length");
  }

  const KVL_ClipType type = KVL_XUID::getClipType(counted.data());
  for (int wanted = static_cast<int>(KVL_ClipType::kTypedPlainClip);
       wanted <= static_cast<int>(KVL_ClipType::kMappingClip); ++wanted) {
    KVL_XUID::setClipType(counted.data(), static_cast<KVL_ClipType>(wanted));
    const KVL_ClipType now = KVL_XUID::getClipType(counted.data());
    const bool typed = type != KVL_ClipType::kNotAClip && clipId.size() > kClipTypeDigitIndex;
    if (typed ? now != static_cast<KVL_ClipType>(wanted) : now != type) {
      fuzz::finding("setClipType does not set the type getClipType reads");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.takeByte();
  const std::string rest = input.rest();
  parseBinary(rest, (flags & kFlagFixCRC) != 0);
  parseText(rest);
  buildFromClipId(rest);
  const std::vector<unsigned char> bytes(rest.begin(), rest.end());
  if (crcFast(bytes.data(), static_cast<int>(bytes.size())) != crcSlow(bytes.data(), static_cast<int>(bytes.size()))) {
    fuzz::finding("crcFast and crcSlow differ");
  }
  return 0;
}
