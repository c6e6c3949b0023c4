// Streams the blob tests read from and write into: a source over a copy of
// the test's bytes, and a sink that collects what a read delivers.
#ifndef CORE_TESTS_BLOBSTREAMSUPPORT_H
#define CORE_TESTS_BLOBSTREAMSUPPORT_H

#include <string>
#include <vector>

#include "KQBasicGenericStream.h"
#include "KQMemStream.h"
#include "KQStreamInfo.h"
#include "KQStreams.h"

namespace blobstreams {

// A stream the read writes into: it takes the bytes handed to it, or offers
// buffers of `buffer.size()` bytes of its own; made markable, it can be
// rewound to its mark.
struct Sink {
  std::string data;
  std::vector<char> buffer;
};

inline long sinkPrepare(KQStreamInfo* info) {
  Sink* sink = static_cast<Sink*>(info->mUserData);
  if (!sink->buffer.empty()) {
    info->mBuffer = sink->buffer.data();
    info->mTransferLen = static_cast<KQLong>(sink->buffer.size());
  }
  return 0;
}

inline long sinkComplete(KQStreamInfo* info) {
  static_cast<Sink*>(info->mUserData)->data.append(info->mBuffer, static_cast<size_t>(info->mTransferLen));
  info->mStreamPos += info->mTransferLen;
  return 0;
}

// Marks of a sink: returning to the mark forgets what came after it.
inline long sinkSetMarker(KQStreamInfo*) { return 0; }

inline long sinkResetMarker(KQStreamInfo* info) {
  static_cast<Sink*>(info->mUserData)->data.resize(static_cast<size_t>(info->mMarkerPos));
  return 0;
}

class StSinkStream {
public:
  explicit StSinkStream(Sink* sink, bool markable = false)
      : mStream(KQStreams::createCustomStream(sinkPrepare, sinkComplete, markable ? sinkSetMarker : nullptr,
                                              markable ? sinkResetMarker : nullptr, nullptr, sink)) {
    mStream->init();
  }
  ~StSinkStream() { mStream->close(); }
  KQBasicGenericStream* get() const { return mStream; }

  StSinkStream(const StSinkStream&) = delete;
  StSinkStream& operator=(const StSinkStream&) = delete;

private:
  KQBasicGenericStream* mStream;
};

// A readable stream over a copy of the bytes.
class StSourceStream {
public:
  explicit StSourceStream(const std::string& bytes)
      : mBytes(bytes.begin(), bytes.end()),
        mStream(KQStreams::createMemStream(mBytes.data(), static_cast<KQLong>(mBytes.size()), KQMemStream::eInput, 0)) {
    mStream->init();
  }
  ~StSourceStream() { mStream->close(); }
  KQBasicGenericStream* get() const { return mStream; }

  StSourceStream(const StSourceStream&) = delete;
  StSourceStream& operator=(const StSourceStream&) = delete;

private:
  std::vector<char> mBytes;
  KQBasicGenericStream* mStream;
};

}  // namespace blobstreams

#endif
