/*
 * The stand-in XAM library's C interface, what a XAM application (in C or
 * C++) includes to reach the VIM: the VIM of the process as a table of its
 * functions, each typed by its declaration in VIM_API.h, and
 * XAM_GetFieldType, which the toolkit calls.
 *
 * The stand-in loads liborvala_vim.so by its file name: from its own
 * directory when the file is there, otherwise through the dynamic loader's
 * search (the library path, then the stand-in's run path, which an
 * installed stand-in points at the package's lib directory). A VIM once
 * loaded stays for the life of the process, and so does its table.
 *
 * Thread-safety: thread-safe; the first call loads the VIM, whichever thread
 * makes it.
 */
#ifndef XAMLIBRARY_H
#define XAMLIBRARY_H

#include "VIM_API.h"
#include "VIM_EntryPointNames.h"
#include "XamExport.h"
#include "XamFieldType.h"

/* The file the stand-in loads. */
#define XAM_VIM_FILE_NAME "liborvala_vim.so"

/* The XAM statuses the stand-in answers by itself. */
#define XAM_STATUS_INVALID_PARAM 1003
#define XAM_STATUS_INVALID_HANDLE 1005
#define XAM_STATUS_VIM_NOT_FOUND 1011        /* the file cannot be loaded */
#define XAM_STATUS_VIM_SYMBOL_NOT_FOUND 1012 /* a function or the flag is missing */

/* The buffer of XAM_DefaultVim's message, terminator included. */
#define XAM_MESSAGE_SIZE 512

/* Every function of the VIM, and the address of its flag vLogAsyncIsComplete. */
#ifdef __cplusplus
#define XAM_VIM_TABLE_MEMBER(name) decltype(&::name) name;
#else
#define XAM_VIM_TABLE_MEMBER(name) __typeof__(&name) name;
#endif
typedef struct XamVimTable {
  VIM_FOR_EACH_ENTRY_POINT(XAM_VIM_TABLE_MEMBER)
  unsigned char* vLogAsyncIsComplete;
} XamVimTable;
#undef XAM_VIM_TABLE_MEMBER

/* Points *vim at the table of the process's VIM, which the first call loads,
   and answers 0. A VIM that cannot be loaded answers XAM_STATUS_VIM_NOT_FOUND
   or XAM_STATUS_VIM_SYMBOL_NOT_FOUND to this and every later call: *vim is
   set to null, and message, unless null, receives why (naming the file or the
   missing name), cut to fit with its NUL. A null vim answers
   XAM_STATUS_INVALID_PARAM. */
XAM_C_API int XAM_DefaultVim(const XamVimTable** vim, char message[XAM_MESSAGE_SIZE]);

#endif
