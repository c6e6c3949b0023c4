/*
 * KVL_XSetXStreamReadCheck: the check of what an XSet XStream reads against
 * the addresses of the field's blob elements (its segments). The core checks
 * a read against an element's address only when its window covers the whole
 * element, which a stream's reads of the application's buffer size seldom
 * do (and against the cluster's digest only past the element's first block,
 * on a cluster that reports a block size): this check digests the bytes
 * of an element as they are delivered from its first byte on, and compares
 * the digest with the element's address when the reads reach its end. Bytes
 * delivered out of order (a read after a seek, or one starting inside an
 * element) give up the check of that element only; the next element read
 * from its start is checked again. An element whose id is no address of its
 * bytes is not checked.
 *
 * Ownership: holds a digest context of the call layer while an element is
 * being digested, freed on every path.
 *
 * Thread-safety: external synchronization required (the stream lets one
 * read at a time use it).
 */
#ifndef KVL_XSETXSTREAMREADCHECK_H
#define KVL_XSETXSTREAMREADCHECK_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "KQAPI_Access.h"

class KVL_XSetXStreamReadCheck {
public:
  KVL_XSetXStreamReadCheck() = default;
  ~KVL_XSetXStreamReadCheck();

  // Whether the field's elements were given.
  bool hasElements() const { return mLoaded; }
  // The field's blob elements in their order.
  void setElements(const std::vector<KQAPI_Access::BlobElement>& elements);
  // The element being digested is not checked (the position moved).
  void giveUp() noexcept;
  // count bytes of the field delivered at position. False when an element
  // they complete differs from its address; a digest failure passes on.
  bool take(int64_t position, const char* data, int64_t count);

  KVL_XSetXStreamReadCheck(const KVL_XSetXStreamReadCheck&) = delete;
  KVL_XSetXStreamReadCheck& operator=(const KVL_XSetXStreamReadCheck&) = delete;

private:
  // The element that holds the field's byte at position; kNone past the
  // last one.
  size_t elementAt(int64_t position) const;

  static constexpr size_t kNone = static_cast<size_t>(-1);

  std::vector<KQAPI_Access::BlobElement> mElements;
  // Where each element starts in the field.
  std::vector<int64_t> mStarts;
  bool mLoaded = false;
  // The digest of the element mDigested, which expects the field's byte at
  // mNext; null while no element is being digested.
  void* mDigest = nullptr;
  size_t mDigested = kNone;
  int64_t mNext = -1;
};

#endif
