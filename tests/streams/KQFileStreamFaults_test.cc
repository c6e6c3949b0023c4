// File streams under failing reads and writes, made to fail through
// libKQStreams's own copy of the OS layer: interrupted and short transfers
// are retried until every byte has moved; a full disk or an I/O error is
// reported with the system's reason, and a write that moves nothing ends the
// loop.
#include "KQFileStream.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "KQError.h"
#include "KQException.h"
#include "KQStreams.h"
#include "OsFaults.h"
#include "StreamTestSupport.h"

using namespace streamtest;
using testsupport::OsCall;
using testsupport::OsFault;
using testsupport::OsFaultScript;
using testsupport::StOsFaults;

namespace {

const size_t kPayload = 1000;

struct FileFaultCase {
  const char* name;
  std::function<void(OsFaultScript&)> faults;
  // 0: every byte moves; else the system error of the KQStreamException,
  // whose message is the error's text when it is the system's.
  int error;
  // Bytes on disk afterwards (writes only).
  size_t onDisk;
};

// Opens a stream on path, runs transfer on it under the case's faults and
// returns the system error of the KQStreamException it raised, 0 for none.
int transferUnderFaults(const FileFaultCase& c, const char* path, const char* mode, KQFileStream::EIoFlag flag,
                        const std::function<void(KQBasicGenericStream*)>& transfer) {
  KQBasicGenericStream* stream = KQStreams::createFileStream(path, mode, 1, flag, 0);
  stream->init();
  StClose guard(stream);
  OsFaultScript script;
  c.faults(script);
  StOsFaults faults(KQStreams_setOsTestHooks, script);
  try {
    transfer(stream);
  } catch (KQStreamException& e) {
    if (e.getSystemError() > 0) {
      EXPECT_EQ(strerror(e.getSystemError()), messageOf(e));
    }
    return e.getSystemError();
  }
  return 0;
}

TEST(FileStreamFaultsTest, WritesRetryInterruptedAndShortTransfers) {
  const std::vector<char> bytes = patternBytes(kPayload);
  const FileFaultCase cases[] = {
      {"interrupted once", [](OsFaultScript& s) { s.next(OsCall::write, {OsFault::fail(EINTR)}); }, 0, kPayload},
      {"7 bytes per write", [](OsFaultScript& s) { s.from(OsCall::write, 0, OsFault::shortTransfer(7)); }, 0, kPayload},
      {"short and interrupted in turn",
       [](OsFaultScript& s) {
         s.next(OsCall::write, {OsFault::shortTransfer(1), OsFault::fail(EINTR), OsFault::shortTransfer(500),
                                OsFault::fail(EINTR), OsFault::fail(EINTR)});
       },
       0, kPayload},
      {"disk full after 300 bytes", [](OsFaultScript& s) { s.diskSpace(300); }, ENOSPC, 300},
      {"disk full", [](OsFaultScript& s) { s.diskSpace(0); }, ENOSPC, 0},
      {"I/O error after a short write",
       [](OsFaultScript& s) {
         s.next(OsCall::write, {OsFault::shortTransfer(10), OsFault::fail(EIO)});
       },
       EIO, 10},
      {"a write that moves nothing", [](OsFaultScript& s) { s.from(OsCall::write, 0, OsFault::shortTransfer(0)); },
       KQ_PARAM_ERR, 0},
  };
  for (const FileFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile file("faults.bin");
    const int error = transferUnderFaults(c, file.path(), "wb", KQFileStream::eOut, [&](KQBasicGenericStream* stream) {
      EXPECT_EQ(static_cast<KQLong>(kPayload), stream->write(bytes.data(), static_cast<KQLong>(kPayload)));
    });
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(c.onDisk)), file.contents());
  }
}

TEST(FileStreamFaultsTest, ReadsRetryInterruptedAndShortTransfers) {
  const std::vector<char> bytes = patternBytes(kPayload);
  const FileFaultCase cases[] = {
      {"interrupted once", [](OsFaultScript& s) { s.next(OsCall::read, {OsFault::fail(EINTR)}); }, 0, 0},
      {"5 bytes per read", [](OsFaultScript& s) { s.from(OsCall::read, 0, OsFault::shortTransfer(5)); }, 0, 0},
      {"short and interrupted in turn",
       [](OsFaultScript& s) {
         s.next(OsCall::read,
                {OsFault::shortTransfer(3), OsFault::fail(EINTR), OsFault::fail(EINTR), OsFault::shortTransfer(600)});
       },
       0, 0},
      {"I/O error", [](OsFaultScript& s) { s.next(OsCall::read, {OsFault::fail(EIO)}); }, EIO, 0},
      {"I/O error after a short read",
       [](OsFaultScript& s) {
         s.next(OsCall::read, {OsFault::shortTransfer(100), OsFault::fail(EIO)});
       },
       EIO, 0},
  };
  TestFile file("faults.bin");
  file.write(bytes);
  for (const FileFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int error = transferUnderFaults(c, file.path(), "rb", KQFileStream::eIn, [&](KQBasicGenericStream* stream) {
      // One buffer holds the whole file: one read of the stream, however many
      // of the system.
      std::vector<char> got(kPayload);
      EXPECT_EQ(static_cast<KQLong>(kPayload), stream->read(got.data(), static_cast<KQLong>(kPayload)));
      EXPECT_EQ(bytes, got);
    });
    EXPECT_EQ(c.error, error);
  }
}

}  // namespace
