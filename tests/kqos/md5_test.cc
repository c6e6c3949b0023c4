/*
 * Checks the MD5 wrapper of kq_md5.h through its create, update, complete and delete calls: known
 * digests, the shape of the 27-character text, feeding the data in pieces, the wiped context, and
 * one update longer than 4 GiB. The helpers md5Text and md5Of run the whole call sequence once
 * over a buffer and return the text, so each test only states inputs and the texts it expects.
 */
#include "kq_md5.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions that
// return void; a failure is recorded and the call sequence goes on.
std::string md5Text(const void* data, size_t length, char separator = 'x') {
  KQMD5_CTX* ctx = KQMD5CreateContext();
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(KQMD5Update(ctx, data, length), 0);
  char out[KQMD5_TEXT_SIZE];
  EXPECT_EQ(KQMD5Complete(ctx, separator, out, sizeof out), 0);
  KQMD5DeleteContext(ctx);
  return std::string(out);
}

std::string md5Of(const std::string& s, char separator = 'x') { return md5Text(s.data(), s.size(), separator); }

// Digests of the RFC 1321 test suite, rendered independently as base-32 text.
TEST(KQMD5, KnownVectors) {
  const struct {
    const char* input;
    const char* text;
  } cases[] = {
      {"", "09CG0HVCOO7EKx7SGNOTIC0J079"},
      {"a", "AHDNHO2SNBG8Cx629JND7H9JGPH"},
      {"abc", "B0JUI7IC500CGx74VV151UJV5MM"},
      {"message digest", "8R4TNFHUMIQVPxD0OFHL8OIUMII"},
      {"abcdefghijklmnopqrstuvwxyz", "01P4IC7BT7V63x3NOB7P9M4JURT"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "FBMBNQACAMT6Hx9V7A1JSM1OOD5"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "5BIF35EHF9RANx7LDG744NDKIDC"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5Of(c.input), c.text) << "input '" << c.input << "'";
  // The separator only takes the middle position: this is the empty input's digest with 'e' in
  // place of 'x'.
  EXPECT_EQ(md5Of("", 'e'), "09CG0HVCOO7EKe7SGNOTIC0J079");
}

TEST(KQMD5, TextAlphabet) {
  // Lengths 0, 7, ..., 196 include 56 and 63, where MD5 padding needs a second block.
  for (int n = 0; n < 200; n += 7) {
    std::string text = md5Of(std::string(static_cast<size_t>(n), 'q'), '-');
    ASSERT_EQ(text.size(), 27u);
    EXPECT_EQ(text[13], '-');
    // Positions 0 and 14 open the two 13-character halves and stay within 0-F; with twelve 0-V
    // characters after each, a half holds 4 + 12 × 5 = 64 bits.
    for (int half : {0, 14}) EXPECT_NE(std::string("0123456789ABCDEF").find(text[half]), std::string::npos) << text;
    for (size_t i = 0; i < text.size(); ++i) {
      if (i == 13) continue;
      EXPECT_NE(std::string("0123456789ABCDEFGHIJKLMNOPQRSTUV").find(text[i]), std::string::npos) << text;
    }
  }
}

TEST(KQMD5, SplitFeedingMatchesOneCall) {
  std::vector<unsigned char> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  const std::string whole = md5Text(data.data(), data.size());
  // Piece sizes sit around the 64-byte block, so partial blocks must be joined across calls.
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 127u, 999u}) {
    KQMD5_CTX* ctx = KQMD5CreateContext();
    for (size_t off = 0; off < data.size(); off += piece) {
      // The last call takes what is left: with piece 3 the final offset is 999 and min(3, 1) feeds
      // one byte; with piece 999 the calls are 999 and 1.
      KQMD5Update(ctx, data.data() + off, std::min(piece, data.size() - off));
    }
    char out[KQMD5_TEXT_SIZE];
    KQMD5Complete(ctx, 'x', out, sizeof out);
    KQMD5DeleteContext(ctx);
    EXPECT_EQ(std::string(out), whole) << "piece " << piece;
  }
}

TEST(KQMD5, CompleteClearsTheContext) {
  KQMD5_CTX* ctx = KQMD5CreateContext();
  KQMD5Update(ctx, "some bytes", 10);
  char out[KQMD5_TEXT_SIZE];
  KQMD5Complete(ctx, 'x', out, sizeof out);
  // Pins the size so the loop below reads exactly the whole context; a changed layout stops the
  // build.
  static_assert(sizeof(KQMD5_CTX) == 88, "the context is 88 bytes");
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(ctx);
  for (size_t i = 0; i < sizeof(KQMD5_CTX); ++i) EXPECT_EQ(raw[i], 0) << "byte " << i;
  KQMD5DeleteContext(ctx);
}

// One call with more than 4 GiB must not lose the high part of its length.
// The zero pages of an anonymous mapping cost no memory.
TEST(KQMD5, SingleUpdateAbove4GiB) {
  // The low 32 bits of this length are 67, so a length cut to 32 bits would hash only 67 bytes and
  // give another digest.
  const size_t length = (size_t(1) << 32) + 67;
  void* zeros = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  // Reads then map the kernel's huge zero page where it has one: a few
  // thousand faults instead of a million. Without it the pages are as before.
  madvise(zeros, length, MADV_HUGEPAGE);
  EXPECT_EQ(md5Text(zeros, length), "1TC9MC0HBFCTOx74SE8TQIBIFIL");
  munmap(zeros, length);
}

}  // namespace
