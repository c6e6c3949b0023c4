/*
 * KQMD5_Impl: the built-in MD5 (RFC 1321) of the utilities library, its
 * HMAC (RFC 2104), the system's base-32 digest text, and partial contexts
 * that resume a digest from a state saved earlier (by a cluster, for a blob
 * read that continues an earlier one).
 *
 * Digest text: each 8 digest bytes, read as a little-endian 64-bit number,
 * become 13 base-32 characters over "0123456789ABCDEFGHIJKLMNOPQRSTUV", most
 * significant first; a separator chosen by the caller (0 for none) follows
 * the first group. With a separator the text has 27 characters and needs 28
 * bytes, without it 26 and 27.
 *
 * Saved state: the digest text of the four state words of an unfinished
 * context (KQMD5_ContextToRawMD5 then KQMD5_ToString), with or without
 * separator. It is valid only after a multiple of 64 bytes.
 *
 * Contexts come from kq_malloc and are freed with KQMD5_DeleteContext.
 *
 * Thread-safety: all members are static and keep no state; a context belongs
 * to one caller at a time.
 */
#ifndef KQMD5_IMPL_H
#define KQMD5_IMPL_H

#include <stdint.h>

#include "KQLong.h"
#include "KQUtilsExport.h"
#include "kq_md5.h"

class KQUTILS_API KQMD5_Impl {
public:
  static constexpr int kDigestSize = 16;
  // Buffer sizes the digest text needs, its NUL included.
  static constexpr int kTextSizeWithSeparator = 28;
  static constexpr int kTextSizeWithoutSeparator = 27;

  // The alphabet character of a value 0-31; NUL for any other value.
  static char Map_(int index);
  // The value of a digit '0'-'9' or a letter 'A'-'V'; -1 for any other
  // character.
  static int UnMap_(char character);

  // RFC 1321 initial state, count 0; returns ctx.
  static KQMD5_CTX* KQMD5_Init(KQMD5_CTX* ctx);
  static void KQMD5_Transform(uint32_t state[4], const unsigned char block[64]);
  // length bytes of the words, each little-endian.
  static void KQ_Encode(unsigned char* out, const uint32_t* words, unsigned int length);
  // length bytes (a multiple of 4) into little-endian words.
  static void KQ_Decode(uint32_t* words, const unsigned char* in, unsigned int length);

  // A new, initialised context; NULL when memory runs out.
  static KQMD5_CTX* KQMD5_CreateContext();
  static int KQMD5_Update(KQMD5_CTX* ctx, const void* data, unsigned int length);
  // Appends the padding bytes, not the length.
  static int KQMD5_Pad(KQMD5_CTX* ctx);
  // Pads, appends the length and writes the 16-byte digest. The context is
  // not cleared; it must not be updated afterwards.
  static int KQMD5_Final(unsigned char digest[16], KQMD5_CTX* ctx);
  // Writes the digest text and a NUL, after clearing out over the length it
  // needs. Throws KQSDKInternalException for a NULL out or digest and for a
  // buffer shorter than that length.
  static int KQMD5_ToString(const unsigned char* digest, char* out, int outLength, char separator);
  // KQMD5_Final, then KQMD5_ToString.
  static int KQMD5_Complete(KQMD5_CTX* ctx, char separator, char* out, int outLength);
  static int KQMD5_DeleteContext(KQMD5_CTX* ctx);

  // HMAC-MD5; out receives the 16-byte result.
  static int KQMD5_HMAC(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                        unsigned char out[16]);

  // The four state words as 16 little-endian bytes, without finishing.
  static int KQMD5_ContextToRawMD5(unsigned char out[16], const KQMD5_CTX* ctx);
  // Inverse of KQMD5_ContextToRawMD5; a NULL ctx does nothing.
  static void convert16ByteArrayToStateArray(const unsigned char bytes[16], KQMD5_CTX* ctx);
  // Sets the four state words from a saved-state text; a NULL ctx does
  // nothing. Throws KQParameterException (the state left unchanged) for a
  // text that is not 26 base-32 digits, or 13 digits, any separator and 13
  // digits, each group starting with '0'-'F'.
  static void stringToStateArray(const char* text, KQMD5_CTX* ctx);
  // A context resumed from a saved state after processed bytes; NULL when
  // memory runs out. Throws KQParameterException for a malformed state text
  // or a blockSize that is not positive.
  static KQMD5_CTX* KQMD5_CreatePartialContext(const char* stateText, KQLong processed, int blockSize);
};

#endif
