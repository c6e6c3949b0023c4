/*
 * Tests the string buffer family through its public calls. The normal buffer checks each character
 * against XML rules and turns 16- and 32-bit text into UTF-8. The ASCII buffer takes any byte,
 * counts bytes as characters, and refuses wide or normal-buffer input. The const view wraps a
 * caller's text and throws on every change. InspectedBuffer exposes the protected capacity and
 * growth step, InvalidXMLSetting restores the process-wide switch, and an OsFaults script fails
 * one allocation so the resulting error state can be followed until an assignment clears it.
 */
#include "KQAsciiStringBuffer.h"
#include "KQBasicStringBuffer.h"
#include "KQConstStringBuffer.h"
#include "KQException.h"
#include "KQStringBuffer.h"
#include "KQUtils.h"
#include "OsFaults.h"
#include "SelfAssignment.h"
#include "kqos.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exposes the block size and the growth step of a buffer.
class InspectedBuffer : public KQStringBuffer {
public:
  using KQStringBuffer::KQStringBuffer;
  int capacity() const { return mCapacity; }
  void growTo(int n) { grow(n, 0); }

  // printf-style, through the argument-list constructor.
  static std::unique_ptr<InspectedBuffer> format(const char* format, ...) {
    va_list args;
    // The argument list is handed straight to the constructor, so va_end has to come after
    // construction.
    va_start(args, format);
    std::unique_ptr<InspectedBuffer> made(new InspectedBuffer(format, args));
    va_end(args);
    return made;
  }
};

// Restores the process-wide invalid-XML switch on every exit of a test.
struct InvalidXMLSetting {
  // The setting is captured when the guard is declared, so the destructor undoes any later change,
  // even when a failed ASSERT ends the test early.
  const unsigned char saved = KQUtils::isReadOfInvalidXMLAllowed();
  ~InvalidXMLSetting() { KQUtils::SetAllowReadOfInvalidXML(saved); }
};

// This uses the buffer's own length rather than stopping at a NUL, so padding written by strncpy
// shows in the comparisons.
std::string bufferBytes(const KQBasicStringBuffer& b) { return std::string(b.toStringConst(), b.strlen()); }

// The trace of an exception as "line<line<...".
std::string thrownTrace(const KQException& e) {
  // The trace comes back as heap text owned by the caller; a null result reads as empty.
  char* trace = e.GetTraceString("<");
  std::string text = trace != nullptr ? trace : "";
  kq_free(trace);
  return text;
}

TEST(KQBasicStringBufferTest, BlockSizesFollowTheTable) {
  const struct {
    int request;
    int block;
  } cases[] = {{-1, 64},   {1, 64},    {64, 64},   {65, 128},  {127, 128},  {128, 256},   {255, 256},  {256, 512},
               {511, 512}, {512, 768}, {600, 768}, {767, 768}, {768, 1024}, {1000, 1024}, {1024, 1280}};
  // The table doubles from 64 up to 512 and then grows by 256; a request equal to 128, 256 or 512
  // already moves up a step, while 64 stays at 64.
  for (const auto& c : cases) {
    EXPECT_EQ(c.block, KQBasicStringBuffer::getBlockSize(c.request)) << c.request;
  }
}

TEST(KQBasicStringBufferTest, BufferWithoutBlockReadsAsEmptyText) {
  KQStringBuffer none;
  ASSERT_NE(nullptr, none.toStringConst());
  EXPECT_STREQ("", none.toStringConst());
  EXPECT_EQ(0, none.strlen());
  EXPECT_TRUE(none.isEmpty());
  char* copy = none.toString();
  EXPECT_STREQ("", copy);
  kq_free(copy);

  // Without a block, release(1) yields null, while release(0) still hands back a fresh empty
  // string that must be freed.
  EXPECT_EQ(nullptr, none.release(1));
  char* released = none.release(0);
  ASSERT_NE(nullptr, released);
  EXPECT_STREQ("", released);
  kq_free(released);

  KQStringBuffer fromNull(static_cast<const char*>(nullptr));
  EXPECT_TRUE(fromNull.isEmpty());
}

