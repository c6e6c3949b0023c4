/*
 * Tests KQBasicGenericStream by driving it through two subclasses. PatternStream serves reads from
 * a fixed byte pattern indexed by position, with configurable chunk size, mark handling and
 * injected protocol faults, and counts its callbacks into a Calls record. SinkStream appends what
 * writes hand it to a string. The base runs each transfer as a _prepareBuffer then _complete cycle
 * over the shared mStreamInfo. Tests check the positions, marks, end flag, exceptions, strict-mode
 * validation and debug log that result. Content addresses from calcID are compared with MD5
 * digests computed independently with OpenSSL over the same bytes.
 */
#include "KQBasicGenericStream.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KQBlobGuid.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQLoggingState.h"
#include "KQStreams.h"
#include "StreamTestSupport.h"
#include "kqos.h"

namespace {

using streamtest::messageOf;
using streamtest::StClose;
using streamtest::StStrictMode;
using streamtest::traceOf;

// ---- Bytes by position -------------------------------------------------------
// Byte i of every test stream is pattern()[i % kPatternPeriod]. The period is
// not a power of two, so a block dropped or repeated anywhere changes the
// digest. pattern() holds two periods: any window of up to one period starting
// inside the first is contiguous.
const KQLong kPatternPeriod = (1 << 20) + 13;

const std::vector<char>& pattern() {
  // Built once on first use: a shift-and-xor generator fills the first period, and each byte is
  // copied into the second period as well.
  static const std::vector<char> bytes = [] {
    std::vector<char> out(2 * kPatternPeriod);
    uint32_t x = 2463534242u;
    for (KQLong i = 0; i < kPatternPeriod; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      out[i] = out[i + kPatternPeriod] = static_cast<char>(x >> 11);
    }
    return out;
  }();
  return bytes;
}

// Reducing modulo the period always lands in the first copy, so at least kPatternPeriod bytes
// follow contiguously. For example, position kPatternPeriod + 5 maps to offset 5.
const char* patternAt(KQLong pos) { return pattern().data() + pos % kPatternPeriod; }

// ---- Independent content address -------------------------------------------
// The bytes of a test stream from position pos on, contiguous for window bytes.
struct ByteSource {
  // Returns a pointer to the byte at an absolute stream position.
  const char* (*at)(KQLong pos);
  // How many bytes from any at() pointer may be read in one piece.
  KQLong window;
};

const char* countingAt(KQLong pos) { return streamtest::countingBlock() + pos % streamtest::kCountingPeriod; }

const ByteSource kPatternBytes = {patternAt, kPatternPeriod};
const ByteSource kCountingBytes = {countingAt, streamtest::kCountingChunk};

// OpenSSL's MD5 of length bytes of source from offset, rendered as two
// 13-digit base-32 groups (8 digest bytes each, little-endian, most
// significant digit first) around the kind letter.
std::string expectedAddress(const ByteSource& source, KQLong offset, KQLong length, char kind) {
  // The context is freed on every return, including after a failed EXPECT.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EXPECT_EQ(1, EVP_DigestInit_ex(ctx.get(), EVP_md5(), NULL));
  for (KQLong done = 0; done < length;) {
    // No piece is longer than the source's window, so each at() pointer covers its whole piece.
    // For example, 3 × kPatternPeriod − 1 pattern bytes go in as period, period, period − 1.
    const KQLong piece = std::min(length - done, source.window);
    EVP_DigestUpdate(ctx.get(), source.at(offset + done), static_cast<size_t>(piece));
    done += piece;
  }
  unsigned char digest[16];
  unsigned int size = 0;
  EXPECT_EQ(1, EVP_DigestFinal_ex(ctx.get(), digest, &size));
  EXPECT_EQ(16u, size);

  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  std::string text;
  for (int group = 0; group < 2; ++group) {
    uint64_t v = 0;
    // Digest byte group*8+7 becomes the most significant byte of v.
    for (int i = 7; i >= 0; --i) v = (v << 8) | digest[group * 8 + i];
    // 13 five-bit digits cover 65 bits, so the first digit takes only bits 60 to 63 and is always
    // 0 to F.
    for (int k = 0; k < 13; ++k) text += kAlphabet[(v >> (5 * (12 - k))) & 31];
    if (group == 0) text += kind;
  }
  return text;
}

std::string expectedAddress(KQLong offset, KQLong length, char kind) {
  return expectedAddress(kPatternBytes, offset, length, kind);
}

// ---- A read kind over the pattern ------------------------------------------
enum class Fault {
  kNone,
  kNoAdvance,       // prepare offers bytes without moving the position
  kMoveMarker,      // prepare touches the mark
  kChangeLength,    // prepare changes the known length
  kChangeVersion,   // prepare changes the layout version
  kMoveOnComplete,  // complete of a read moves the position
  kNullBuffer,      // prepare reports bytes without a buffer
  kOfferTooMuch,    // prepare offers one byte more than asked
  kNegativeCount,   // prepare reports a negative count
  kFailPrepare,     // prepare returns a status
  kForgetMarker,    // set marker succeeds without recording the mark
};

// What the test sees after the stream has been destroyed by close.
struct Calls {
  int prepares = 0;
  int completes = 0;
  int closes = 0;
  // -2 marks "no prepare yet", which a test can tell apart from a request of 0.
  KQLong lastRequest = -2;
};

struct PatternOptions {
  // The total number of bytes the stream offers.
  KQLong length = 0;
  // The most bytes a single prepare offers.
  KQLong chunk = kPatternPeriod;
  // When false, marking is left to the base class versions of _setMarker and _resetMarker.
  bool marks = true;
  Fault fault = Fault::kNone;
  int closeStatus = 0;
  // When NULL, no callbacks are counted.
  Calls* calls = NULL;
  bool quiet = false;  // debug tracing silenced (mDebugLog 0)
};

class PatternStream : public KQBasicGenericStream {
public:
  // Returned by prepare under kFailPrepare. Tests expect it back as the exception's system error.
  static constexpr int kFailStatus = 5;

