// Helpers shared by the stream tests: scoped closing and settings, test
// files, and the counting custom stream (application callbacks) that makes a
// stream of any 64-bit length without a file.
#ifndef STREAMTESTSUPPORT_H
#define STREAMTESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CountingStream.h"
#include "KQBasicGenericStream.h"
#include "KQException.h"
#include "KQStreams.h"
#include "kqos.h"

namespace streamtest {

inline std::string messageOf(const KQException& e) {
  char* text = e.GetMessageString();
  std::string out = text ? text : "";
  kq_free(text);
  return out;
}

inline std::string traceOf(const KQException& e) {
  char* text = e.GetTraceString("|");
  std::string out = text ? text : "";
  kq_free(text);
  return out;
}

// Closes on scope exit; a byte-count mismatch at close (a test that stops
// reading early) still destroys the stream and is of no interest there.
class StClose {
public:
  explicit StClose(KQBasicGenericStream* stream) : mStream(stream) {}
  ~StClose() {
    try {
      if (mStream) mStream->close();
    } catch (KQStreamMismatchException&) {
    }
  }
  // The test closes the stream itself.
  KQBasicGenericStream* release() {
    KQBasicGenericStream* stream = mStream;
    mStream = NULL;
    return stream;
  }
  StClose(const StClose&) = delete;
  StClose& operator=(const StClose&) = delete;

private:
  KQBasicGenericStream* mStream;
};

// Sets the strict mode for new streams during one test.
class StStrictMode {
public:
  explicit StStrictMode(unsigned char strict) : mOld(KQStreams::getStreamStrictMode()) {
    KQStreams::setStreamStrictMode(strict);
  }
  ~StStrictMode() { KQStreams::setStreamStrictMode(mOld); }

private:
  unsigned char mOld;
};

// Sets file truncation during one test.
class StTruncation {
public:
  explicit StTruncation(unsigned char allow) : mOld(KQStreams::allowFileTruncation()) {
    KQStreams::setAllowFileTruncation(allow);
  }
  ~StTruncation() { KQStreams::setAllowFileTruncation(mOld); }

private:
  unsigned char mOld;
};

// Bytes whose value depends on their position, so that a byte lost, repeated
// or moved shows.
inline std::vector<char> patternBytes(size_t n, unsigned seed = 1) {
  std::vector<char> out(n);
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 16);
  }
  return out;
}

// Reads until the end in pieces of at most piece bytes.
inline std::vector<char> readAll(KQBasicGenericStream* stream, int piece) {
  std::vector<char> out;
  std::vector<char> buf(static_cast<size_t>(piece));
  for (;;) {
    const int n = stream->read(buf.data(), piece);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (stream->isAtEOF()) break;
    EXPECT_GT(n, 0) << "a read that is not at the end must make progress";
    if (n == 0) break;
  }
  return out;
}

// A file under the test temporary directory, removed at scope exit.
class TestFile {
public:
  explicit TestFile(const std::string& name) {
    static int counter = 0;
    mPath = ::testing::TempDir() + "kqstreams_" + std::to_string(kq_getpid()) + "_" + std::to_string(++counter) + "_" +
            name;
    kq_remove(mPath.c_str());
  }
  ~TestFile() { kq_remove(mPath.c_str()); }

  const char* path() const { return mPath.c_str(); }

  void write(const std::vector<char>& bytes) const {
    FILE* f = kq_fopen(mPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
      ASSERT_EQ(bytes.size(), kq_fwrite(bytes.data(), 1, bytes.size(), f));
    }
    kq_fclose(f);
  }

  std::vector<char> contents() const {
    std::vector<char> out;
    FILE* f = kq_fopen(mPath.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[65536];
    size_t n;
    while ((n = kq_fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    kq_fclose(f);
    return out;
  }

  KQLong size() const {
    struct stat status;
    return kq_stat(mPath.c_str(), &status) == 0 ? static_cast<KQLong>(status.st_size) : -1;
  }

  TestFile(const TestFile&) = delete;
  TestFile& operator=(const TestFile&) = delete;

private:
  std::string mPath;
};

// ---- The counting custom stream (CountingStream.h) ----------------------------
using testsupport::countingBlock;
using testsupport::countingByte;
using testsupport::countingClose;
using testsupport::countingPrepare;
using testsupport::countingResetMarker;
using testsupport::countingSetMarker;
using testsupport::CountingSource;
using testsupport::kCountingChunk;
using testsupport::kCountingPeriod;
using testsupport::kStallsForever;
using testsupport::openCountingStream;

}  // namespace streamtest

#endif
