/*
 * The C-linkage MD5 of the utilities library: the same MD5 and digest text
 * as KQMD5_Impl for C callers, HMAC-MD5 and dummy content addresses. Each
 * KQMD5_ name but the last two has a twin without the underscore (declared in
 * kq_md5.h) that forwards to it; the UUID code that every library carries
 * binds those twins.
 *
 * Unlike the OS layer's plain MD5, completion leaves the context finished
 * (only deletion may follow) and writes no separator when it is 0.
 *
 * Contexts come from kq_malloc and are freed with KQMD5_DeleteContext.
 *
 * Thread-safety: no shared state; a context belongs to one caller at a time.
 */
#ifndef KQMD5_H
#define KQMD5_H

#include "KQUtilsExport.h"
#include "kq_md5.h"

/* NULL when memory runs out. */
KQUTILS_C_API KQMD5_CTX* KQMD5_CreateContext(void);
/* A length of 0 or less feeds nothing. Returns 0. */
KQUTILS_C_API int KQMD5_Update(KQMD5_CTX* ctx, const void* data, int length);
/*
 * Finishes the digest, then writes its text and a NUL into out, which must
 * hold 28 bytes (27 when separator is 0); a NULL or shorter buffer fails the
 * assertion KQSDKInternalException. Returns 0.
 */
KQUTILS_C_API int KQMD5_Complete(KQMD5_CTX* ctx, char separator, char* out, int outLength);
KQUTILS_C_API void KQMD5_DeleteContext(KQMD5_CTX* ctx);
/* HMAC-MD5 of data under key; out receives the 16-byte result. Returns 0. */
KQUTILS_C_API int KQMD5_HMAC(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                             unsigned char* out);
/*
 * Writes into out the digest text (with separator) of a fresh version-1 UUID
 * text followed by additional (may be NULL); outLength is out's size. A NULL
 * out, or additional text that makes the hashed text longer than 255
 * characters, fails the assertion KQSDKInternalException with out left empty.
 * Returns NULL.
 */
KQUTILS_C_API char* KQMD5_MakeDummy(char* out, int outLength, char separator, const char* additional);

#endif