  explicit PatternStream(const PatternOptions& options) : mOptions(options) {
    // Only kForgetMarker clears the automatic marker, so the base no longer records the mark
    // itself.
    mAutoMarker = options.fault == Fault::kForgetMarker ? 0 : 1;
    mStreamInfo.mReadFlag = 1;
    mStreamInfo.mStreamLen = options.length;
    if (options.quiet) mDebugLog = 0;
  }

  // close() fails with this status until it is cleared.
  void setCloseStatus(int status) { mOptions.closeStatus = status; }

protected:
  // Records the request first, so counts include cycles that fail. Offers min(request, remaining,
  // chunk), clamped at 0, from the current position, and then advances. For example, length 100,
  // chunk 10, position 95 and request 100 give 5 bytes, position 100 and the end flag set. Faults
  // are applied after the honest values.
  int _prepareBuffer() override {
    if (mOptions.calls) {
      ++mOptions.calls->prepares;
      mOptions.calls->lastRequest = mStreamInfo.mTransferLen;
    }
    KQStreamInfo& info = mStreamInfo;
    // A stream that is not reading gets nothing offered.
    if (!info.mReadFlag) return 0;
    if (mOptions.fault == Fault::kFailPrepare) return kFailStatus;
    KQLong n = std::min(std::min(info.mTransferLen, mOptions.length - info.mStreamPos), mOptions.chunk);
    if (n < 0) n = 0;
    // The extra byte is added only before the end, so the pattern pointer never runs past the
    // stream length.
    if (mOptions.fault == Fault::kOfferTooMuch && info.mStreamPos + n < mOptions.length) ++n;
    // The buffer points at the old position, taken before the position moves.
    info.mBuffer = const_cast<char*>(patternAt(info.mStreamPos));
    info.mTransferLen = n;
    if (mOptions.fault != Fault::kNoAdvance) info.mStreamPos += n;
    info.mEOF = info.mStreamPos >= mOptions.length;
    switch (mOptions.fault) {
      case Fault::kMoveMarker:
        ++info.mMarkerPos;
        break;
      case Fault::kChangeLength:
        ++info.mStreamLen;
        break;
      case Fault::kChangeVersion:
        info.mVersion = 2;
        break;
      case Fault::kNullBuffer:
        info.mBuffer = NULL;
        break;
      case Fault::kNegativeCount:
        info.mTransferLen = -1;
        break;
      default:
        break;
    }
    return 0;
  }
  int _complete() override {
    if (mOptions.calls) ++mOptions.calls->completes;
    // kMoveOnComplete moves the position during complete, which strict mode reports as a fault.
    if (mOptions.fault == Fault::kMoveOnComplete) ++mStreamInfo.mStreamPos;
    return 0;
  }
  int _setMarker() override { return mOptions.marks ? 0 : KQBasicGenericStream::_setMarker(); }
  // The bytes are a function of the position: the base moving the position
  // is all a rewind needs.
  int _resetMarker() override { return mOptions.marks ? 0 : KQBasicGenericStream::_resetMarker(); }
  int _close() override {
    if (mOptions.calls) ++mOptions.calls->closes;
    // A nonzero status makes the base close fail with an exception.
    return mOptions.closeStatus;
  }

private:
  PatternOptions mOptions;
};

PatternStream* openPattern(const PatternOptions& options) {
  PatternStream* stream = new PatternStream(options);
  // init must come before any transfer or mark call, or the base throws.
  stream->init();
  return stream;
}

// ---- A write kind that keeps what it is given ------------------------------
class SinkStream : public KQBasicGenericStream {
public:
  // keepAtMost -1 keeps every byte. A non-negative value caps how many bytes each complete keeps.
  explicit SinkStream(std::string* out, KQLong keepAtMost = -1) : mOut(out), mKeepAtMost(keepAtMost) {
    mAutoMarker = 1;
  }

protected:
  // On write, the caller's bytes are in mBuffer. Complete keeps up to mKeepAtMost of them and
  // reports the kept count as transferred and as the position advance. Read cycles are left
  // untouched.
  int _complete() override {
    KQStreamInfo& info = mStreamInfo;
    if (info.mReadFlag) return 0;
    KQLong n = info.mTransferLen;
    if (mKeepAtMost >= 0) n = std::min(n, mKeepAtMost);
    if (n > 0) mOut->append(info.mBuffer, static_cast<size_t>(n));
    info.mTransferLen = n;
    info.mStreamPos += n;
    return 0;
  }
  int _setMarker() override { return 0; }
  int _resetMarker() override { return 0; }

private:
  std::string* mOut;
  KQLong mKeepAtMost;
};

// ============================================================================

TEST(GenericStreamTest, ConstructionState) {
  // Left uninitialised, to show the constructor defaults. init is called on both streams at the
  // end, before the guards close them.
  PatternStream* stream = new PatternStream(PatternOptions());
  StClose guard(stream);
  KQBasicGenericStream* plain = new SinkStream(NULL);
  StClose plainGuard(plain);
  const KQStreamInfo* info = plain->GetInfo();
  EXPECT_EQ(3, info->mVersion);
  EXPECT_EQ(-1, info->mStreamLen);
  EXPECT_EQ(KQBasicGenericStream::kNoTransferLimit, info->mTransferLen);
  EXPECT_EQ(0, info->mStreamPos);
  EXPECT_EQ(0, info->mMarkerPos);
  EXPECT_EQ(0, info->mReadFlag);
  EXPECT_EQ(0, info->mEOF);
  EXPECT_EQ(NULL, info->mBuffer);
  EXPECT_EQ(NULL, info->mUserData);

  // Nothing works before init.
  EXPECT_THROW(plain->prepareBuffer(), KQSDKInternalException);
  EXPECT_THROW(plain->complete(), KQSDKInternalException);
  EXPECT_THROW(plain->SetMark(), KQSDKInternalException);
  EXPECT_THROW(plain->resetMark(), KQSDKInternalException);
  plain->init();
  stream->init();
}

TEST(GenericStreamTest, SecondInitChangesNothing) {
  PatternOptions options;
  options.length = 100;
  PatternStream* stream = openPattern(options);
  StClose guard(stream);
  char buf[10];
  ASSERT_EQ(10, stream->read(buf, 10));
  // The second init keeps the position at 10, and the remaining 90 bytes follow on from offset 10.
  EXPECT_NO_THROW(stream->init());
  EXPECT_EQ(10, stream->GetStreamPos());
  char rest[90];
  EXPECT_EQ(90, stream->read(rest, 90));
  EXPECT_EQ(0, std::memcmp(rest, patternAt(10), 90));
}

TEST(GenericStreamTest, ReadsWholeAndInOddPieces) {
  const KQLong length = 100000;
  for (KQLong chunk : {KQLong(1), KQLong(7), KQLong(4096), KQLong(65537), kPatternPeriod}) {
    for (int piece : {1, 3, 1000, 65536, 200000}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + " piece " + std::to_string(piece));
      // Skips chunk 1 combined with pieces above 1000.
      if (chunk == 1 && piece > 1000) continue;
      PatternOptions options;
      options.length = length;
      options.chunk = chunk;
      PatternStream* stream = openPattern(options);
      std::vector<char> got;
      std::vector<char> buf(piece);
      // Reads until read returns 0, then compares the gathered bytes with the pattern from offset
      // 0.
      int n;
      while ((n = stream->read(buf.data(), piece)) > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
      ASSERT_EQ(length, static_cast<KQLong>(got.size()));
      EXPECT_EQ(0, std::memcmp(got.data(), patternAt(0), got.size()));
      EXPECT_TRUE(stream->isAtEOF());
      EXPECT_EQ(length, stream->GetStreamPos());
      stream->close();
    }
  }
}

TEST(GenericStreamTest, ReadStopsAtEndWithoutComplete) {
  Calls calls;
  PatternOptions options;
  options.length = 5;
  options.calls = &calls;
  PatternStream* stream = openPattern(options);
  char buf[10];
  // One prepare delivers all 5 bytes and sets the end flag, so read returns without calling
  // complete.
  EXPECT_EQ(5, stream->read(buf, 10));
  EXPECT_EQ(1, calls.prepares);
  EXPECT_EQ(0, calls.completes);
  stream->close();
  EXPECT_EQ(1, calls.closes);
}

TEST(GenericStreamTest, ReadOfZeroBytesMakesOnePrepareCycle) {
  Calls calls;
  PatternOptions options;
  options.length = 5;
  options.calls = &calls;
  PatternStream* stream = openPattern(options);
  StClose guard(stream);
  char buf[1];
  // A zero-byte read still makes one prepare with request 0 and a complete, and leaves the
  // position at 0.
  EXPECT_EQ(0, stream->read(buf, 0));
  EXPECT_EQ(1, calls.prepares);
  EXPECT_EQ(0, calls.lastRequest);
  EXPECT_EQ(1, calls.completes);
  EXPECT_EQ(0, stream->GetStreamPos());
}

TEST(GenericStreamTest, ReadAndWriteRefuseBadArguments) {
  PatternOptions options;
  options.length = 5;
  PatternStream* stream = openPattern(options);
  StClose guard(stream);
  char buf[4];
  // A NULL buffer or a negative count is refused with a parameter exception that names the method
  // in its trace.
  try {
    stream->read(NULL, 4);
    FAIL();
  } catch (KQParameterException& e) {
    EXPECT_NE(std::string::npos, traceOf(e).find("KQBasicGenericStream.read"));
  }
  EXPECT_THROW(stream->read(buf, -1), KQParameterException);
  try {
    stream->write(NULL, 4);
    FAIL();
  } catch (KQParameterException& e) {
    EXPECT_NE(std::string::npos, traceOf(e).find("KQBasicGenericStream.write"));
  }
  EXPECT_THROW(stream->write(buf, -1), KQParameterException);
}

TEST(GenericStreamTest, WriteHandsOverTheCallersBytes) {
  std::string kept;
  KQBasicGenericStream* stream = new SinkStream(&kept);
  stream->init();
  StClose guard(stream);
  EXPECT_EQ(5, stream->write("hello", 5));
  EXPECT_EQ(0, stream->write("x", 0));
  EXPECT_EQ(6, stream->write(" world", 6));
  EXPECT_EQ("hello world", kept);
  EXPECT_EQ(11, stream->GetStreamPos());
  EXPECT_EQ(0, stream->GetInfo()->mReadFlag);
  // A prepare while writing hands the kind an empty buffer.
  KQStreamInfo* info = stream->prepareBuffer();
  EXPECT_EQ(NULL, info->mBuffer);
  EXPECT_EQ(0, info->mTransferLen);
}

TEST(GenericStreamTest, KnownLengthGrowsWithTheWrittenPosition) {
  std::string kept;
  SinkStream* stream = new SinkStream(&kept);
  // The length is set to known-zero before init, so each write can extend it to the written
  // position.
  stream->GetInfo()->mStreamLen = 0;
  stream->init();
  StClose guard(stream);
  stream->write("abc", 3);
  EXPECT_EQ(3, stream->GetLength());
}

// ---- Marks -------------------------------------------------------------------

TEST(GenericStreamTest, MarksAndResets) {
  PatternOptions options;
  options.length = 1000;
  // Chunks of 64 make each read span several prepare cycles.
  options.chunk = 64;
  PatternStream* stream = openPattern(options);
  StClose guard(stream);
  char buf[1000];

  ASSERT_EQ(100, stream->read(buf, 100));
  stream->SetMark();
  EXPECT_EQ(100, stream->GetMarker());
  ASSERT_EQ(250, stream->read(buf, 250));
  // Returns from 350 to the mark at 100.
  stream->resetMark();
  EXPECT_EQ(100, stream->GetStreamPos());
  ASSERT_EQ(50, stream->read(buf, 50));
  EXPECT_EQ(0, std::memcmp(buf, patternAt(100), 50));

  // Rewinding after the end clears the end flag.
  EXPECT_EQ(850, stream->read(buf, 1000));
  // After reading 100, 250 and then 50 from 100, the position is 150, so 850 bytes remain.
  EXPECT_TRUE(stream->isAtEOF());
  stream->reset();
  EXPECT_FALSE(stream->isAtEOF());
  EXPECT_EQ(0, stream->GetStreamPos());
  EXPECT_EQ(0, stream->GetMarker());

  // SetMark(offset) moves to an absolute position, backwards and forwards.
  stream->SetMark(700);
  // Because the bytes depend only on position, reads after any move return the pattern from the
  // new position.
  EXPECT_EQ(700, stream->GetStreamPos());
  EXPECT_EQ(700, stream->GetMarker());
  ASSERT_EQ(300, stream->read(buf, 1000));
  EXPECT_EQ(0, std::memcmp(buf, patternAt(700), 300));
  stream->SetMark(10);
  ASSERT_EQ(990, stream->read(buf, 1000));
  EXPECT_EQ(0, std::memcmp(buf, patternAt(10), 990));
  // SetMark(0) is reset().
  stream->SetMark(0);
  // SetMark(0) resets the mark as well as the position.
  EXPECT_EQ(0, stream->GetStreamPos());
  try {
    stream->SetMark(-1);
    FAIL();
  } catch (KQParameterException& e) {
    EXPECT_EQ("param negative offset", messageOf(e));
    EXPECT_NE(std::string::npos, traceOf(e).find("KQBasicGenericStream.SetMark"));
  }
  // Reading everything after the moves still matches the length exactly.
  ASSERT_EQ(1000, stream->read(buf, 1000));
}

TEST(GenericStreamTest, KindWithoutMarksOnlyStaysWhereItIs) {
  PatternOptions options;
  options.length = 100;
  options.marks = false;
  PatternStream* stream = openPattern(options);
  StClose guard(stream);

  // At the mark nothing has to move.
  EXPECT_NO_THROW(stream->resetMark());
  // Without kind mark support, a move is allowed only when it goes nowhere: to the current
  // position, which here is also the mark.
  EXPECT_NO_THROW(stream->reset());
  EXPECT_NO_THROW(stream->SetMark(0));
  EXPECT_THROW(stream->SetMark(), KQMarkRequiredException);
  EXPECT_THROW(stream->SetMark(5), KQMarkRequiredException);
  EXPECT_EQ(0, stream->GetStreamPos());
  EXPECT_EQ(0, stream->GetMarker());

  char buf[20];
  ASSERT_EQ(20, stream->read(buf, 20));
  try {
    stream->resetMark();
    FAIL();
  } catch (KQMarkRequiredException& e) {
    EXPECT_NE(std::string::npos, traceOf(e).find("KQBasicGenericStream.resetMark"));
  }
  EXPECT_THROW(stream->reset(), KQMarkRequiredException);
  EXPECT_THROW(stream->SetMark(3), KQMarkRequiredException);
  // A refused move leaves position and mark alone.
  EXPECT_EQ(20, stream->GetStreamPos());
  EXPECT_EQ(0, stream->GetMarker());
  // 20 is the current position, so no move is needed and the mark can be set there.
  EXPECT_NO_THROW(stream->SetMark(20));
  EXPECT_EQ(20, stream->GetMarker());

  KQBlobGuid id;
  // A full calcID has to rewind after digesting, so it is refused after bytes have been read.
  EXPECT_THROW(stream->calcID(id, -1), KQMarkRequiredException);
  // Four reads of 20 return the remaining 80, so the refused calls moved nothing.
  ASSERT_EQ(80, stream->read(buf, 20) + stream->read(buf, 20) + stream->read(buf, 20) + stream->read(buf, 20));
}

// ---- Strict validation -------------------------------------------------------

struct FaultCase {
  Fault fault;
  const char* message;
  bool mismatch;  // KQStreamMismatchException instead of KQStreamValidationException
};

TEST(GenericStreamTest, StrictModeRefusesProtocolViolations) {
  // Each case reads 100 bytes in chunks of 10. Strict mode must throw a validation exception whose
  // message names the violated field, with code -10044.
  const FaultCase cases[] = {
      {Fault::kNoAdvance, "PrepareBufferProc: mStreamPos", false},
      {Fault::kMoveMarker, "PrepareBufferProc: mMarkerPos", false},
      {Fault::kChangeLength, "mStreamLen", false},
      {Fault::kChangeVersion, "mVersion", false},
      {Fault::kMoveOnComplete, "CompleteProc: mStreamPos (input)", false},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.message);
    PatternOptions options;
    options.length = 100;
    options.chunk = 10;
    options.fault = c.fault;
    {
      // StStrictMode sets strict mode only for this block. Streams copy the setting when they are
      // constructed.
      StStrictMode strict(1);
      PatternStream* stream = openPattern(options);
      StClose guard(stream);
      char buf[100];
      try {
        stream->read(buf, 100);
        FAIL() << "no refusal";
      } catch (KQStreamValidationException& e) {
        EXPECT_FALSE(c.mismatch);
        EXPECT_EQ(c.message, messageOf(e));
        EXPECT_EQ(-10044, e.getErrorCode());
      }
    }
    {
      // Outside strict mode the same stream is only (optionally) logged.
      StStrictMode lax(0);
      PatternStream* stream = openPattern(options);
      StClose guard(stream);
      char buf[100];
      EXPECT_NO_THROW(stream->read(buf, 100));
    }
  }
}