TEST(KQBasicStringBufferTest, CapacityConstructorTakesARoundedEmptyBlock) {
  InspectedBuffer b(10);
  EXPECT_EQ(64, b.capacity());
  EXPECT_TRUE(b.isEmpty());
  EXPECT_STREQ("", b.toStringConst());

  // A negative capacity takes no block at all, although getBlockSize(-1) on its own reports 64.
  InspectedBuffer none(-1);
  EXPECT_EQ(0, none.capacity());
}

TEST(KQBasicStringBufferTest, ReleaseHandsOverTheBlock) {
  KQStringBuffer b("abc");
  char* text = b.release(1);
  EXPECT_STREQ("abc", text);
  kq_free(text);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_STREQ("", b.toStringConst());
}

TEST(KQBasicStringBufferTest, AppendingSingleBytesChecksXMLCharactersUnlessAscii) {
  const struct {
    char c;
    bool acceptedByNormal;
  } cases[] = {{'\n', true}, {'\t', true}, {'a', true}, {'\x7F', true}, {'\x01', false}, {'\xC3', false}};
  // The normal buffer refuses the control byte 0x01 and a lone byte above 0x7F, leaving its text
  // unchanged; the ASCII buffer takes both and counts each byte as one character.
  for (const auto& c : cases) {
    KQStringBuffer normal("x");
    if (c.acceptedByNormal) {
      normal.strcat(c.c);
      EXPECT_EQ(std::string("x") + c.c, bufferBytes(normal));
      EXPECT_EQ(2, normal.getCharacterCount());
    } else {
      EXPECT_THROW(normal.strcat(c.c), KQInvalidXMLException) << int(c.c);
      EXPECT_EQ("x", bufferBytes(normal));
    }
    KQAsciiStringBuffer ascii("x");
    ascii.strcat(c.c);
    EXPECT_EQ(std::string("x") + c.c, bufferBytes(ascii));
    EXPECT_EQ(2, ascii.getCharacterCount());
  }
}

TEST(KQBasicStringBufferTest, RefusedByteIsNamedInTheTrace) {
  KQStringBuffer b;
  try {
    b.strcat('\x01');
    FAIL();
  } catch (KQInvalidXMLException& e) {
    // The trace carries the refused byte raw inside the parentheses, while the int overload below
    // prints the value in decimal, 0xFFFE as 65534.
    EXPECT_EQ("KQBasicStringBuffer::strcat(\x01)", thrownTrace(e));
  }
  try {
    b.strcat(0xFFFE);
    FAIL();
  } catch (KQInvalidXMLException& e) {
    EXPECT_EQ("KQBasicStringBuffer::strcat(65534)", thrownTrace(e));
  }
}

TEST(KQBasicStringBufferTest, WideCharactersAreCheckedAndEncoded) {
  KQStringBuffer b("a");
  // A lone high surrogate is refused; the supplementary code point U+10000 is written as four
  // UTF-8 bytes and counts as one character.
  EXPECT_THROW(b.strcat(static_cast<unsigned short>(0xD800)), KQInvalidXMLException);
  EXPECT_EQ("a", bufferBytes(b));

  b.strcat(0x10000);
  EXPECT_EQ("a\xF0\x90\x80\x80", bufferBytes(b));
  EXPECT_EQ(2, b.getCharacterCount());

  b.strcat(static_cast<unsigned short>(0xE9));
  EXPECT_EQ("a\xF0\x90\x80\x80\xC3\xA9", bufferBytes(b));
  EXPECT_EQ(3, b.getCharacterCount());

  // The pair D83D DE00 joins into U+1F600, four bytes, so the total is 1 + 4 + 2 + 4 + 1 = 12
  // bytes for 5 characters.
  const unsigned short pair[] = {0xD83D, 0xDE00, 'z', 0};
  b.strcat(pair);
  EXPECT_EQ(5, b.getCharacterCount());
  EXPECT_EQ(12, b.strlen());
}

