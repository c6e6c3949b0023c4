/*
 * Plain MD5 whose result is the system's 27-character base-32 digest text:
 * 13 characters for digest bytes 0-7, a separator chosen by the caller, 13
 * characters for bytes 8-15.
 *
 * A context belongs to one caller at a time; the functions share no state.
 */
#ifndef KQ_MD5_H
#define KQ_MD5_H

#include "kq_export.h"

#include <stddef.h>
#include <stdint.h>

/*
 * Always exported: libkqos exports these, and the libraries that carry their
 * own copy of the OS layer bind the same names from the utilities library.
 */
#define KQMD5_API __attribute__((visibility("default")))

KQOS_EXTERN_C_BEGIN

typedef struct KQMD5_CTX {
  uint32_t state[4];
  uint32_t count[2]; /* message bits, low word first */
  unsigned char buffer[64];
} KQMD5_CTX;

/* Bytes the digest text needs, its NUL included. */
#define KQMD5_TEXT_SIZE 28

/* NULL when memory runs out. Free with KQMD5DeleteContext. */
KQMD5_API KQMD5_CTX* KQMD5CreateContext(void);
KQMD5_API int KQMD5Update(KQMD5_CTX* ctx, const void* data, size_t length);
/* Writes KQMD5_TEXT_SIZE bytes into out and clears the context, which then only may be deleted. */
KQMD5_API int KQMD5Complete(KQMD5_CTX* ctx, char separator, char* out, size_t outSize);
KQMD5_API void KQMD5DeleteContext(KQMD5_CTX* ctx);

KQOS_EXTERN_C_END

#endif
