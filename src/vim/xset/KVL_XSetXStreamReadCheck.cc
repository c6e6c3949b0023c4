/*
 * Verifies data read from an XStream against the addresses of its blob elements: setElements
 * records each element's size and start offset, and take feeds each read piece into a running
 * digest. A digest starts only when a read begins exactly at the start of an element with a
 * non-empty address, and is dropped by giveUp when a read skips or jumps elsewhere, so only
 * elements read whole and in order are checked. When a digest reaches its element's end its result
 * is compared with the element's address.
 */
#include "KVL_XSetXStreamReadCheck.h"

#include <string.h>

#include <algorithm>

KVL_XSetXStreamReadCheck::~KVL_XSetXStreamReadCheck() { giveUp(); }

void KVL_XSetXStreamReadCheck::setElements(const std::vector<KQAPI_Access::BlobElement>& elements) {
  // Any digest in progress belongs to the old element list, so it is discarded first.
  giveUp();
  mElements = elements;
  mStarts.clear();
  int64_t start = 0;
  for (const KQAPI_Access::BlobElement& element : mElements) {
    mStarts.push_back(start);
    start += element.size;
  }
  mLoaded = true;
}

void KVL_XSetXStreamReadCheck::giveUp() noexcept {
  KQAPI_Access::KQDigest_Discard(mDigest);
  mDigest = nullptr;
  mDigested = kNone;
  mNext = -1;
}

size_t KVL_XSetXStreamReadCheck::elementAt(int64_t position) const {
  // The last element starting at or before the position; empty ones start
  // where the next starts and hold nothing.
  const auto after = std::upper_bound(mStarts.begin(), mStarts.end(), position);
  // Example: sizes 10, 0, 5 give starts 0, 10, 10; position 10 yields index 2, skipping the empty
  // element, while position 15 and negative positions yield kNone.
  if (after == mStarts.begin()) {
    return kNone;
  }
  const size_t index = static_cast<size_t>(after - mStarts.begin()) - 1;
  return position < mStarts[index] + mElements[index].size ? index : kNone;
}

bool KVL_XSetXStreamReadCheck::take(int64_t position, const char* data, int64_t count) {
  while (count > 0) {
    const size_t index = elementAt(position);
    if (index == kNone) {
      // Past the elements known: nothing to check them with.
      giveUp();
      return true;
    }
    const KQAPI_Access::BlobElement& element = mElements[index];
    const int64_t start = mStarts[index];
    const int64_t end = start + element.size;
    // A digest continues only when this read picks up exactly where the last piece of the same
    // element ended.
    if (mDigest != nullptr && (mDigested != index || mNext != position)) {
      giveUp();
    }
    if (mDigest == nullptr && position == start && element.address[0] != '\0') {
      mDigest = KQAPI_Access::KQDigest_Start();
      mDigested = index;
    }
    // A read that crosses an element's end is cut there; the loop carries the rest into the next
    // element.
    const int64_t piece = std::min(count, end - position);
    if (mDigest != nullptr) {
      KQAPI_Access::KQDigest_Update(mDigest, data, piece);
      mNext = position + piece;
      if (mNext == end) {
        // The state is cleared before comparing, so after a mismatch the next take starts fresh; a
        // mismatch returns false with the rest of the data unchecked.
        void* digest = mDigest;
        mDigest = nullptr;
        mDigested = kNone;
        mNext = -1;
        char address[KQAPI_Access::kBlobAddressSize] = {0};
        KQAPI_Access::KQDigest_Finish(digest, address);
        if (strcmp(address, element.address) != 0) {
          return false;
        }
      }
    }
    position += piece;
    data += piece;
    count -= piece;
  }
  return true;
}
