/*
 * The size and the mask of a byte, for the code that packs and unpacks the
 * bytes of XUIDs and their checksums. Internal to liborvala_vim.
 */
#ifndef KVL_BYTEUNITS_H
#define KVL_BYTEUNITS_H

inline constexpr int kBitsPerByte = 8;
inline constexpr unsigned kByteMask = 0xFFu;

#endif
