/*
 * The interface of the optional outside digest libraries that KQMD5_Router
 * and KQSHA256_Router load by file name at run time ("libKQMD5_Lib64.so" and
 * "libKQSHA256_Lib64.so" in 64-bit builds). A library exports these C
 * functions under exactly these names; all are required but the
 * CreatePartialContext ones.
 *
 * Contexts are opaque handles of the library's own, NULL on failure. A
 * partial context resumes a digest from a state saved after processed bytes
 * (a multiple of 64): for MD5 the 26- or 27-character digest text of the four
 * state words (see KQMD5_Impl), for SHA-256 the eight hash words as 32
 * big-endian bytes. Final writes the raw digest (16 or 32 bytes) and returns
 * 0 on success.
 *
 * Thread-safety required of a library: a context is used by one thread at a
 * time; distinct contexts may be used concurrently.
 */
#ifndef KQDIGESTLIBINTERFACE_H
#define KQDIGESTLIBINTERFACE_H

#include <stddef.h>

/* A library built with hidden symbols still exports these. */
#define KQ_DIGEST_LIB_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

KQ_DIGEST_LIB_API void* MD5Lib_CreateContext(void);
KQ_DIGEST_LIB_API void* MD5Lib_CreatePartialContext(const char* stateText, long long processed);
KQ_DIGEST_LIB_API int MD5Lib_Update(void* ctx, const void* data, size_t length);
KQ_DIGEST_LIB_API int MD5Lib_Final(unsigned char* digest, void* ctx);
KQ_DIGEST_LIB_API int MD5Lib_DeleteContext(void* ctx);

KQ_DIGEST_LIB_API void* SHA256Lib_CreateContext(void);
KQ_DIGEST_LIB_API void* SHA256Lib_CreatePartialContext(const unsigned char* state, long long processed);
KQ_DIGEST_LIB_API int SHA256Lib_Update(void* ctx, const void* data, size_t length);
KQ_DIGEST_LIB_API int SHA256Lib_Final(unsigned char* digest, void* ctx);
KQ_DIGEST_LIB_API int SHA256Lib_DeleteContext(void* ctx);

#ifdef __cplusplus
}
#endif

#endif