// kForgetMarker turns off the automatic marker, so strict mode checks the mark itself after
// SetMark. Outside strict mode the mark still ends at position 10.
TEST(GenericStreamTest, StrictModeChecksTheMarkOfKindsWithoutAutoMarker) {
  PatternOptions options;
  options.length = 100;
  options.fault = Fault::kForgetMarker;
  {
    StStrictMode strict(1);
    PatternStream* stream = openPattern(options);
    StClose guard(stream);
    char buf[10];
    stream->read(buf, 10);
    try {
      stream->SetMark();
      FAIL();
    } catch (KQStreamValidationException& e) {
      EXPECT_EQ("SetMarkerProc: mMarkerPos", messageOf(e));
    }
  }
  {
    StStrictMode lax(0);
    PatternStream* stream = openPattern(options);
    StClose guard(stream);
    char buf[10];
    stream->read(buf, 10);
    stream->SetMark();
    EXPECT_EQ(10, stream->GetMarker());
  }
}

TEST(GenericStreamTest, StrictCloseOfAShortReadIsAByteCountMismatch) {
  PatternOptions options;
  options.length = 100;
  Calls calls;
  options.calls = &calls;
  StStrictMode strict(1);
  PatternStream* stream = openPattern(options);
  char buf[40];
  // Reading 40 of a known 100 bytes and then closing in strict mode throws a mismatch with code
  // -10045.
  stream->read(buf, 40);
  try {
    stream->close();
    FAIL();
  } catch (KQStreamMismatchException& e) {
    EXPECT_EQ("CloseProc: mStreamLen", messageOf(e));
    EXPECT_EQ(-10045, e.getErrorCode());
  }
  // The kind released its resources once; the stream is gone (the sanitizer
  // build would report a leak otherwise).
  EXPECT_EQ(1, calls.closes);

  // A stream whose caller cleared strict mode after the short read closes
  // without the check.
  PatternStream* abandoned = openPattern(options);
  // This stream took strict mode from the scoped setting when it was constructed.
  ASSERT_EQ(1, abandoned->isStrictMode());
  abandoned->read(buf, 40);
  abandoned->setStrictMode(0);
  EXPECT_NO_THROW(abandoned->close());
  EXPECT_EQ(2, calls.closes);

  // Nothing read, or everything read: no mismatch.
  for (int n : {0, 100}) {
    // Nothing read and everything read both leave the byte count consistent with the length, so
    // close succeeds.
    PatternStream* s = openPattern(options);
    char all[100];
    if (n) {
      ASSERT_EQ(n, s->read(all, n));
    }
    EXPECT_NO_THROW(s->close());
  }
}

