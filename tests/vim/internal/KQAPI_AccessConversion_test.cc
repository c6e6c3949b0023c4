#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../support/CoreFailures.h"
#include "KQAPI_AccessFrame.h"
#include "KQError.h"
#include "KQException.h"
#include "LogCapture.h"
#include "VIMOrvalaException.h"
#include "VIM_Exception.h"
#include "VIM_Exceptions.h"
#include "VIM_EntryFrame.h"
#include "VIM_Intercept_Router.h"

namespace {

void conversionExpectRow(const CoreFailureRow& row, const std::function<void()>& fail) {
  // A kept core code travels as a VIMOrvalaException, a XAM status never.
  bool asOrvalaException = false;
  try {
    fail();
    ADD_FAILURE() << "nothing thrown";
  } catch (const VIMOrvalaException& e) {
    asOrvalaException = true;
    EXPECT_EQ(row.status, e.getStatus());
    EXPECT_EQ(std::string(row.message), e.getMessage());
  } catch (const VIM_Exception& e) {
    EXPECT_EQ(row.status, e.getStatus());
    EXPECT_EQ(std::string(row.message), e.getMessage());
  }
  EXPECT_EQ(row.status < 0, asOrvalaException);
}

TEST(KQAPIAccessConversionTest, RecordedLastErrorBecomesItsVimException) {
  for (const CoreFailureRow& row : kCoreFailureRows) {
    SCOPED_TRACE(row.coreCode);
    conversionExpectRow(row, [&] {
      VIM_Intercept_Router::KQPool_SetLastError(row.coreCode);
      KQAPI_Access::assertNoKQError();
    });
    VIM_Intercept_Router::KQPool_SetLastError(0);
  }
}

TEST(KQAPIAccessConversionTest, ThrownCoreFailureBecomesItsVimException) {
  for (const CoreFailureRow& row : kCoreFailureRows) {
    SCOPED_TRACE(row.coreCode);
    conversionExpectRow(row, [&] {
      KQGenericException failure(row.coreCode);
      KQAPI_Access::throwConvertedException(failure);
    });
  }
  VIM_Intercept_Router::KQPool_SetLastError(0);
}

// The frame converts what the called function throws and what it records.
TEST(KQAPIAccessConversionTest, FrameConvertsThrownAndRecordedFailures) {
  for (const CoreFailureRow& row : kCoreFailureRows) {
    SCOPED_TRACE(row.coreCode);
    conversionExpectRow(row, [&] {
      KQAPI_AccessFrame::checked([&] { throw KQGenericException(row.coreCode); });
    });
    conversionExpectRow(row, [&] {
      KQAPI_AccessFrame::checked([&] { VIM_Intercept_Router::KQPool_SetLastError(row.coreCode); });
    });
    conversionExpectRow(row, [&] {
      KQAPI_AccessFrame::converted([&] { throw KQGenericException(row.coreCode); });
    });
    VIM_Intercept_Router::KQPool_SetLastError(0);
  }
}

// A code of 0 carried by an exception is still a failure.
TEST(KQAPIAccessConversionTest, ThrownCodeZeroIsAnUnknownError) {
  conversionExpectRow({0, 1001, ""}, [] {
    KQGenericException failure(0);
    KQAPI_Access::throwConvertedException(failure);
  });
  VIM_Intercept_Router::KQPool_SetLastError(0);
}

// A XAM status carries no text: the core's failure, its message included,
// stays the thread's last error for the application to read, whichever
// frame converted it, until the next check starts clean.
TEST(KQAPIAccessConversionTest, ConvertedFailureStaysTheThreadsLastError) {
  const char kCause[] = "No clusters in the KQPool support XAM";
  const struct {
    const char* frame;
    std::function<void(const KQGenericException&)> convert;
  } frames[] = {
      {"checked", [](const KQGenericException& failure) { KQAPI_AccessFrame::checked([&] { throw failure; }); }},
      {"converted", [](const KQGenericException& failure) { KQAPI_AccessFrame::converted([&] { throw failure; }); }},
  };
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.frame);
    KQGenericException failure(KQ_NO_POOL_ERR);
    failure.SetMessage("%s", kCause);
    EXPECT_THROW(frame.convert(failure), VIMXSystemConnectFailedException);
    const KQErrorInfo* info = KQError::GetErrorInfo();
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(KQ_NO_POOL_ERR, info->errorCode);
    EXPECT_STREQ(kCause, info->message);
    EXPECT_EQ(5, KQAPI_AccessFrame::checked([] { return 5; }));
    EXPECT_EQ(0, VIM_Intercept_Router::KQPool_GetLastError());
  }
}

