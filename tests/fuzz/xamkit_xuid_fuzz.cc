// libFuzzer entry for the toolkit's XUID conversions: after one byte of
// flags, the input is taken as an 80-byte binary XUID (cut or padded with
// zeros; with flag 1 its CRC is made right for the length it claims) and as
// a base 64 XUID text; both sit in buffers exactly as large as promised, so
// that a read or write past them is reported. Findings besides crashes and
// sanitizer reports: a status other than 0 or 1029, a valid XUID whose L
// stops short of its CRC, or whose text is longer than 108 characters or
// does not give it back, a text accepted once and refused the second time
// round, crcFast and crcSlow differing, and base 64 that does not decode to
// what was encoded.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "xam_toolkit.h"

namespace {

const uint8_t kFlagFixCRC = 1;
const int kLengthByte = 5;
const int kCRCByte = 6;
// L of the shortest XUID: up to and with the CRC.
const int kMinLength = kCRCByte + 2;
const size_t kLongestText = 108;
const int kBitsPerByte = 8;
const unsigned kByteMask = 0xFFu;

bool isConversionStatus(int status) { return status == 0 || status == XAMKIT_BAD_XUID_FORMAT; }

void fixCRC(std::vector<char>& binary) {
  const int length = static_cast<signed char>(binary[kLengthByte]);
  binary[kCRCByte] = binary[kCRCByte + 1] = 0;
  if (length <= 0 || length > XAMKIT_XUID_SIZE) {
    return;
  }
  const uint16_t crc = crcSlow(reinterpret_cast<const unsigned char*>(binary.data()), length);
  binary[kCRCByte] = static_cast<char>(crc >> kBitsPerByte);
  binary[kCRCByte + 1] = static_cast<char>(crc & kByteMask);
}

// A valid XUID's text, and the XUID it gives back: its first L bytes, zeros after.
void checkValid(const std::vector<char>& xuid) {
  const int length = static_cast<signed char>(xuid[kLengthByte]);
  if (length < kMinLength) {
    fuzz::finding("a valid XUID's bytes stop short of its CRC");
  }
  std::vector<char> text(XAMKIT_STRING_SIZE);
  if (XUID_ToString(xuid.data(), text.data()) != 0 || std::strlen(text.data()) > kLongestText) {
    fuzz::finding("a valid XUID has no text form of at most 108 characters");
  }
  std::vector<char> back(XAMKIT_XUID_SIZE);
  std::vector<char> expected(xuid);
  std::fill(expected.begin() + length, expected.end(), '\0');
  if (XUID_ToBinary(text.data(), back.data()) != 0 || back != expected) {
    fuzz::finding("a valid XUID's text does not give it back");
  }
}

void convertBinary(const std::string& data, bool withCRC) {
  std::vector<char> xuid(XAMKIT_XUID_SIZE, '\0');
  std::memcpy(xuid.data(), data.data(), data.size() < xuid.size() ? data.size() : xuid.size());
  if (withCRC) {
    fixCRC(xuid);
  }
  unsigned char valid = 0;
  if (XUID_IsValid(xuid.data(), &valid) != 0) {
    fuzz::finding("the CRC check of an XUID does not answer 0");
  }
  if (valid != 0) {
    checkValid(xuid);
    return;
  }
  std::vector<char> text(XAMKIT_STRING_SIZE);
  if (XUID_ToString(xuid.data(), text.data()) != XAMKIT_BAD_XUID_FORMAT) {
    fuzz::finding("an XUID that is not valid is converted");
  }
}

void convertText(const std::string& data) {
  const std::string text(data.c_str());
  std::vector<char> counted(text.begin(), text.end());
  counted.push_back('\0');
  std::vector<char> xuid(XAMKIT_XUID_SIZE);
  const int status = XUID_ToBinary(counted.data(), xuid.data());
  if (!isConversionStatus(status)) {
    fuzz::finding("a text gets a status other than 0 or 1029");
  }
  if (status == 0) {
    checkValid(xuid);
  }
}

void checkBase64(const std::string& data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const int length = static_cast<int>(data.size());
  std::vector<char> text((data.size() + 2) / 3 * 4 + 1);
  int textLength = 0;
  base64_encode(bytes, length, text.data(), &textLength);
  std::vector<unsigned char> decoded(data.size() + 1);
  int decodedLength = 0;
  base64_decode(text.data(), textLength, decoded.data(), &decodedLength);
  if (std::string(decoded.begin(), decoded.begin() + decodedLength) != data) {
    fuzz::finding("base 64 does not decode to what was encoded");
  }
  // The input itself as a text: at most three bytes for every four characters.
  std::vector<unsigned char> anyText(data.size() * 3 / 4 + 1);
  base64_decode(data.data(), length, anyText.data(), &decodedLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.takeByte();
  const std::string rest = input.rest();
  convertBinary(rest, (flags & kFlagFixCRC) != 0);
  convertText(rest);
  checkBase64(rest);
  const auto* bytes = reinterpret_cast<const unsigned char*>(rest.data());
  if (crcFast(bytes, static_cast<int>(rest.size())) != crcSlow(bytes, static_cast<int>(rest.size()))) {
    fuzz::finding("crcFast and crcSlow differ");
  }
  return 0;
}
