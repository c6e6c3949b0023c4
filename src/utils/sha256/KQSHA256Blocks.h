/*
 * Private to the SHA-256 units: the FIPS 180-2 compression of whole 64-byte
 * blocks. The portable code serves every processor; on x86 processors with
 * the SHA extensions a second version uses them. process() picks the best one
 * for the running processor once, on its first call.
 *
 * Pure computation; safe from any thread.
 */
#ifndef KQSHA256BLOCKS_H
#define KQSHA256BLOCKS_H

#include <stddef.h>
#include <stdint.h>

namespace kq_sha256_blocks {

const size_t kBlockSize = 64;
const int kStateWords = 8;

typedef void (*BlocksFunction)(uint32_t state[kStateWords], const unsigned char* data, size_t nblocks);

// Compresses nblocks consecutive blocks into state (H0 to H7).
void process(uint32_t state[kStateWords], const unsigned char* data, size_t nblocks);

void portable(uint32_t state[kStateWords], const unsigned char* data, size_t nblocks);

// Whether this processor runs shaExtensions().
bool hasShaExtensions();
// Only where hasShaExtensions() is true; the portable code elsewhere.
void shaExtensions(uint32_t state[kStateWords], const unsigned char* data, size_t nblocks);

}  // namespace kq_sha256_blocks

#endif
