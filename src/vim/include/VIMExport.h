/*
 * Linkage of liborvala_vim. The library is built with hidden visibility; only
 * the functions of VIM_API.h and the flag vLogAsyncIsComplete are exported.
 */
#ifndef VIMEXPORT_H
#define VIMEXPORT_H

#define VIM_API_VISIBLE __attribute__((visibility("default")))

#ifdef __cplusplus
#define VIM_C_API extern "C" VIM_API_VISIBLE
#else
#define VIM_C_API VIM_API_VISIBLE
#endif

#endif
