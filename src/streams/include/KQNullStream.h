/*
 * KQNullStream: the data sink that discards everything. Written bytes are
 * counted in the position, not kept; reading throws KQNotSupportedException.
 * Marks are accepted (the base records them). Created by
 * KQStreams::createNullStream, as a write stream.
 *
 * Thread-safety: none; one thread uses a stream at a time.
 */
#ifndef KQNULLSTREAM_H
#define KQNULLSTREAM_H

#include "KQBasicGenericStream.h"

class KQSTREAMS_API KQNullStream : public KQBasicGenericStream {
public:
  KQNullStream();

protected:
  virtual int _prepareBuffer();
  virtual int _complete();
  virtual int _setMarker();
  virtual int _resetMarker();
  virtual ~KQNullStream();
};

#endif
