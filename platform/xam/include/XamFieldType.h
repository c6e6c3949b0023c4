/*
 * The one XAM library function that the toolkit calls: the MIME type of a
 * field of an XSystem or an XSet. It declares nothing of the VIM, so the
 * toolkit includes it without seeing the VIM's interface.
 */
#ifndef XAMFIELDTYPE_H
#define XAMFIELDTYPE_H

#include <stdint.h>

#include "XamExport.h"

/* Writes the MIME type of the field name of the XSystem or XSet behind handle
   into type (512 bytes) and answers 0, or answers a XAM status and leaves type
   as it was: the VIM's status, 1003 for a null name or buffer, and the status
   of the failed load when the default VIM cannot be loaded. Thread-safe. */
XAM_C_API int XAM_GetFieldType(int64_t handle, const char* name, char type[512]);

#endif
