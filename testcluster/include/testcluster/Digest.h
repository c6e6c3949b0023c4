// The test cluster's own digests, HMAC and base-32 text, over OpenSSL's
// libcrypto and apart from the client's digest code, so that a misreading of
// the content-address form on either side shows in the wire tests.
// Content address: the MD5 of the content as two groups of 13 base-32
// characters ("0123456789ABCDEFGHIJKLMNOPQRSTUV"), each group being 8 digest
// bytes read as a little-endian 64-bit number, most significant digit first,
// with the kind letter between them ('e' clip descriptor, 'x' blob).
// Thread-safety: functions are thread-safe; a Md5 object belongs to one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace testcluster {

constexpr char kClipKind = 'e';
constexpr char kBlobKind = 'x';
constexpr size_t kMd5Size = 16;
constexpr size_t kSha256Size = 32;
constexpr size_t kContentAddressLength = 27;
// MD5 digests its input in blocks of this many bytes.
constexpr size_t kMd5BlockSize = 64;

// Raw digests.
std::string md5(std::string_view data);
std::string sha256(std::string_view data);
// RFC 2104 HMAC, raw.
std::string hmacMd5(std::string_view key, std::string_view message);
std::string hmacSha256(std::string_view key, std::string_view message);

// Frees what the digest library keeps for the calling thread (its error
// queue). The library frees it itself when a thread ends; a pooled worker,
// which may still be waiting for its next job when the process exits, calls
// this before it waits, so that nothing of it is left where a leak check at
// exit does not look.
void releaseThreadDigestState();

// The base-32 text of a digest whose size is a multiple of 8, with
// `separator` after the first group (0: none). Throws std::invalid_argument
// for another size.
std::string digestText(std::string_view digest, char separator);
// digestText(md5(content), kind): 27 characters.
std::string contentAddress(std::string_view content, char kind);

// A running MD5 for content that arrives or leaves in pieces (an export's
// data packets, an import's).
class Md5 {
public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(std::string_view data);
  // The chaining state so far, the four state words as 16 little-endian
  // bytes: what a client needs to go on digesting from here (a partial
  // digest state). Only a whole number of kMd5BlockSize blocks has a state
  // of its own; std::logic_error otherwise.
  std::string chainingState() const;
  // The raw digest; the object is spent afterwards.
  std::string finish();

private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace testcluster
