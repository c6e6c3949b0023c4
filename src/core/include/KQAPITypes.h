/*
 * Types shared by the flat _KQ* functions of the core and their callers.
 *
 * RETURN_DATA_TYPE is the last argument of every text getter. The text
 * itself always arrives as UTF-8; the type only selects the unit in which
 * the getter reports the text's full length (its terminator included):
 * UCS-2 units, UTF-8 bytes, UTF-16 units (two for a character above
 * U+FFFF), UCS-4 units, or, for any other value, characters. Its underlying
 * type is int, so that every value a caller passes is a valid one.
 *
 * The _KQ* functions have C++ linkage and their mangled names carry these
 * type names: callers declare them only through the core's headers.
 */
#ifndef KQAPITYPES_H
#define KQAPITYPES_H

enum RETURN_DATA_TYPE : int {
  KQ_RETURN_UCS2 = 0,
  KQ_RETURN_UTF8 = 1,
  KQ_RETURN_UTF16 = 2,
  KQ_RETURN_UCS4 = 3,
  KQ_RETURN_CHARACTERS = 4
};

#endif
