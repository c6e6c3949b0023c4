/*
 * Tests KQSecretFingerprint, built from a pointer and a byte count. Two fingerprints compare equal
 * only for the very same bytes, embedded and trailing zero bytes included. A null pointer or a
 * count of zero or less gives the empty fingerprint, equal to a default-built one. The last test
 * scans the object's own bytes to check that they hold neither the secret nor its HMAC-SHA-256
 * under an empty key.
 */
#include "KQSecretFingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "KQSHA256_Router.h"

namespace {

// Passes size() rather than relying on a terminator, so embedded and trailing zero bytes are part
// of the secret.
KQSecretFingerprint fingerprintOfText(const std::string& secret) {
  return KQSecretFingerprint(secret.data(), static_cast<int>(secret.size()));
}

// Whether the bytes of the fingerprint object hold the bytes of text.
bool fingerprintHolds(const KQSecretFingerprint& fingerprint, const std::string& text) {
  // Scans every byte of the object, padding included, for text as one contiguous run.
  const char* bytes = reinterpret_cast<const char*>(&fingerprint);
  const char* end = bytes + sizeof fingerprint;
  return std::search(bytes, end, text.begin(), text.end()) != end;
}

TEST(KQSecretFingerprint, EqualExactlyForTheSameBytes) {
  using namespace std::string_literals;
  const struct {
    std::string one;
    std::string other;
    bool equal;
  } rows[] = {
      {"s3cret", "s3cret", true},
      {"s3cret", "s3creT", false},
      {"s3cret", "s3cre", false},
      {"s3cret", "s3cret\0"s, false},
      {"\0a"s, "\0b"s, false},
      {"\0\0"s, "\0\0"s, true},
      {"s3cret", "", false},
  };
  // == and != are each checked against the expected result. Rows such as "s3cret" against
  // "s3cret\0" differ only by one trailing zero byte.
  for (const auto& row : rows) {
    EXPECT_EQ(row.equal, fingerprintOfText(row.one) == fingerprintOfText(row.other)) << row.one << "|" << row.other;
    EXPECT_EQ(!row.equal, fingerprintOfText(row.one) != fingerprintOfText(row.other)) << row.one << "|" << row.other;
  }
}

TEST(KQSecretFingerprint, NoBytesAreNoSecret) {
  // A default-built fingerprint is the empty one that every invalid input below must equal.
  const KQSecretFingerprint none;
  EXPECT_TRUE(none.isEmpty());
  for (const KQSecretFingerprint& empty :
       {KQSecretFingerprint(nullptr, 6), KQSecretFingerprint("s3cret", 0), KQSecretFingerprint("s3cret", -1)}) {
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty == none);
  }
  EXPECT_FALSE(fingerprintOfText("s3cret").isEmpty());
}

// What a fingerprint keeps tells nothing a secret could be tried against
// outside the process: neither the secret nor a digest of it under a
// known key.
TEST(KQSecretFingerprint, HoldsNeitherTheSecretNorAnUnkeyedDigestOfIt) {
  const std::string secret = "Fingerpr1nt-Secret";
  const KQSecretFingerprint fingerprint = fingerprintOfText(secret);
  EXPECT_FALSE(fingerprintHolds(fingerprint, secret));
  unsigned char unkeyed[32];
  const unsigned char noKey[1] = {0};
  // Key length 0 makes this the HMAC under an empty key; noKey only supplies a non-null pointer.
  KQSHA256_Router::KQSHA256_HMAC(reinterpret_cast<const unsigned char*>(secret.data()),
                                 static_cast<int>(secret.size()), noKey, 0, unkeyed);
  EXPECT_FALSE(fingerprintHolds(fingerprint, std::string(reinterpret_cast<const char*>(unkeyed), sizeof unkeyed)));
}

}  // namespace
