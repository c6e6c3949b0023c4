/*
 * Where the core loads a library of this system from that it loads by name
 * at run time (the local-cluster emulation, later the credential module):
 * the file of that name in the directory of libKQCore itself, where the
 * build and an installation put them, when one is there; otherwise the bare
 * name, which the dynamic loader looks for on the library search path. So a
 * library of the same name elsewhere on the search path does not take the
 * place of ours.
 *
 * Thread-safety: thread-safe.
 */
#ifndef PLUGINPATH_H
#define PLUGINPATH_H

#include "KQCoreExport.h"

// The path to load fileName (a name without directory) from, as a new C
// string the caller frees with kq_free. Raises KQOutOfMemException when
// memory runs out.
KQCORE_API char* pluginPath(const char* fileName);

#endif