TEST(KQBasicStringBufferTest, WideConstructorsAndCopiesConvertToUTF8) {
  const unsigned short utf16[] = {'h', 0xE9, 0};
  const int ucs4[] = {'h', 0xE9, 0x1F600, 0};
  KQStringBuffer from16(utf16);
  KQStringBuffer from32(ucs4);
  EXPECT_EQ("h\xC3\xA9", bufferBytes(from16));
  EXPECT_EQ("h\xC3\xA9\xF0\x9F\x98\x80", bufferBytes(from32));
  EXPECT_EQ(3, from32.getCharacterCount());

  KQStringBuffer b("old text");
  b.strcpy(ucs4);
  EXPECT_TRUE(b.equals(from32));
  // The count given to strncpy on wide text is in wide characters: 1 keeps only 'h', and 0 or a
  // null source leaves the buffer empty.
  b.strncpy(utf16, 1);
  EXPECT_EQ("h", bufferBytes(b));
  b.strncpy(ucs4, 0);
  EXPECT_TRUE(b.isEmpty());
  b.strcpy(static_cast<const int*>(nullptr));
  EXPECT_TRUE(b.isEmpty());
}

TEST(KQBasicStringBufferTest, ForbiddenWideCharactersFollowTheProcessSetting) {
  const int forbidden[] = {'a', 0xFFFF, 0};
  InvalidXMLSetting setting;

  // With the switch off, the noncharacter U+FFFF makes construction, strcpy and strcat throw
  // without touching kept; with it on, the same text is stored as EF BF BF.
  KQUtils::SetAllowReadOfInvalidXML(0);
  KQStringBuffer kept("kept");
  EXPECT_THROW(KQStringBuffer bad(forbidden), KQInvalidXMLException);
  EXPECT_THROW(kept.strcpy(forbidden), KQInvalidXMLException);
  EXPECT_THROW(kept.strcat(forbidden), KQInvalidXMLException);
  EXPECT_EQ("kept", bufferBytes(kept));

  KQUtils::SetAllowReadOfInvalidXML(1);
  kept.strcpy(forbidden);
  EXPECT_EQ("a\xEF\xBF\xBF", bufferBytes(kept));
}

TEST(KQBasicStringBufferTest, NonAsciiTextCountsCharactersAndConvertsOut) {
  KQStringBuffer b("\xC3\xA9");
  EXPECT_EQ(2, b.strlen());
  EXPECT_EQ(1, b.getCharacterCount());

  // The 32- and 16-bit copies are heap arrays ending in 0, returned even for an empty buffer.
  int* ucs4 = b.toString32();
  EXPECT_EQ(0xE9, ucs4[0]);
  EXPECT_EQ(0, ucs4[1]);
  kq_free(ucs4);

  unsigned short* utf16 = b.toString16();
  EXPECT_EQ(0xE9, utf16[0]);
  EXPECT_EQ(0, utf16[1]);
  kq_free(utf16);

  KQStringBuffer empty;
  int* none32 = empty.toString32();
  EXPECT_EQ(0, none32[0]);
  kq_free(none32);
  unsigned short* none16 = empty.toString16();
  EXPECT_EQ(0, none16[0]);
  kq_free(none16);
}

TEST(KQBasicStringBufferTest, StrncpyKeepsTheCountAndZeroFills) {
  KQStringBuffer b("previous");
  // strncpy sets the length to the count, pads past the source with NULs, and still ends the block
  // with one more NUL.
  b.strncpy("ab", 5);
  ASSERT_EQ(5, b.strlen());
  EXPECT_EQ(std::string("ab\0\0\0", 5), bufferBytes(b));
  EXPECT_EQ('\0', b.toStringConst()[5]);

  // A copy keeps every byte up to the length.
  KQStringBuffer copy(b);
  EXPECT_EQ(std::string("ab\0\0\0", 5), bufferBytes(copy));

  // Appending goes where kq_strcat would: after the first NUL.
  b.strcat("cd");
  // The append lands at the first NUL, so the padded length 5 becomes 4 with "abcd".
  EXPECT_EQ("abcd", bufferBytes(b));

  try {
    b.strncpy("x", -1);
    FAIL();
  } catch (KQParameterException& e) {
    // A negative count throws KQParameterException, and the trace records that count.
    EXPECT_EQ("KQBasicStringBuffer::strncpy(-, -1)", thrownTrace(e));
  }
  b.strncpy(static_cast<const char*>(nullptr), 3);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_EQ(0, b.getCharacterCount());
}

