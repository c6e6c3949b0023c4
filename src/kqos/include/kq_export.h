/*
 * Linkage of the OS layer. libkqos exports every kq_* service; the libraries
 * that carry their own compiled-in copy of the layer (built with
 * KQOS_EMBEDDED) keep those symbols hidden so that each library binds its
 * own copy and none of them re-exports it.
 */
#ifndef KQ_EXPORT_H
#define KQ_EXPORT_H

#if defined(KQOS_EMBEDDED)
#define KQOS_API __attribute__((visibility("hidden")))
#else
#define KQOS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KQOS_EXTERN_C_BEGIN extern "C" {
#define KQOS_EXTERN_C_END }
#else
#define KQOS_EXTERN_C_BEGIN
#define KQOS_EXTERN_C_END
#endif

#endif
