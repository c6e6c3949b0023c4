/*
 * KQSHA256_Impl: the built-in SHA-256 (FIPS 180-2) of the utilities library,
 * its HMAC (RFC 2104), the system's base-32 digest text, partial contexts
 * that resume a digest from a saved state, and dummy content addresses.
 *
 * Digest text: four groups of 13 base-32 characters (see KQMD5_Impl), a
 * separator chosen by the caller (0 for none) after the first: 53 characters
 * needing 54 bytes, or 52 needing 53.
 *
 * Saved state: the eight intermediate-hash words as 32 big-endian bytes
 * (KQSHA256_ContextToRawSHA256); valid only after a multiple of 64 bytes.
 *
 * The scratch argument of the input functions is a variable of the caller's
 * that receives the low word of the bit length before the last addition; it
 * carries nothing from one call to the next and may be NULL.
 *
 * Contexts come from kq_malloc and are freed with KQSHA256_DeleteContext.
 *
 * Thread-safety: all members are static and keep no state; a context belongs
 * to one caller at a time. itoa and printHex share a static buffer and are
 * not safe for concurrent callers.
 */
#ifndef KQSHA256_IMPL_H
#define KQSHA256_IMPL_H

#include <stdint.h>

#include "KQLong.h"
#include "KQUtilsExport.h"

struct SHA256Context {
  uint32_t intermediateHash[8];  // H0 to H7
  uint32_t lengthLow;            // message length in bits
  uint32_t lengthHigh;
  int16_t messageBlockIndex;  // bytes held in messageBlock
  uint8_t messageBlock[64];
  int computed;    // 1 once the digest has been finalised
  int errorState;  // one of KQSHA256_Impl::ErrorState
};

class KQUTILS_API KQSHA256_Impl {
public:
  enum ErrorState {
    kGood = 0,
    kMessageTooLong = 1,  // more than 2^64 - 1 bits
    kInputAfterFinal = 3
  };
  static constexpr int kDigestSize = 32;
  static constexpr int kStateSize = 32;
  // Buffer sizes the digest text needs, its NUL included.
  static constexpr int kTextSizeWithSeparator = 54;
  static constexpr int kTextSizeWithoutSeparator = 53;
  static constexpr unsigned char kPadByte = 0x80;

  // As KQMD5_Impl::Map_ and UnMap_.
  static char Map_(int index);
  static int UnMap_(char character);

  // Initial hash, length, index, computed and error state; 0, or -1 for a
  // NULL ctx.
  static int KQSHA256_Reset(SHA256Context* ctx);
  // Compresses the full message block; the index goes back to 0.
  static void KQSHA256ProcessMessageBlock(SHA256Context* ctx);
  // 0 for nothing to add or success (an error state set during the call
  // shows at the next call and in the result), 1 for a NULL ctx or data,
  // else the error state (input after the digest was finalised sets 3).
  static int KQSHA256_Input(SHA256Context* ctx, const void* data, unsigned int length, uint32_t* scratch);
  // Appends padByte, zeros and the bit length, and compresses.
  static void KQSHA256PadMessage(SHA256Context* ctx, unsigned char padByte);
  // Pads, clears the message block and the length, sets computed.
  static void KQSHA256Finalize(SHA256Context* ctx, unsigned char padByte);
  // Writes the 32-byte digest (finalising first unless computed): 0, 1 for a
  // NULL ctx or digest, else the error state.
  static int KQSHA256Result(SHA256Context* ctx, unsigned char* digest);

  // A new, reset context; NULL when memory runs out.
  static SHA256Context* KQSHA256_CreateContext();
  static int KQSHA256_Update(SHA256Context* ctx, const void* data, unsigned int length, uint32_t* scratch);
  static int KQSHA256_Final(unsigned char digest[32], SHA256Context* ctx);
  // Writes the digest text and a NUL, after clearing out over the length it
  // needs. Throws KQSDKInternalException for a NULL out ("inBuf is NULL."),
  // a NULL digest or a buffer shorter than that length.
  static int KQSHA256_ToString(const unsigned char* digest, char* out, int outLength, char separator);
  // KQSHA256_Final, then KQSHA256_ToString; 0. When the context cannot give
  // a digest (its error state is set), out is left empty and the error state
  // is returned.
  static int KQSHA256_Complete(SHA256Context* ctx, char separator, char* out, int outLength);
  // Frees the context; returns NULL.
  static void* KQSHA256_DeleteContext(SHA256Context* ctx);

  // HMAC-SHA-256; out receives the 32-byte result.
  static int KQSHA256_HMAC(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                           unsigned char out[32], uint32_t* scratch);

  // The eight hash words as 32 big-endian bytes, without finishing.
  static int KQSHA256_ContextToRawSHA256(unsigned char out[32], const SHA256Context* ctx);
  // Do nothing: a SHA-256 state is never text.
  static void stringToStateArray(const char* text, SHA256Context* ctx);
  static void convert16ByteArrayToStateArray(const unsigned char* bytes, SHA256Context* ctx);
  // A context resumed from a saved state after processed bytes; NULL when
  // memory runs out. Throws KQParameterException for a NULL state or a
  // blockSize that is not positive.
  static SHA256Context* KQSHA256_CreatePartialContext(const unsigned char* state, KQLong processed, int blockSize);

  // Writes into out (outLength bytes) the digest text (with separator) of a
  // fresh version-1 UUID text followed by additional (may be NULL). Throws
  // KQSDKInternalException for a NULL out ("outBuf is NULL.") or additional
  // text that makes the hashed text longer than 255 characters ("vGuid len +
  // inAdditional is >= sizeof vGuid.", out left empty). Returns NULL.
  static char* KQSHA256_MakeDummy(char* out, int outLength, char separator, uint32_t* scratch, const char* additional);
};

// The digits of a value 0 or above in base 2 to 16 ("0123456789abcdef"), in
// a static 32-byte buffer overwritten by the next call: 0 gives the empty
// string, and so do a negative value or another base.
KQUTILS_API char* itoa(int value, int base);
// Prints label, ": " and the 32 bytes of digest as 64 lower-case hexadecimal
// digits, and a line break, on standard output.
KQUTILS_API void printHex(const char* label, const unsigned char* digest);

#endif