TEST(KQBasicStringBufferTest, TextFromThisBufferCanBeCopiedAndAppended) {
  // Long enough that every append below must move the block.
  const std::string start(60, 'q');
  KQStringBuffer b(start.c_str());
  // 60 bytes fill a 64 block; adding 10 taken from inside that block needs 128, so the source must
  // be read before the old block is freed.
  b.strcat(b.toStringConst() + 50);
  EXPECT_EQ(start + std::string(10, 'q'), bufferBytes(b));

  b.strcat(b);
  EXPECT_EQ(140, b.strlen());
  EXPECT_EQ(140, b.getCharacterCount());

  b.strcpy("0123456789");
  // The source starts inside the block: the 8 bytes "23456789" are copied and then zero-fill runs
  // to the count of 200, so strlen is 200 while the C string stops after 8.
  b.strncpy(b.toStringConst() + 2, 200);
  EXPECT_EQ(200, b.strlen());
  EXPECT_STREQ("23456789", b.toStringConst());

  b.strcpy("abc");
  testsupport::assignToItself(b);
  b.strcpy(b);
  EXPECT_EQ("abc", bufferBytes(b));
}

TEST(KQBasicStringBufferTest, AsciiBufferTakesBytesButRefusesWideInput) {
  KQAsciiStringBuffer ascii("start");
  const unsigned short utf16[] = {'a', 0};
  const int ucs4[] = {'a', 0};
  KQStringBuffer normal("n");
  KQAsciiStringBuffer otherAscii("o");

  const std::vector<std::function<void()>> refused = {
      [&] { ascii.strcpy(utf16); },
      [&] { ascii.strcpy(static_cast<const unsigned short*>(nullptr)); },
      [&] { ascii.strcat(utf16); },
      [&] { ascii.strcat(ucs4); },
      [&] { ascii.strcat(static_cast<unsigned short>('a')); },
      [&] { ascii.strcat(int('a')); },
      [&] { ascii.strncpy(ucs4, 1); },
      [&] { ascii.strcat(normal); },
      [&] { ascii.strcpy(normal); },
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_THROW(refused[i](), KQParameterException) << i;
    EXPECT_EQ("start", bufferBytes(ascii)) << i;
  }

  // Raw bytes, including a control byte and a two-byte UTF-8 sequence, are taken as they are, and
  // each is counted as one character.
  ascii.strcpy("\xC3\xA9\x01");
  EXPECT_EQ(3, ascii.strlen());
  EXPECT_EQ(3, ascii.getCharacterCount());
  ascii.strcat(otherAscii);
  EXPECT_EQ("\xC3\xA9\x01o", bufferBytes(ascii));
  EXPECT_EQ(4, ascii.getCharacterCount());

  // Assignment keeps the buffer ASCII and counts bytes.
  ascii = KQStringBuffer("\xC3\xA9");
  EXPECT_TRUE(ascii.isAsciiStringBuffer());
  EXPECT_EQ(2, ascii.getCharacterCount());
  EXPECT_FALSE(normal.isAsciiStringBuffer());

  // A normal buffer takes ASCII buffers.
  normal.strcat(otherAscii);
  EXPECT_EQ("no", bufferBytes(normal));
}

TEST(KQBasicStringBufferTest, ComparisonsFollowTheArgument) {
  KQStringBuffer abc("abc");
  const struct {
    const char* text;
    int n;
    int cmp;      // sign of strcmp
    int casecmp;  // strcasecmp
  } cases[] = {
      {"abc", -1, 0, 0},  {"ABC", -1, -1, 0}, {"ab", -1, -1, -1}, {"ab", 2, 0, -1},
      {"abcd", -1, 1, 1}, {"abd", -1, 1, 1},  {"abd", 3, 1, 1},   {"", 0, 0, -1},
  };
  for (const auto& c : cases) {
    const int cmp = abc.strcmp(c.text, c.n);
    EXPECT_EQ(c.cmp, (cmp > 0) - (cmp < 0)) << c.text << " " << c.n;
    EXPECT_EQ(c.casecmp, abc.strcasecmp(c.text, c.n)) << c.text << " " << c.n;
  }
  KQStringBuffer none;
  // strcmp is checked only by sign and strcasecmp by exact value; a null argument compares below
  // any text and equal to a buffer without a block.
  EXPECT_EQ(-1, abc.strcmp(nullptr));
  EXPECT_EQ(-1, abc.strcasecmp(nullptr));
  EXPECT_EQ(0, none.strcmp(nullptr));
  EXPECT_EQ(0, none.strcasecmp(nullptr));
  EXPECT_EQ(1, none.strcmp("a"));
  EXPECT_EQ(1, none.strcasecmp(""));
}

