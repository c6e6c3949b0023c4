/*
 * Linkage of libKQStreams: built with hidden visibility; classes and
 * functions for other libraries and applications are marked KQSTREAMS_API.
 */
#ifndef KQSTREAMSEXPORT_H
#define KQSTREAMSEXPORT_H

#define KQSTREAMS_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define KQSTREAMS_C_API extern "C" KQSTREAMS_API
#else
#define KQSTREAMS_C_API KQSTREAMS_API
#endif

#endif
