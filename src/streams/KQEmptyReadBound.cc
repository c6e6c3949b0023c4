/*
 * Counts consecutive reads that deliver no bytes and throws once kMaxEmptyReads of them follow one
 * another; any delivering read resets the count. A known length turns the failure into a mismatch
 * exception.
 */
#include "KQEmptyReadBound.h"

#include "KQException.h"

KQEmptyReadBound::KQEmptyReadBound(bool lengthKnown) : mLengthKnown(lengthKnown), mEmpty(0) {}

void KQEmptyReadBound::count(KQLong delivered) {
  if (delivered > 0) {
    mEmpty = 0;
    return;
  }
  if (++mEmpty < kMaxEmptyReads) return;
  if (mLengthKnown) {
    KQStreamMismatchException failure(0);
    failure.SetMessage("The stream offers no data before its announced end");
    KQ_THROW_LOGGED(failure);
  }
  KQStreamException failure(0);
  failure.SetMessage("The stream offers no data and does not end");
  KQ_THROW_LOGGED(failure);
}