TEST(KQBasicStringBufferTest, CaseInsensitiveCompareStopsAtTheArgumentsEnd) {
  KQStringBuffer padded;
  padded.strncpy("a", 3);
  // A two-byte heap text, so that reading past its NUL would be caught.
  char* shortText = kq_strdup("A");
  // The padded buffer holds "a" and then two NULs; with a count of 3, the case-insensitive compare
  // must stop at the NUL that ends the two-byte argument.
  EXPECT_EQ(0, padded.strcasecmp(shortText, 3));
  kq_free(shortText);
}

TEST(KQBasicStringBufferTest, EqualityNeedsSameLengthAndText) {
  KQStringBuffer allocatedEmpty(0);
  KQStringBuffer none;
  // Both lengths are 0, yet a buffer holding an empty block and one with no block are not equal;
  // two buffers without a block are equal.
  EXPECT_EQ(allocatedEmpty.strlen(), none.strlen());
  EXPECT_FALSE(allocatedEmpty.equals(none));
  EXPECT_FALSE(none.equals(allocatedEmpty));
  EXPECT_TRUE(none.equals(KQStringBuffer()));

  KQStringBuffer abc("abc");
  EXPECT_TRUE(abc.equals(KQConstStringBuffer("abc")));
  EXPECT_FALSE(abc.equals(KQStringBuffer("ABC")));
  EXPECT_TRUE(abc.equalsIgnoreCase(KQStringBuffer("ABC")));
  EXPECT_FALSE(abc.equalsIgnoreCase(KQStringBuffer("ABCD")));
}

TEST(KQBasicStringBufferTest, FailedGrowthBlocksChangesUntilAssignment) {
  InspectedBuffer b;
  {
    testsupport::OsFaultScript script;
    script.next(testsupport::OsCall::alloc, {testsupport::OsFault::fail(ENOMEM)});
    testsupport::StOsFaults faults(KQUtils_setOsTestHooks, script);
    // One allocation fails with ENOMEM, so growth throws KQOutOfMemException and the buffer keeps
    // an error.
    EXPECT_THROW(b.growTo(64), KQOutOfMemException);
  }
  EXPECT_EQ(12, b.getError());

  const KQStringBuffer other("other");
  const std::vector<std::function<void()>> blocked = {
      [&] { b.strcat('a'); },     [&] { b.strcat("a"); }, [&] { b.strcat(other); },
      [&] { b.strncpy("a", 1); }, [&] { b.strcpy("a"); }, [&] { b.strcpy(other); },
  };
  // While the error is set, every change throws KQSDKInternalException and the buffer stays empty.
  for (size_t i = 0; i < blocked.size(); ++i) {
    EXPECT_THROW(blocked[i](), KQSDKInternalException) << i;
    EXPECT_TRUE(b.isEmpty()) << i;
  }
  // The recorded error survives clear(); only assigning another buffer sets it back to 0 and lets
  // changes through again.
  b.clear();
  EXPECT_EQ(12, b.getError());

  b = other;
  EXPECT_EQ(0, b.getError());
  b.strcat("!");
  EXPECT_EQ("other!", bufferBytes(b));
}

