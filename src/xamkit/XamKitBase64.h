// What the toolkit's own conversions need of its base64 coder beyond the
// exported functions of xam_toolkit.h.
#ifndef XAMKITBASE64_H
#define XAMKITBASE64_H

// The number of bytes base64_decode makes of length characters of text,
// found without writing anything: so that a text too long for its buffer is
// refused before any byte is written.
int xamkitDecodedLength(const char* text, int length);

#endif
