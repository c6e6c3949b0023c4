#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "KQLogging.h"
#include "VIM_Utils.h"

namespace {

std::string logTextWithPercentAt(size_t length, size_t position) {
  std::string text(length, 'a');
  for (size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>('a' + i % 26);
  }
  text[position] = '%';
  return text;
}

TEST(VIMLogTextTest, NullAndTextsWithoutPercentNeedNoCopy) {
  EXPECT_STREQ("(nil)", VIM_Utils::adjustPercentStringForLogging(nullptr));
  const char plain[] = "no percent here";
  EXPECT_EQ(plain, VIM_Utils::adjustPercentStringForLogging(plain));
}

TEST(VIMLogTextTest, PercentSignsAreDoubled) {
  const std::string head = logTextWithPercentAt(3000, 10);
  const std::string tail = logTextWithPercentAt(3000, 1500);
  const std::string limit = logTextWithPercentAt(2048, 1500);
  const std::string pastLimit = logTextWithPercentAt(2049, 1500);
  const struct {
    std::string text;
    std::string expected;
  } rows[] = {
      {"50%", "50%%"},
      {"%s%n%x", "%%s%%n%%x"},
      {"%%", "%%%%"},
      // A long text comes back as its head, doubled, and three dots.
      {head, head.substr(0, 10) + "%%" + head.substr(11, 999 - 11) + "..."},
      // ... or whole and undoubled when its head holds no '%'.
      {tail, tail},
      {pastLimit, pastLimit},
      {limit, limit.substr(0, 1500) + "%%" + limit.substr(1501)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 20) + " " + std::to_string(row.text.size()));
    const char* adjusted = VIM_Utils::adjustPercentStringForLogging(row.text.c_str());
    EXPECT_NE(row.text.c_str(), adjusted);
    EXPECT_EQ(row.expected, adjusted);
  }
}

TEST(VIMLogTextTest, TextsTheRingCannotHoldBecomeADash) {
  const int64_t ring = VIM_Utils::kScratchRingSize;
  const size_t positions[] = {5, 2000, static_cast<size_t>(ring) - 1};
  for (size_t position : positions) {
    SCOPED_TRACE(position);
    const std::string text = logTextWithPercentAt(static_cast<size_t>(ring), position);
    EXPECT_STREQ("-", VIM_Utils::adjustPercentStringForLogging(text.c_str()));
  }
}

// The head of a long text is not staged where the result may land: here the
// result wraps to the ring's beginning, where a staged head would lie.
TEST(VIMLogTextTest, LongTextNearlyAsLargeAsTheRingKeepsItsHead) {
  const std::string text = logTextWithPercentAt(static_cast<size_t>(VIM_Utils::kScratchRingSize) - 1000, 10);
  VIM_Utils::getStaticMemoryReference(VIM_Utils::kScratchRingSize);
  EXPECT_EQ(text.substr(0, 10) + "%%" + text.substr(11, 999 - 11) + "...",
            VIM_Utils::adjustPercentStringForLogging(text.c_str()));
}

// The logger writes "%%" as one '%'; a caller's text that passes through
// here and then through "%s" is written as it was, and never read as a
// format.
TEST(VIMLogTextTest, LogLinesQuoteCallersTextsVerbatim) {
  // The logger drops a message longer than its buffer after a few attempts
  // and keeps the grown buffer, so a long line is logged until it shows.
  const int kLongLineAttempts = 10;
  const std::string prefix = "[VIM_Utils] quoted ";
  const std::string texts[] = {"%s%n%x", "100%%", "%999999999d%p", logTextWithPercentAt(3000, 1200)};
  LogCapture capture;
  for (const std::string& text : texts) {
    for (int attempt = 0; attempt < kLongLineAttempts; ++attempt) {
      const size_t before = capture.all().size();
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[VIM_Utils] quoted %s",
                     VIM_Utils::adjustPercentStringForLogging(text.c_str()));
      if (capture.all().size() > before) {
        break;
      }
    }
  }
  capture.stop();
  const std::vector<std::string> lines = capture.startingWith(prefix);
  ASSERT_EQ(4u, lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(prefix + texts[i], lines[i]);
  }
}

}  // namespace
