/*
 * Linkage of libKQUtils. The library is built with hidden visibility; classes
 * and functions that other libraries and applications use are marked
 * KQUTILS_API so that their symbols and type information are exported (an
 * exception thrown in one library must be caught by type in another).
 */
#ifndef KQUTILSEXPORT_H
#define KQUTILSEXPORT_H

#define KQUTILS_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define KQUTILS_C_API extern "C" KQUTILS_API
#else
#define KQUTILS_C_API KQUTILS_API
#endif

#endif
