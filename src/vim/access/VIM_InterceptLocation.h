/*
 * Where the VIM looks for the intercept library: only in the directory that
 * liborvala_vim itself was loaded from, never on the library search path.
 * An intercept library sees every core call, credentials included; whoever
 * may write beside the VIM already controls the VIM, while the search path
 * (LD_LIBRARY_PATH, run paths, the system directories) is open to far more.
 * This is on purpose a different rule from the core's plug-in paths, which
 * fall back to a bare name and so to the search path.
 *
 * Thread-safety: thread-safe; no state.
 */
#ifndef VIM_INTERCEPTLOCATION_H
#define VIM_INTERCEPTLOCATION_H

// The intercept library's file in the directory of moduleFile: the
// directory part (up to and including its last '/') followed by the
// platform name of "KQIntercept". Null for a null file, for a file name
// without a directory (loading a bare name would search the library path)
// and when memory runs out. The caller frees the result with kq_free.
char* interceptPathBeside(const char* moduleFile);

// The intercept library beside the loaded VIM (in the static twin: beside
// the program), or null when there is none that can be read. The caller
// frees the result with kq_free.
char* findInterceptBesideVim();

#endif