// An entry that fails because the core failed leaves that failure as the
// thread's last error when it returns, though the clean-up after it called
// the core again (each call clears the last error first); an entry whose
// status another failure made leaves no earlier core failure behind.
TEST(KQAPIAccessConversionTest, EntryLeavesTheCoreFailureItsStatusStandsFor) {
  const char kCause[] = "the connection was closed; 3 tries";
  const auto firstFailure = [&] {
    KQGenericException failure(KQ_SOCKET_ERR);
    failure.SetMessage("%s", kCause);
    KQAPI_AccessFrame::checked([&] { throw failure; });
  };
  const struct {
    const char* name;
    std::function<void()> cleanUp;
    // What the entry then fails with itself, when not the core's failure.
    std::function<void()> ownFailure;
    int lastError;
    const char* lastMessage;
  } rows[] = {
      {"clean-up succeeds", [] { KQAPI_AccessFrame::checked([] { return 0; }); }, nullptr, KQ_SOCKET_ERR, kCause},
      {"clean-up fails too",
       [] {
         try {
           KQAPI_AccessFrame::checked([] { throw KQGenericException(KQ_PARAM_ERR); });
         } catch (const VIM_Exception&) {
         }
       },
       nullptr, KQ_SOCKET_ERR, kCause},
      {"the entry fails for a reason of its own", [] { KQAPI_AccessFrame::checked([] { return 0; }); },
       [] { throw VIMInvalidParamException(); }, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int status = vimEntryFrame("test", VIM_EntryLine::kOmit, [&] {
      try {
        firstFailure();
      } catch (const VIM_Exception&) {
        row.cleanUp();
        if (!row.ownFailure) throw;
      }
      row.ownFailure();
    });
    EXPECT_NE(0, status);
    KQErrorInfo info = {};
    VIM_Intercept_Router::KQPool_GetLastErrorInfo(&info);
    EXPECT_EQ(row.lastError, info.errorCode);
    if (row.lastMessage != nullptr) {
      EXPECT_STREQ(row.lastMessage, info.message);
    }
    VIM_Intercept_Router::KQPool_SetLastError(0);
  }
}

// An earlier failure of the thread is not the next call's failure.
TEST(KQAPIAccessConversionTest, FrameIgnoresAnEarlierLastError) {
  VIM_Intercept_Router::KQPool_SetLastError(-10153);
  EXPECT_EQ(5, KQAPI_AccessFrame::checked([] { return 5; }));
  EXPECT_EQ(0, VIM_Intercept_Router::KQPool_GetLastError());
}

// Only the frame's checks convert: a class method's call checks nothing.
TEST(KQAPIAccessConversionTest, ConvertedCallDoesNotReadTheLastError) {
  VIM_Intercept_Router::KQPool_SetLastError(-10153);
  EXPECT_EQ(5, KQAPI_AccessFrame::converted([] { return 5; }));
  VIM_Intercept_Router::KQPool_SetLastError(0);
}

TEST(KQAPIAccessConversionTest, ConversionWritesTwoErrorLines) {
  const struct {
    int code;
    const char* textLine;
    const char* codeLine;
  } rows[] = {
      {-10166, "[KQAPI_Access] EXCEPTION: Server detected a concurrency error.",
       "[KQAPI_Access] EXCEPTION: -10166 (KQ_METADATA_CONCURRENCY_ERR)"},
      {-10006, "[KQAPI_Access] EXCEPTION: Wrong parameter detected", "[KQAPI_Access] EXCEPTION: -10006 (KQ_PARAM_ERR)"},
      {-10028, "[KQAPI_Access] EXCEPTION: (none)", "[KQAPI_Access] EXCEPTION: -10028 ((none))"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    LogCapture capture(KQLogging::LEVEL_ERROR, KQLogging::APP);
    try {
      KQAPI_Access::convertErrorCode(row.code);
    } catch (const VIM_Exception&) {
    }
    capture.stop();
    std::vector<std::string> lines = capture.startingWith("[KQAPI_Access] EXCEPTION: ");
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(std::string(row.textLine), lines[0]);
    EXPECT_EQ(std::string(row.codeLine), lines[1]);
  }
}

}  // namespace
