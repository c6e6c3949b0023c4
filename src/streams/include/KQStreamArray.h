/*
 * KQStreamArray: several read streams read one after the other as one
 * stream. Marks are kept by marking every sub-stream, and returning to a mark
 * returns every sub-stream to its own mark. A rewind (reset) returns every
 * sub-stream to the position it had when the array began, which need not be
 * its start: a sub-stream may have been read in part before the array was
 * made.
 *
 * Ownership: the array owns its list of pointers, not the sub-streams: the
 * caller initialises them before reading and closes them after closing the
 * array; nobody else may use them meanwhile.
 *
 * Thread-safety: none; one thread uses a stream (and its sub-streams) at a
 * time.
 */
#ifndef KQSTREAMARRAY_H
#define KQSTREAMARRAY_H

#include "KQBasicGenericStream.h"
#include "KQLong.h"

class KQSTREAMS_API KQStreamArray : public KQBasicGenericStream {
public:
  KQStreamArray(KQBasicGenericStream* first, KQBasicGenericStream* second);
  KQStreamArray(KQBasicGenericStream* first, KQBasicGenericStream* second, KQBasicGenericStream* third);
  // count sub-streams follow as further KQBasicGenericStream* arguments.
  KQStreamArray(int count, ...);
  // The list is copied.
  KQStreamArray(int count, KQBasicGenericStream** list);

protected:
  virtual int _prepareBuffer();
  virtual int _complete();
  virtual int _setMarker();
  virtual int _resetMarker();
  virtual ~KQStreamArray();

private:
  // No mark set.
  static constexpr int kNoMark = -1;

  void construct(int count, KQBasicGenericStream* const* list);
  void requireReading() const;
  // The first sub-stream from index from on that is not at its end (the
  // count when there is none).
  int nextWithData(int from) const;
  // Past the last sub-stream: the array is at its end.
  bool endIfPastTheLast();
  // Notes where the sub-streams stand while the array is at its start.
  void noteStartPositions();
  // Moves every sub-stream back to its start position.
  void rewindToStart();

  KQBasicGenericStream** mStreams;
  int mCurrent;
  int mCount;
  int mMarkedStream;
  // The position the mark was set at.
  KQLong mMarkedPos;
  // Each sub-stream's position at the array's start; NULL until noted.
  KQLong* mStartPositions;
};

#endif