TEST(KQBasicStringBufferTest, ConstViewRefusesEveryChangeAndLeavesTheStringAlone) {
  char* owned = kq_strdup("caller's text");
  {
    KQConstStringBuffer view(owned);
    // The view hands out the caller's own pointer rather than a copy.
    EXPECT_EQ(owned, view.toStringConst());
    EXPECT_EQ(13, view.strlen());
    EXPECT_EQ(13, view.getCharacterCount());

    const unsigned short utf16[] = {'a', 0};
    const int ucs4[] = {'a', 0};
    KQStringBuffer other("other");
    KQBasicStringBuffer& asBase = view;
    const std::vector<std::function<void()>> refused = {
        [&] { view.strcat('a'); },
        [&] { view.strcat(static_cast<unsigned short>('a')); },
        [&] { view.strcat(int('a')); },
        [&] { view.strcat("a"); },
        [&] { view.strcat(utf16); },
        [&] { view.strcat(ucs4); },
        [&] { view.strcat(other); },
        [&] { view.clear(); },
        [&] { view.strncpy("a", 1); },
        [&] { view.strncpy(utf16, 1); },
        [&] { view.strncpy(ucs4, 1); },
        [&] { view.strcpy("a"); },
        [&] { view.strcpy(utf16); },
        [&] { view.strcpy(ucs4); },
        [&] { view.strcpy(other); },
        [&] { view.release(0); },
        [&] { view = KQConstStringBuffer("x"); },
        [&] { view = other; },
        [&] { asBase.clear(); },
        [&] { asBase = other; },
        [&] { asBase.release(0); },
    };
    // Each change, including those reached through a KQBasicStringBuffer reference, throws
    // KQSDKInternalException and leaves the pointer where it was.
    for (size_t i = 0; i < refused.size(); ++i) {
      EXPECT_THROW(refused[i](), KQSDKInternalException) << i;
      EXPECT_EQ(owned, view.toStringConst()) << i;
    }
    KQConstStringBuffer copy(view);
    EXPECT_EQ(owned, copy.toStringConst());

    KQConstStringBuffer nullView(nullptr);
    EXPECT_TRUE(nullView.isEmpty());
  }
  // Destroying the views leaves the text untouched and still owned by the test, which frees it.
  EXPECT_STREQ("caller's text", owned);
  kq_free(owned);
}

TEST(KQBasicStringBufferTest, PrintfConstructionHoldsTheWholeText) {
  const std::string longArg(300, 'x');
  // 300 bytes plus the two brackets make 302, well past the first 64 block.
  KQStringBuffer b(0, "[%s]", longArg.c_str());
  EXPECT_EQ("[" + longArg + "]", bufferBytes(b));
  EXPECT_EQ(302, b.getCharacterCount());
  // Starting block 64, grown in steps of 256.
  auto inspected = InspectedBuffer::format("[%s]", longArg.c_str());
  // One growth step of 256 on the starting 64 gives 320, enough for 302 bytes and the NUL.
  EXPECT_EQ(320, inspected->capacity());
  EXPECT_EQ(b.strlen(), inspected->strlen());

  KQAsciiStringBuffer ascii(0, "%d-%s", 42, "\xC3\xA9");
  // The ASCII buffer counts bytes: "42-" plus two non-ASCII bytes gives 5.
  EXPECT_EQ("42-\xC3\xA9", bufferBytes(ascii));
  EXPECT_EQ(5, ascii.getCharacterCount());

  const char* const noFormatText = nullptr;
  KQStringBuffer noFormat(0, noFormatText);
  EXPECT_TRUE(noFormat.isEmpty());
}

TEST(KQBasicStringBufferTest, PrintfConstructionEndsWhenFormattingFails) {
  // No character set can encode a lone surrogate, so every attempt fails.
  const wchar_t unencodable[] = {0xD800, 0};
  KQStringBuffer b(0, "ab%lscd", unencodable);
  // Formatting stops at the failing conversion, so the buffer holds at most the "ab" before it.
  EXPECT_LE(b.strlen(), 2);
  EXPECT_EQ(0, std::string("ab").compare(0, b.strlen(), b.toStringConst()));
}

TEST(KQBasicStringBufferTest, FactoriesBuildHeapBuffers) {
  // Each factory returns a heap object freed with delete; createArray gives default buffers freed
  // with delete[].
  KQStringBuffer* made = KQStringBuffer::createNEWInstance("made");
  KQBasicStringBuffer* basic = KQBasicStringBuffer::createInstance(*made);
  KQAsciiStringBuffer* ascii = KQAsciiStringBuffer::createInstance("x");
  EXPECT_STREQ("made", basic->toStringConst());
  EXPECT_TRUE(ascii->isAsciiStringBuffer());
  delete made;
  delete basic;
  delete ascii;

  KQStringBuffer* array = KQStringBuffer::createArray(3);
  array[2].strcpy("last");
  EXPECT_STREQ("last", array[2].toStringConst());
  EXPECT_TRUE(array[0].isEmpty());
  delete[] array;
}

}  // namespace
