/*
 * Builds the discriminator that follows a content address to make a 64-character clip id. It is
 * filled from a random per-process token and a process-wide counter, both in base32, with a
 * raw-write marker and the clip's role digit placed at fixed positions.
 */
#include "testcluster/ClipDiscriminator.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>

#include "testcluster/Digest.h"

namespace testcluster {

namespace {

const char kBase32Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr unsigned kBitsPerDiscriminatorDigit = 5;
// Digits that hold a 64-bit number.
constexpr size_t kDigitsPer64Bits = 13;
constexpr char kRawWriteMarker = '0';
static_assert((kRawWriteMarker & kRawWriteMarkerBit) == 0, "the marker reads as a raw write");
static_assert(kContentAddressLength + kAssignedDiscriminatorLength == 64, "an assigned id is 64 characters");
static_assert(kRawWriteMarkerIndex > kContentAddressLength && kClipRoleDigitIndex > kRawWriteMarkerIndex,
              "both fixed characters lie in the discriminator, the marker first");

// 13 digits of 5 bits each cover 64 bits, written most significant first and padded with '0'.
std::string base32(uint64_t value) {
  std::string digits(kDigitsPer64Bits, '0');
  for (size_t at = kDigitsPer64Bits; at-- > 0; value >>= kBitsPerDiscriminatorDigit)
    digits[at] = kBase32Digits[value & 31u];
  return digits;
}

// Drawn once per process from two 32-bit draws, so each process's ids differ from another's.
uint64_t processToken() {
  static const uint64_t token = [] {
    std::random_device source;
    return (static_cast<uint64_t>(source()) << 32) ^ source();
  }();
  return token;
}

std::atomic<uint64_t> sAssigned{0};

}  // namespace

bool isXSetClipRole(std::string_view role) { return role == "1" || role == "2" || role == "3"; }

std::string assignDiscriminator(std::string_view role) {
  if (!isXSetClipRole(role)) throw std::invalid_argument("not an XSet clip role: " + std::string(role));
  // The free characters: the process token, the count, zeros.
  std::string free = base32(processToken()) + base32(++sAssigned);
  // Cut or padded with '0' to leave room for the two fixed characters.
  free.resize(kAssignedDiscriminatorLength - 2, '0');
  // The offsets are relative to the discriminator's start. The marker is placed at offset marker,
  // and the role then lands at offset digit, since marker + 1 + (digit - marker - 1) = digit.
  const size_t marker = kRawWriteMarkerIndex - kContentAddressLength;
  const size_t digit = kClipRoleDigitIndex - kContentAddressLength;
  std::string discriminator = free.substr(0, marker);
  discriminator += kRawWriteMarker;
  discriminator += free.substr(marker, digit - marker - 1);
  discriminator += role;
  discriminator += free.substr(digit - 1);
  return discriminator;
}

}  // namespace testcluster