TEST(GenericStreamTest, StrictModeIsCopiedAtConstruction) {
  PatternOptions options;
  options.length = 100;
  options.fault = Fault::kNoAdvance;
  StStrictMode strict(1);
  // The strict stream keeps strict mode after the global setting is cleared, because each stream
  // copies the mode when it is built.
  PatternStream* strictStream = openPattern(options);
  StClose strictGuard(strictStream);
  KQStreams::setStreamStrictMode(0);
  PatternStream* laxStream = openPattern(options);
  StClose laxGuard(laxStream);
  char buf[10];
  EXPECT_THROW(strictStream->read(buf, 10), KQStreamValidationException);
  EXPECT_NO_THROW(laxStream->read(buf, 10));
}

// ---- Debug tracing -------------------------------------------------------------

// Debug logging of the STREAM component into a file for one test.
class StStreamLog {
public:
  // Sends STREAM-component debug output, in tab format, to the file stream.log, with no size limit
  // and a poll interval of -1.
  StStreamLog() : mFile("stream.log") {
    KQLoggingState state;
    state.setPath(mFile.path());
    state.setFormat(KQLogging::FORMAT_TAB);
    state.setLevel(KQLogging::LEVEL_DEBUG);
    state.setComponents(KQLogging::STREAM);
    state.setMaxSizeInKb(KQLoggingState::kNoSizeLimit);
    state.setPollIntervalInMins(-1);
    KQLogging::Start(&state);
  }
  ~StStreamLog() { KQLogging::Stop(); }

