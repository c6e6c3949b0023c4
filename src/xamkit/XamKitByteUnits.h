/*
 * The size of a byte, for the toolkit's code that packs and unpacks the
 * bytes of XUIDs and their checksums. Internal to libxamkit.
 */
#ifndef XAMKITBYTEUNITS_H
#define XAMKITBYTEUNITS_H

inline constexpr int kBitsPerByte = 8;

#endif
