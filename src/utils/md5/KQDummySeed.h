/*
 * Private to the digest units: the text that a dummy content address is the
 * digest of, a fresh version-1 UUID text followed by the caller's additional
 * text. Four makers share it (the two routers, the built-in SHA-256 and the
 * C MD5); they differ only in the digest and in how they report bad
 * arguments.
 *
 * Thread-safety: safe from any thread (the UUID clock is serialised inside
 * the OS layer).
 */
#ifndef KQDUMMYSEED_H
#define KQDUMMYSEED_H

namespace kq_dummy_seed {

// The seed buffer; the seed text is at most one byte shorter.
const int kSeedSize = 256;

// How a maker reports bad arguments: KQSDKInternalException with a message
// of its own, or the assertion service (the failed condition as message).
enum Reporting { kWithMessage, kAsAssertion };

// Checks out (not NULL), empties it, and fills seed; throws
// KQSDKInternalException for a NULL out or an additional text too long for
// the seed (out then stays empty), KQOutOfMemException when no UUID text can
// be made.
void prepare(char* out, const char* additional, Reporting reporting, char (&seed)[kSeedSize]);

}  // namespace kq_dummy_seed

#endif
