/*
 * processVimCxnString: the rewrite of a XAM connection string into the
 * core's form. The text before the first "?" (the cluster addresses) stays
 * as it is. The query after it is split into elements at "&" and ","; blanks
 * inside an element's key and around its value are dropped, and an element
 * that begins with "zuv=" (in any case) loses those four characters.
 * Outside credential values that is all that changes: a value behind
 * "name=", "secret=", "b64secret=" or "path=" (keys case-sensitive), or a
 * profile-file path, is carried byte for byte.
 *
 * The rebuilt query holds, in this order: the first "name=" element with the
 * first "secret=" element (or, without one, the first "b64secret=" element),
 * only when both are there; then the first profile-file path, given as
 * "path=" or "zuv=" (written "path=" when other elements precede it). A
 * query of one element without "=" is a profile-file path too, and like a
 * lone "zuv=" element stays "?" and the path, the form in which the core
 * takes it. Any other element is dropped; a query left empty is removed with
 * its "?"; an empty query stays as it is.
 *
 * Limits: the whole string, like the buffer the XAM library hands over,
 * holds fewer than kVimConnectionStringSize bytes; a longer or null one is
 * refused with VIMInvalidParamException (1003), never cut.
 *
 * The result carries secrets: never log it.
 */
#ifndef KVL_VIMCONNECTIONSTRING_H
#define KVL_VIMCONNECTIONSTRING_H

#include <string>

static const int kVimConnectionStringSize = 512;

// Rewrites connection into the core's form (see above).
std::string processVimCxnString(const char* connection);

#endif