  std::string text() {
    // Stops logging before reading the file, so everything written is in it. The destructor stops
    // logging again.
    KQLogging::Stop();
    const std::vector<char> bytes = mFile.contents();
    return std::string(bytes.begin(), bytes.end());
  }

private:
  streamtest::TestFile mFile;
};

TEST(GenericStreamTest, DebugTracingLogsCyclesAndLaxViolations) {
  StStrictMode lax(0);
  StStreamLog log;
  PatternOptions options;
  options.length = 100;
  options.chunk = 10;
  // kNoAdvance, outside strict mode, produces both the cycle traces and a logged violation.
  options.fault = Fault::kNoAdvance;
  PatternStream* stream = openPattern(options);
  char buf[10];
  EXPECT_NO_THROW(stream->read(buf, 10));
  stream->close();

  // A stream with its tracing silenced writes nothing.
  options.quiet = true;
  // mDebugLog 0 silences this stream, so all prepare traces in the file come from the first
  // stream.
  PatternStream* quiet = openPattern(options);
  EXPECT_NO_THROW(quiet->read(buf, 10));
  quiet->close();

  const std::string text = log.text();
  const size_t first = text.find("before prepare {buffer=");
  ASSERT_NE(std::string::npos, first);
  EXPECT_EQ(std::string::npos, text.find("before prepare", first + 1)) << "only the first stream traces";
  EXPECT_NE(std::string::npos, text.find("after prepare, status=0, {"));
  // Outside strict mode a violation is a warning, not an error.
  const size_t violation = text.find("KQ_STREAM_VALIDATION_ERR (PrepareBufferProc: mStreamPos)");
  // The text from the start of the violation's line up to the violation must contain the warning
  // tag.
  ASSERT_NE(std::string::npos, violation);
  const size_t lineStart = text.rfind('\n', violation);
  EXPECT_NE(std::string::npos, text.substr(lineStart, violation - lineStart).find("[warn]"));
}

