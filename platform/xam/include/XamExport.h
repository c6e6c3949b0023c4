/*
 * Linkage of the stand-in XAM library: built with hidden visibility, it
 * exports what its headers mark with XAM_API; XAM_C_API marks a function
 * with C linkage, which a C application calls too.
 */
#ifndef XAMEXPORT_H
#define XAMEXPORT_H

#define XAM_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define XAM_C_API extern "C" XAM_API
#else
#define XAM_C_API extern XAM_API
#endif

#endif
