/*
 * Linkage of libKQCore. The library is built with hidden visibility; classes
 * and functions that other libraries, applications and the tests use are
 * marked KQCORE_API so that their symbols and type information are exported.
 */
#ifndef KQCOREEXPORT_H
#define KQCOREEXPORT_H

#define KQCORE_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define KQCORE_C_API extern "C" KQCORE_API
#else
#define KQCORE_C_API KQCORE_API
#endif

#endif
