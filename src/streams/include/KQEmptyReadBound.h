/*
 * KQEmptyReadBound: counts the reads in a row that deliver nothing while the
 * stream has not ended. A stream may stall for a moment and deliver again;
 * one that neither ends nor delivers would hold its reader for ever, and
 * taking its silence for its end would store its data cut short. A reader
 * that loops over a stream counts every read here and gives up after
 * kMaxEmptyReads empty ones in a row:
 *   - KQStreamMismatchException (-10045) when the stream announced its
 *     length: it delivered less than it said it holds;
 *   - KQStreamException (-10209) otherwise.
 *
 * Thread-safety: one reader uses a bound.
 */
#ifndef KQEMPTYREADBOUND_H
#define KQEMPTYREADBOUND_H

#include "KQLong.h"
#include "KQStreamsExport.h"

class KQSTREAMS_API KQEmptyReadBound {
public:
  // Empty reads in a row after which the reader gives up.
  static constexpr int kMaxEmptyReads = 1000;

  // lengthKnown: the data's length was announced (by the stream, or by the
  // caller that reads it).
  explicit KQEmptyReadBound(bool lengthKnown);

  // One read that delivered this many bytes (0 or less: nothing). Raises
  // when the bound is reached.
  void count(KQLong delivered);

private:
  bool mLengthKnown;
  int mEmpty;
};

#endif