// ---- Faults of kinds ---------------------------------------------------------

TEST(GenericStreamTest, CallbackStatusBecomesStreamException) {
  PatternOptions options;
  options.length = 10;
  options.fault = Fault::kFailPrepare;
  PatternStream* stream = openPattern(options);
  StClose guard(stream);
  char buf[10];
  try {
    stream->read(buf, 10);
    FAIL();
  } catch (KQStreamException& e) {
    // The kind's prepare status comes back unchanged as the system error, with code -10209.
    EXPECT_EQ(PatternStream::kFailStatus, e.getSystemError());
    EXPECT_EQ(-10209, e.getErrorCode());
    EXPECT_NE(std::string::npos, traceOf(e).find("KQBasicGenericStream.prepareBuffer"));
  }
}

// Each fault makes the kind report bytes that read cannot copy: no buffer, more than asked or a
// negative count. read throws with system error 0 and leaves the caller's buffer all zeros.
// calcIDWithChangeMark refuses the same stream.
TEST(GenericStreamTest, ReadNeverReportsBytesItDidNotCopy) {
  struct Case {
    Fault fault;
    const char* message;
  } cases[] = {
      {Fault::kNullBuffer, "Transferlen without buffer"},
      {Fault::kOfferTooMuch, "Transferlen is larger than requested"},
      {Fault::kNegativeCount, "Transferlen is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Lax, so that only read itself stands between the kind and the caller.
    StStrictMode lax(0);
    PatternOptions options;
    options.length = 100;
    options.fault = c.fault;
    PatternStream* stream = openPattern(options);
    StClose guard(stream);
    char buf[8] = {0};
    try {
      stream->read(buf, 4);
      FAIL();
    } catch (KQStreamException& e) {
      EXPECT_EQ(c.message, messageOf(e));
      EXPECT_EQ(0, e.getSystemError());
      EXPECT_NE(std::string::npos, traceOf(e).find("KQBasicGenericStream.read"));
    }
    EXPECT_EQ(std::string(8, '\0'), std::string(buf, 8)) << "nothing may be copied";
    KQBlobGuid id;
    EXPECT_THROW(stream->calcIDWithChangeMark(id, 4), KQStreamException);
  }
}

TEST(GenericStreamTest, FailedCloseLeavesTheStreamAlive) {
  Calls calls;
  PatternOptions options;
  options.length = 10;
  options.closeStatus = 7;
  options.calls = &calls;
  PatternStream* stream = openPattern(options);
  try {
    // _close returns 7, so close throws and the stream stays alive and readable.
    stream->close();
    FAIL();
  } catch (KQStreamException& e) {
    EXPECT_EQ(7, e.getSystemError());
    EXPECT_NE(std::string::npos, traceOf(e).find("KQBasicGenericStream.close"));
  }
  stream->setCloseStatus(0);
  char buf[10];
  EXPECT_EQ(10, stream->read(buf, 10));
  stream->close();
  // Both close attempts reached the kind.
  EXPECT_EQ(2, calls.closes);
}

TEST(GenericStreamTest, GetStreamPosRefusesNegativePositions) {
  PatternStream* stream = openPattern(PatternOptions());
  StClose guard(stream);
  // The position is set directly to -3. It is restored to 0 before the guard closes the stream.
  stream->GetInfo()->mStreamPos = -3;
  try {
    stream->GetStreamPos();
    FAIL();
  } catch (KQStreamException& e) {
    EXPECT_EQ("Negative position in stream", messageOf(e));
  }
  stream->GetInfo()->mStreamPos = 0;
}

TEST(GenericStreamTest, ToStringShowsTheRecord) {
  PatternOptions options;
  options.length = 30;
  PatternStream* stream = openPattern(options);
  StClose guard(stream);
  char buf[30];
  stream->read(buf, 30);
  KQStreamInfo* info = stream->GetInfo();
  // The buffer is nulled, so the text shows 0 rather than a pointer value. The two len fields are
  // the transfer count 30 and the stream length 30.
  info->mBuffer = NULL;
  char* text = stream->toString();
  EXPECT_STREQ("{buffer=0, len=30, pos=30, mark=0, len=30, eof=true, read=true}", text);
  delete[] text;
}

// ---- Content address ---------------------------------------------------------

TEST(GenericStreamTest, ContentAddressMatchesTheBytes) {
  // The sizes cover empty input, MD5's 55/56-byte padding boundary, a 64-byte block, and lengths
  // past one and two pattern periods, where the pattern wraps.
  const KQLong sizes[] = {0, 1, 55, 56, 64, 1000, kPatternPeriod + 3, 3 * kPatternPeriod - 1};
  for (KQLong size : sizes) {
    for (KQLong chunk : {KQLong(13), KQLong(16384), kPatternPeriod}) {
      if (chunk == 13 && size > 100000) continue;
      SCOPED_TRACE("size " + std::to_string(size) + " chunk " + std::to_string(chunk));
      PatternOptions options;
      options.length = size;
      options.chunk = chunk;
      PatternStream* stream = openPattern(options);
      StClose guard(stream);
      KQBlobGuid blob;
      stream->calcID(blob, -1);
      // A blob id carries 'x' between its digit groups, and a clip id carries 'e'. calcID(-1)
      // digests the whole stream and rewinds to 0.
      EXPECT_EQ(expectedAddress(0, size, 'x'), blob.toString());
      EXPECT_EQ(0, stream->GetStreamPos());

      KQClipGuid clip;
      stream->calcID(clip, -1);
      EXPECT_EQ(expectedAddress(0, size, 'e'), clip.toString());
    }
  }
}

TEST(GenericStreamTest, ContentAddressOfAPartFromThePosition) {
  PatternOptions options;
  options.length = 5000;
  options.chunk = 333;
  PatternStream* stream = openPattern(options);
  StClose guard(stream);
  char buf[100];
  ASSERT_EQ(100, stream->read(buf, 100));

  KQBlobGuid id;
  stream->calcID(id, 1234);
  // calcID digests 1234 bytes from the current position 100 and returns to 100.
  EXPECT_EQ(expectedAddress(100, 1234, 'x'), id.toString());
  EXPECT_EQ(100, stream->GetStreamPos());

  // Without the mark the position moves by the bytes digested.
  EXPECT_EQ(1234, stream->calcIDWithChangeMark(id, 1234));
  // calcIDWithChangeMark leaves the position after the digested bytes: 100 + 1234 = 1334. With -1
  // it digests the remaining 3666 bytes and reaches the end.
  EXPECT_EQ(expectedAddress(100, 1234, 'x'), id.toString());
  EXPECT_EQ(1334, stream->GetStreamPos());
  EXPECT_EQ(5000 - 1334, stream->calcIDWithChangeMark(id, -1));
  EXPECT_EQ(expectedAddress(1334, 5000 - 1334, 'x'), id.toString());
  EXPECT_TRUE(stream->isAtEOF());
}

TEST(GenericStreamTest, ContentAddressNeedsAReadStream) {
  std::string kept;
  KQBasicGenericStream* stream = new SinkStream(&kept);
  stream->init();
  StClose guard(stream);
  KQBlobGuid id;
  // Only read streams can be digested. A write stream throws an internal exception.
  EXPECT_THROW(stream->calcID(id, -1), KQSDKInternalException);
}

// Beyond 2 and 4 GiB every length and count must stay 64-bit. The stream is
// an application's custom stream that counts its bytes out (no file).
TEST(GenericStreamTest, ContentAddressOfAMultiGigabyteStream) {
  streamtest::CountingSource source;
  // 4 GiB plus one counting chunk plus 77 bytes, so lengths and offsets pass both the 2 GiB and
  // the 4 GiB boundaries.
  source.length = (KQLong(4) << 30) + streamtest::kCountingChunk + 77;
  KQBasicGenericStream* stream = streamtest::openCountingStream(&source);
  StClose guard(stream);
  KQBlobGuid id;
  stream->calcID(id, -1);
  EXPECT_EQ(0, stream->GetStreamPos());
  // The expected digest reads the counting bytes in windows of kCountingChunk.
  EXPECT_EQ(expectedAddress(kCountingBytes, 0, source.length, 'x'), id.toString());
}

}  // namespace
