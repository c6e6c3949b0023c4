// XSet XStreams opened directly on a field tag of an XSet on a peer, with
// their segment state readable, and what the tests read back from them.
#ifndef KVL_XSET_XSTREAMSUPPORT_H
#define KVL_XSET_XSTREAMSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XStream.h"
#include "KVL_XStream.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XUID.h"

// The stream with its segment state readable.
class XSetXStreamUnderTest : public KVL_XSet_XStream {
public:
  using KVL_XSet_XStream::KVL_XSet_XStream;
  using KVL_XSet_XStream::mSegmentBase;
  using KVL_XSet_XStream::mSegmentSize;
  using KVL_XSet_XStream::mSequenceNumber;
};

// Closes a stream the test left open (a failed expectation on the way).
struct XSetXStreamCloser {
  void operator()(XSetXStreamUnderTest* stream) const {
    try {
      stream->close();
    } catch (...) {
      ADD_FAILURE() << "a stream left open did not close";
    }
  }
};
using XSetXStreamPtr = std::unique_ptr<XSetXStreamUnderTest, XSetXStreamCloser>;

// The MIME type of the test's XStream fields.
constexpr const char* kXSetXStreamType = "application/octet-stream";
// More than the core holds back of a XAM write: a partial write of more
// goes to the cluster while it runs, and leaves the export open after it.
constexpr size_t kBeyondHeldBytes = 100000;
// The most reads readXSetXStream makes before it gives up on an end.
constexpr int kXSetXStreamMaxReads = 100000;

// A new XStream field of xset.
inline void makeXSetXStreamField(KVL_XSet& xset, const char* name, bool binding) {
  xset.createXStreamTagHelper(name, binding, kXSetXStreamType, false);
}

// A stream on the field of xset as an opening makes it: readOnly / append as
// the modes pass them, a writer claiming the field before its tag is looked
// up (and waiting there for another thread's writer). segment > 0 is asked
// for through the tag's transaction context while the stream is made (the
// stream reads it then); the context gets its own value back after, as the
// core's final write of the tag reads it again.
inline XSetXStreamPtr openXSetXStream(XSetUnderTest& xset, const char* name, bool readOnly, bool append,
                                      int segment = 0) {
  KVL_XSet::XStreamWriterClaim claim;
  if (!readOnly) {
    claim = xset.claimXStreamWriter(name);
  }
  bool binding = false;
  KQTag* tag = xset.findTagLocked(name, &binding);
  if (tag == nullptr) {
    ADD_FAILURE() << "no field " << name;
    return nullptr;
  }
  KQTagContext* context = tag->GetContext();
  const int own = context->getSegmentSizeOverride();
  if (segment > 0) {
    context->setSegmentSizeOverride(segment);
  }
  try {
    XSetXStreamPtr stream(new XSetXStreamUnderTest(&xset, tag, binding, readOnly, append, std::move(claim)));
    context->setSegmentSizeOverride(own);
    return stream;
  } catch (...) {
    context->setSegmentSizeOverride(own);
    KQAPI_Access::KQTag_Close(tag);
    throw;
  }
}

// Ends the stream as an application's close does; its status.
inline int closeXSetXStream(XSetXStreamPtr& stream) {
  try {
    stream->close();
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  }
  stream.release();
  return 0;
}

// length bytes that differ from row to row and hold every byte value.
inline std::string xsetXStreamBytes(size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  uint32_t state = 2654435761u * (seed + 1);
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// What the stream holds from its position to the end, read readSize bytes
// at a time.
inline std::string readXSetXStream(KVL_XStream_Instance& stream, int64_t readSize) {
  std::string all;
  std::vector<char> buffer(static_cast<size_t>(readSize));
  for (int i = 0; i < kXSetXStreamMaxReads; ++i) {
    const int64_t count = stream.read(buffer.data(), readSize);
    if (count < 0) {
      return all;
    }
    all.append(buffer.data(), static_cast<size_t>(count));
  }
  ADD_FAILURE() << "the stream never ended";
  return all;
}

// All the field of xset holds, read through a reader of its own in reads of
// readSize bytes; "" (and a failure) when it does not open.
inline std::string readXSetXStreamField(XSetUnderTest& xset, const char* name, int64_t readSize) {
  XSetXStreamPtr reader = openXSetXStream(xset, name, true, false);
  if (!reader) {
    return std::string();
  }
  const std::string bytes = readXSetXStream(*reader, readSize);
  EXPECT_EQ(0, closeXSetXStream(reader));
  return bytes;
}

// Writes bytes in one call; the count.
inline int64_t writeXSetXStream(KVL_XStream_Instance& stream, const std::string& bytes) {
  return stream.write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Writes bytes to the XStream field of xset from its start, as an
// application's "writeonly" open (which replaces a tag that holds bytes),
// write and close do.
inline void writeXSetXStreamAnew(XSetUnderTest& xset, const char* name, const std::string& bytes) {
  int64_t handle = 0;
  xset.openXStream(name, KVL_XStream::WRITE_ONLY_MODE, &handle);
  KVL_XStream_Instance* stream = reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle));
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), writeXSetXStream(*stream, bytes));
  stream->close();
}

#endif
