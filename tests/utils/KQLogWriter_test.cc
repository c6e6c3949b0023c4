// The log writers used directly, without the process-wide facade: TAB and XML
// output, rollover, creation modes and the lent callback.
#include "KQLogBasic.h"
#include "KQLogTab.h"
#include "KQLogXML.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "KQException.h"
#include "KQLoggingState.h"
#include "LogTestSupport.h"
#include "kqos.h"

using logtest::expectedTabLine;
using logtest::fileExists;
using logtest::linesOf;
using logtest::readFile;
using logtest::writeFile;

namespace {

// Display names of the levels from LEVEL_NONE at index 0 to LEVEL_DBG_PLUS at index 8, as the TAB
// and XML output spells them; the loops index it with the numeric level.
const char* const kLevelNames[] = {"none", "error", "warn", "log", "debug", "dbg1", "dbg2", "dbg3", "dbg+"};

// Each test gets its own temporary directory, so file names such as KQLog.txt never collide
// between tests.
class LogWriterTest : public ::testing::Test {
protected:
  // Options for a writer of path with every message passing.
  std::unique_ptr<KQLoggingState> makeState(const std::string& name, int format) {
    // Writers are handed state.get(), so each test keeps the unique_ptr alive at least as long as
    // its writer.
    std::unique_ptr<KQLoggingState> state(new KQLoggingState());
    // An empty name leaves the state without a path; callers then set one themselves or use a
    // writer with no file of its own.
    if (!name.empty()) {
      state->setPath(mDir.path(name).c_str());
    }
    state->setFormat(format);
    state->setLevel(KQLogging::LEVEL_DBG_PLUS);
    state->setComponents(KQLogging::ALL);
    // Defaults let a test override only what it checks: no size limit means no rollover, one
    // overflow file, and with append and keepExisting both 0 the file is overwritten at creation.
    state->setMaxSizeInKb(KQLoggingState::kNoSizeLimit);
    state->setMaxOverflows(1);
    state->setAppend(0);
    state->setKeepExisting(0);
    return state;
  }

  logtest::CleanLogEnvironment mEnvironment;
  logtest::TempDir mDir;
};

// The message of a TAB line (the text behind the component).
std::string tabMessage(const std::string& line) { return line.substr(line.rfind('\t') + 1); }

TEST_F(LogWriterTest, TabWritesHeaderVersionAndOneLinePerLevelExactly) {
  auto state = makeState("KQLog.txt", KQLogging::FORMAT_TAB);
  {
    KQLogTab writer(state.get());
    // The level runs inclusively from LEVEL_NONE, so even a "none" message is written when the
    // state lets everything through; nine lines result.
    for (int level = KQLogging::LEVEL_NONE; level <= KQLogging::LEVEL_DBG_PLUS; ++level) {
      writer.log(static_cast<KQLogging::verbosity_level_t>(level), KQLogging::NET, "message at %d", level);
    }
    writer.log(KQLogging::LEVEL_DEBUG, static_cast<KQLogging::component_t>(0x20000000), "%s", "odd component");
  }
  std::vector<std::string> lines = linesOf(readFile(mDir.path("KQLog.txt")));
  // 12 lines: the header, the version line, nine level lines and the odd-component line.
  ASSERT_EQ(12u, lines.size());
  EXPECT_EQ(logtest::kTabHeaderLine, lines[0]);
  EXPECT_EQ(expectedTabLine(lines[1], "none", "---", logtest::kVersionText), lines[1]);
  for (int level = 0; level <= 8; ++level) {
    const std::string& line = lines[2 + level];
    EXPECT_EQ(expectedTabLine(line, kLevelNames[level], "NET", "message at " + std::to_string(level)), line);
  }
  EXPECT_EQ(expectedTabLine(lines[11], "debug", "???", "odd component"), lines[11]);
}

TEST_F(LogWriterTest, LevelAndComponentFilterDropMessages) {
  auto state = makeState("KQLog.txt", KQLogging::FORMAT_TAB);
  state->setLevel(KQLogging::LEVEL_LOG);
  state->setComponents(static_cast<KQLogging::component_t>(KQLogging::API | KQLogging::REFS));
  {
    KQLogTab writer(state.get());
    writer.log(KQLogging::LEVEL_DEBUG, KQLogging::API, "too verbose");
    writer.log(KQLogging::LEVEL_LOG, KQLogging::NET, "other component");
    writer.log(KQLogging::LEVEL_LOG, KQLogging::API, "written");
    // ERROR is less verbose than the LOG threshold, so it passes; REFS passes because the filter
    // names it.
    writer.log(KQLogging::LEVEL_ERROR, KQLogging::REFS, "refs when named");
  }
  std::vector<std::string> lines = linesOf(readFile(mDir.path("KQLog.txt")));
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("written", tabMessage(lines[2]));
  EXPECT_EQ("refs when named", tabMessage(lines[3]));
}

// Only REFS in the filter: the version line (under ALL) meets no bit of it.
TEST_F(LogWriterTest, VersionLineFollowsTheComponentFilter) {
  auto state = makeState("KQLog.txt", KQLogging::FORMAT_TAB);
  state->setComponents(KQLogging::REFS);
  { KQLogTab writer(state.get()); }
  EXPECT_EQ(std::string(logtest::kTabHeaderLine) + "\n", readFile(mDir.path("KQLog.txt")));
}

TEST_F(LogWriterTest, UpdateChangesLevelAndFilterButNotTheFile) {
  auto state = makeState("KQLog.txt", KQLogging::FORMAT_TAB);
  KQLogTab writer(state.get());
  _logOptions options = state->getLogOptions();
  options.level = 42;  // out of range: debug
  options.componentFilter = KQLogging::NET;
  // update applies the level and filter from the options, while the path the writer opened and its
  // open file stay as they were.
  writer.update(options);
  EXPECT_EQ(KQLogging::LEVEL_DEBUG, writer.getVerbosityLevel());
  EXPECT_EQ(static_cast<unsigned>(KQLogging::NET), writer.getComponentFilter());
  EXPECT_EQ(mDir.path("KQLog.txt"), writer.getPath());
  EXPECT_TRUE(writer.hasLogFile());
}

TEST(KQLogBasicTest, DisplayNames) {
  const struct {
    unsigned int component;
    const char* name;
  } components[] = {{KQLogging::POOL, "POOL"},
                    {KQLogging::CSOD, "CSO_HPPD"},
                    {KQLogging::ALL, "---"},
                    {KQLogging::APP, "APP"},
                    {0, "NONE"},
                    {KQLogging::STATS, "STATS"},
                    {0x3, "???"},
                    {KQLogging::SCRATCH, "SCRATCH"},
                    {0x20000000, "???"},
                    {KQLogging::REFS, "REFS"}};
  for (const auto& row : components) {
    EXPECT_STREQ(row.name, KQLogBasic::getComponentString(static_cast<KQLogging::component_t>(row.component)))
        << std::hex << row.component;
  }
  const struct {
    int level;
    const char* name;
  } levels[] = {{0, "none"}, {1, "error"}, {4, "debug"}, {8, "dbg+"}, {9, "dbg+"}, {1000, "dbg+"}, {-1, "none"}};
  for (const auto& row : levels) {
    EXPECT_STREQ(row.name, KQLogBasic::getVerbosityString(static_cast<KQLogging::verbosity_level_t>(row.level)))
        << row.level;
  }
}

TEST(KQLogTabTest, FormatTimestamp) {
  char buffer[128];
  // Microseconds are cut to milliseconds, not rounded: 123456 gives ".123", and 999999 gives
  // ".999" without carrying into the next second.
  struct timeval epoch = {0, 123456};
  EXPECT_STREQ("1970-01-01 00:00:00.123", formatTimestamp(epoch, buffer, sizeof buffer));
  struct timeval leapDay = {951868799, 999999};  // 2000-02-29 23:59:59
  EXPECT_STREQ("2000-02-29 23:59:59.999", formatTimestamp(leapDay, buffer, sizeof buffer));
  // The calendar part gets the length less five bytes: 25 is enough, 24 not.
  EXPECT_STREQ("2000-02-29 23:59:59.999", formatTimestamp(leapDay, buffer, 25));
  // Worked numbers: the calendar text "2000-02-29 23:59:59" is 19 characters plus its terminator,
  // 20 bytes; 25 less five leaves exactly 20, but 24 less five leaves only 19.
  EXPECT_EQ(nullptr, formatTimestamp(leapDay, buffer, 24));
  EXPECT_EQ(nullptr, formatTimestamp(leapDay, buffer, 5));
  EXPECT_EQ(nullptr, formatTimestamp(leapDay, buffer, 0));
  // A null buffer and a time one second before the epoch also yield nullptr instead of text.
  EXPECT_EQ(nullptr, formatTimestamp(leapDay, nullptr, sizeof buffer));
  struct timeval negative = {-1, 0};
  EXPECT_EQ(nullptr, formatTimestamp(negative, buffer, sizeof buffer));
}

// ---- XML ------------------------------------------------------------------------

// One XML event as the writer must write it, from the numbers read back from
// the event itself, with the API attribute when api is not null.
std::string expectedXmlEvent(const std::string& event, const std::string& level, const std::string& component,
                             const char* api, const std::string& cdata) {
  // Only the shape is checked here. procID and tID are rebuilt from getpid and kq_thread_self, so
  // a wrong process or thread id shows up as a mismatch in the caller's comparison, while usec is
  // taken over from the event.
  static const std::regex shape(
      "\n<[a-z+0-9]+ procID=\"(-?[0-9]+)\" tID=\"(-?[0-9]+)\" msec=\"([0-9]+)\" "
      "usec=\"([0-9]+)\"[^>]*>[\\s\\S]*");
  std::smatch match;
  if (!std::regex_match(event, match, shape)) {
    // This marker never equals an event, so an event of the wrong shape fails the caller's
    // EXPECT_EQ with its text shown.
    return "<unexpected event: " + event + ">";
  }
  const unsigned long long usec = std::stoull(match[4]);
  char msec[32];
  // msec is the whole seconds followed by three-digit milliseconds: usec 1234567890 gives 1234 and
  // 567, so "1234567"; %.3llu pads 5 ms to "005".
  snprintf(msec, sizeof msec, "%llu%.3llu", usec / 1000000, usec % 1000000 / 1000);
  std::string text = "\n<" + level + " procID=\"" + std::to_string(static_cast<int>(getpid())) + "\" tID=\"" +
                     std::to_string(static_cast<int>(kq_thread_self())) + "\" msec=\"" + std::string(msec) +
                     "\" usec=\"" + match[4].str() + "\" comp=\"" + component + "\"";
  if (api != nullptr) {
    text += " API=\"" + std::string(api) + "\"";
  }
  // The CDATA wraps the message in a line feed on each side, and one more line feed follows the
  // closing tag.
  return text + "><![CDATA[\n" + cdata + "\n]]></" + level + ">\n";
}

// The events of an XML log, each with the line feed before it and the one
// after its closing tag.
std::vector<std::string> xmlEvents(const std::string& body) {
  std::vector<std::string> events;
  std::string::size_type position = 0;
  for (;;) {
    // Each event starts at the line feed before its opening tag, and the search resumes after the
    // previous event, so nothing inside one event is taken as the start of another.
    const std::string::size_type start = body.find("\n<", position);
    if (start == std::string::npos) {
      return events;
    }
    // The end is searched as "\n]]></", the last section's close followed by the closing tag, so
    // the "]]>" of split CDATA sections inside an event does not end it early.
    const std::string::size_type closing = body.find("\n]]></", start);
    if (closing == std::string::npos) {
      // When no further start or end is found, the events collected so far are returned; an event
      // cut off at the end of the text is left out.
      return events;
    }
    // closing + 6 skips "\n]]></"; end lands one past the line feed after the closing tag's ">".
    const std::string::size_type end = body.find(">\n", closing + 6) + 2;
    events.push_back(body.substr(start, end - start));
    position = end;
  }
}

// Every XML file starts with this prolog; the tests compare it byte for byte and strip it by its
// length without the terminator.
const char kXmlProlog[] = "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n<SDKLog SDKVersion=\"4.0.715\">\n";
const char kXmlEnd[] = "</SDKLog>\n";

TEST_F(LogWriterTest, XmlWritesOneElementPerLevelExactly) {
  auto state = makeState("KQLog.xml", KQLogging::FORMAT_XML);
  {
    KQLogXML writer(state.get());
    for (int level = KQLogging::LEVEL_NONE; level <= KQLogging::LEVEL_DBG_PLUS; ++level) {
      writer.log(static_cast<KQLogging::verbosity_level_t>(level), KQLogging::NET, "message at %d", level);
    }
  }
  std::string text = readFile(mDir.path("KQLog.xml"));
  ASSERT_EQ(0u, text.find(kXmlProlog));
  ASSERT_GE(text.size(), sizeof kXmlEnd);
  EXPECT_EQ(kXmlEnd, text.substr(text.size() - (sizeof kXmlEnd - 1)));
  // body is the text between the prolog and the end tag; sizeof minus one keeps the arrays'
  // terminators out of the lengths.
  std::string body = text.substr(sizeof kXmlProlog - 1, text.size() - (sizeof kXmlProlog - 1) - (sizeof kXmlEnd - 1));
  std::vector<std::string> events = xmlEvents(body);
  // Nine events for nine levels: unlike the TAB file, no version entry appears among the XML
  // events.
  ASSERT_EQ(9u, events.size()) << body;
  std::string joined;
  for (int level = 0; level <= 8; ++level) {
    EXPECT_EQ(
        expectedXmlEvent(events[level], kLevelNames[level], "NET", nullptr, "message at " + std::to_string(level)),
        events[level]);
    joined += events[level];
  }
  // Nothing between the events.
  EXPECT_EQ(joined, body);
}

TEST_F(LogWriterTest, XmlSplitsCDataAtEveryEndMarker) {
  auto state = makeState("KQLog.xml", KQLogging::FORMAT_XML);
  // Every "]]>" in this text would end a CDATA section early; "]]]>" and the trailing "]]" cover
  // the cases around it.
  const std::string hostile = "]]>a]]]>b]]><evil/>]]";
  {
    KQLogXML writer(state.get());
    writer.log(KQLogging::LEVEL_ERROR, KQLogging::NET, "%s", hostile.c_str());
  }
  std::string text = readFile(mDir.path("KQLog.xml"));
  std::vector<std::string> events = xmlEvents(text.substr(sizeof kXmlProlog - 1));
  ASSERT_EQ(1u, events.size());
  // Each "]]>" is split between "]]" and ">": the section ends with "]]" plus its own "]]>", and a
  // new section opens with ">". So "]]>a" becomes "]]]]><![CDATA[>a", and the trailing "]]", which
  // has no ">", stays as it is.
  const std::string cdata = "]]]]><![CDATA[>a]]]]]><![CDATA[>b]]]]><![CDATA[><evil/>]]";
  EXPECT_EQ(expectedXmlEvent(events[0], "error", "NET", nullptr, cdata), events[0]);
  // The text is the concatenation of the sections, and none of them holds
  // the end marker.
  std::string element = events[0];
  std::string recovered;
  std::string::size_type at = 0;
  // Concatenating the contents of every section must give back the message, framed by the line
  // feeds the writer adds.
  while ((at = element.find("<![CDATA[", at)) != std::string::npos) {
    // 9 is the length of "<![CDATA[", and the 3 below is the length of "]]>".
    at += 9;
    std::string::size_type end = element.find("]]>", at);
    ASSERT_NE(std::string::npos, end);
    recovered += element.substr(at, end - at);
    at = end + 3;
  }
  EXPECT_EQ("\n" + hostile + "\n", recovered);
  EXPECT_EQ(kXmlEnd, text.substr(text.size() - (sizeof kXmlEnd - 1)));
}

TEST_F(LogWriterTest, XmlApiEntryLineNamesTheThreadsLaterEvents) {
  auto state = makeState("KQLog.xml", KQLogging::FORMAT_XML);
  {
    KQLogXML writer(state.get());
    // The entry line gets no API attribute of its own. Its name, from the seventh character on,
    // appears escaped on later events of this thread: < " & > become &lt; &quot; &amp; &gt;.
    writer.log(KQLogging::LEVEL_LOG, KQLogging::API, "Start _KQPool_Open(a<\"&>)");
    writer.log(KQLogging::LEVEL_DEBUG, KQLogging::NET, "inside the call");
    // This thread never logged the entry line, so its event carries no API attribute; the join
    // keeps the order of events fixed.
    std::thread other([&writer] { writer.log(KQLogging::LEVEL_DEBUG, KQLogging::NET, "other thread"); });
    other.join();
    writer.log(KQLogging::LEVEL_LOG, KQLogging::API, "Stop");
    writer.log(KQLogging::LEVEL_LOG, KQLogging::API, "Sta");
    writer.log(KQLogging::LEVEL_LOG, KQLogging::API, "after a short entry line");
  }
  std::string text = readFile(mDir.path("KQLog.xml"));
  std::vector<std::string> events = xmlEvents(text.substr(sizeof kXmlProlog - 1));
  ASSERT_EQ(6u, events.size());
  EXPECT_EQ(expectedXmlEvent(events[0], "log", "API", nullptr, "Start _KQPool_Open(a<\"&>)"), events[0]);
  EXPECT_EQ(expectedXmlEvent(events[1], "debug", "NET", "_KQPool_Open(a&lt;&quot;&amp;&gt;)", "inside the call"),
            events[1]);
  EXPECT_EQ(std::string::npos, events[2].find(" API=")) << events[2];
  EXPECT_NE(std::string::npos, events[2].find("other thread"));
  // "Stop" and "Sta" begin with "S" as well: entry lines without an attribute
  // of their own, whose name (the text from the seventh character on) is
  // empty; later events carry it as such.
  EXPECT_EQ(expectedXmlEvent(events[3], "log", "API", nullptr, "Stop"), events[3]);
  EXPECT_EQ(expectedXmlEvent(events[4], "log", "API", nullptr, "Sta"), events[4]);
  EXPECT_EQ(expectedXmlEvent(events[5], "log", "API", "", "after a short entry line"), events[5]);
}

// ---- Rollover ---------------------------------------------------------------------

const int kTabPrependLength = 80;
// Bytes charged per TAB line beyond its message: 80 for the prefix and one for the line feed, as
// the prediction below adds them. A limit of 1 KB is 1024 bytes.
const long long kOneKB = 1024;

TEST_F(LogWriterTest, RolloverHappensBeforeTheMessageThatWouldPassTheLimit) {
  auto state = makeState("KQLog.txt", KQLogging::FORMAT_TAB);
  state->setMaxSizeInKb(1);
  // Two overflow files, while the loop runs until three rollovers, so one generation must be
  // dropped.
  state->setMaxOverflows(2);
  KQLogTab writer(state.get());
  const std::string padding(60, 'x');
  int rollovers = 0;
  // firstOfGeneration[n] is the index of the first message of generation n; generation 0 starts at
  // message 0 in the file the constructor opened.
  std::vector<int> firstOfGeneration = {0};
  for (int i = 0; rollovers < 3; ++i) {
    ASSERT_LT(i, 1000);
    // Each message is "message 1000 " plus 60 x's, 73 characters; numbering from 1000 keeps every
    // message the same length.
    const std::string message = "message " + std::to_string(1000 + i) + " " + padding;
    const long long before = writer.getBytesWritten();
    // A rollover is due when this line would reach the limit. For example, with 900 bytes written,
    // 900 + 80 + 73 + 1 = 1054 >= 1024, so the file is moved aside before this message is written.
    const bool expectRollover = before + kTabPrependLength + static_cast<long long>(message.size()) + 1 >= kOneKB;
    writer.log(KQLogging::LEVEL_LOG, KQLogging::APP, "%s", message.c_str());
    std::vector<std::string> lines = linesOf(readFile(mDir.path("KQLog.txt")));
    ASSERT_GE(lines.size(), 3u);
    // Whether or not a rollover happened, the message just logged is the current file's last line.
    EXPECT_EQ(message, tabMessage(lines.back()));
    if (expectRollover) {
      ++rollovers;
      firstOfGeneration.push_back(i);
      // The new file starts over with the header and the version line.
      ASSERT_EQ(3u, lines.size());
      EXPECT_EQ(logtest::kTabHeaderLine, lines[0]);
      EXPECT_EQ(logtest::kVersionText, tabMessage(lines[1]));
      // The old one holds every message up to the one before.
      std::vector<std::string> old = linesOf(readFile(mDir.path("KQLog_ovr1.txt")));
      EXPECT_EQ("message " + std::to_string(1000 + i - 1) + " " + padding, tabMessage(old.back()));
      EXPECT_LT(static_cast<long long>(readFile(mDir.path("KQLog_ovr1.txt")).size()), kOneKB);
    } else {
      // In a generation starting at index g, message i follows the header, the version line and i
      // - g earlier messages, so the file has i - g + 3 lines.
      EXPECT_EQ(static_cast<size_t>(i - firstOfGeneration.back() + 3), lines.size());
    }
  }
  // Two overflow files at most: the first generation is gone.
  EXPECT_EQ((std::vector<std::string>{"KQLog.txt", "KQLog_ovr1.txt", "KQLog_ovr2.txt"}), mDir.files());
  std::vector<std::string> second = linesOf(readFile(mDir.path("KQLog_ovr2.txt")));
  EXPECT_EQ("message " + std::to_string(1000 + firstOfGeneration[1]) + " " + padding, tabMessage(second[2]));
}

TEST_F(LogWriterTest, SizeZeroOrNegativeRollsOverBeforeEveryMessage) {
  // 0 and -5 KB behave alike: every message finds the file at or over its limit.
  for (long long size : {0LL, -5LL}) {
    logtest::TempDir dir;
    auto state = makeState("", KQLogging::FORMAT_TAB);
    state->setPath(dir.path("KQLog.txt").c_str());
    state->setMaxSizeInKb(size);
    {
      KQLogTab writer(state.get());
      for (const char* message : {"A", "B", "C"}) {
        writer.log(KQLogging::LEVEL_LOG, KQLogging::APP, "%s", message);
      }
    }
    // A rollover comes before each of A, B and C; with one overflow file, KQLog_ovr1 ends up
    // holding B's generation and the current file C's, each behind a header and a version line.
    EXPECT_EQ((std::vector<std::string>{"KQLog.txt", "KQLog_ovr1.txt"}), dir.files()) << size;
    std::vector<std::string> old = linesOf(readFile(dir.path("KQLog_ovr1.txt")));
    std::vector<std::string> current = linesOf(readFile(dir.path("KQLog.txt")));
    ASSERT_EQ(3u, old.size());
    ASSERT_EQ(3u, current.size());
    EXPECT_EQ("B", tabMessage(old[2]));
    EXPECT_EQ(logtest::kTabHeaderLine, current[0]);
    EXPECT_EQ("C", tabMessage(current[2]));
  }
}

TEST_F(LogWriterTest, NoOverflowFilesReopensTheSameFileFromTheStart) {
  auto state = makeState("KQLog.txt", KQLogging::FORMAT_TAB);
  state->setMaxSizeInKb(0);
  // With zero overflow files a rollover keeps no copy and the file starts over, so "first" is lost
  // and only the header, the version line and "second" remain.
  state->setMaxOverflows(0);
  {
    KQLogTab writer(state.get());
    writer.log(KQLogging::LEVEL_LOG, KQLogging::APP, "first");
    writer.log(KQLogging::LEVEL_LOG, KQLogging::APP, "second");
  }
  EXPECT_EQ(std::vector<std::string>{"KQLog.txt"}, mDir.files());
  std::vector<std::string> lines = linesOf(readFile(mDir.path("KQLog.txt")));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("second", tabMessage(lines[2]));
}

TEST_F(LogWriterTest, XmlRolloverClosesTheDocumentAndStartsANewOne) {
  auto state = makeState("KQLog.xml", KQLogging::FORMAT_XML);
  // Size 0 rolls over before each message: the old file is closed with the end tag, and the new
  // one starts with the prolog, so each file holds one event.
  state->setMaxSizeInKb(0);
  {
    KQLogXML writer(state.get());
    writer.log(KQLogging::LEVEL_LOG, KQLogging::APP, "first");
    writer.log(KQLogging::LEVEL_LOG, KQLogging::APP, "second");
  }
  for (const char* name : {"KQLog_ovr1.xml", "KQLog.xml"}) {
    std::string text = readFile(mDir.path(name));
    EXPECT_EQ(0u, text.find(kXmlProlog)) << name;
    EXPECT_EQ(kXmlEnd, text.substr(text.size() - (sizeof kXmlEnd - 1))) << name;
    EXPECT_EQ(1u, xmlEvents(text.substr(sizeof kXmlProlog - 1)).size()) << name;
  }
  EXPECT_NE(std::string::npos, readFile(mDir.path("KQLog.xml")).find("\nsecond\n"));
}

// The _ovrN suffix goes before the last dot of the file name; the dot in "my.logs" is not taken as
// an extension, and a name without a dot gets the suffix at its end.
TEST_F(LogWriterTest, OverflowNamesKeepTheDirectory) {
  const struct {
    const char* name;
    const char* firstOverflow;
    const char* secondOverflow;
  } cases[] = {
      {"KQLog.txt", "KQLog_ovr1.txt", "KQLog_ovr2.txt"},
      {"KQLog", "KQLog_ovr1", "KQLog_ovr2"},
      {"my.logs/KQLog", "my.logs/KQLog_ovr1", "my.logs/KQLog_ovr2"},
      {"my.logs/KQLog.a.b", "my.logs/KQLog.a_ovr1.b", "my.logs/KQLog.a_ovr2.b"},
  };
  std::filesystem::create_directory(mDir.path("my.logs"));
  auto state = makeState("", KQLogging::FORMAT_TAB);
  // rolloverLogFiles is called directly on arbitrary paths, so the writer's own file plays no
  // part.
  KQLogTab writer(state.get());  // without a file of its own
  for (const auto& row : cases) {
    const std::string path = mDir.path(row.name);
    writeFile(path, "one");
    // Two rollovers shift the files: "one" first becomes _ovr1, then moves to _ovr2 when "two"
    // takes _ovr1, and the base name is gone afterwards.
    writer.rolloverLogFiles(path.c_str(), 2);
    writeFile(path, "two");
    writer.rolloverLogFiles(path.c_str(), 2);
    EXPECT_FALSE(fileExists(path)) << row.name;
    EXPECT_EQ("two", readFile(mDir.path(row.firstOverflow))) << row.name;
    EXPECT_EQ("one", readFile(mDir.path(row.secondOverflow))) << row.name;
  }
  // Nothing happens without a count or a name.
  const std::string path = mDir.path("KQLog.txt");
  writeFile(path, "three");
  writer.rolloverLogFiles(path.c_str(), 0);
  writer.rolloverLogFiles(nullptr, 2);
  EXPECT_EQ("three", readFile(path));
}

// ---- Creation modes -------------------------------------------------------------------

TEST_F(LogWriterTest, CreateKeepsTheExistingFileAndWritesBesideIt) {
  writeFile(mDir.path("KQLog.txt"), "old content\n");
  auto state = makeState("KQLog.txt", KQLogging::FORMAT_TAB);
  // keepExisting leaves the old file untouched and writes into a new file whose name is the path,
  // a dot and at least four digits.
  state->setKeepExisting(1);
  {
    KQLogTab writer(state.get());
    writer.log(KQLogging::LEVEL_LOG, KQLogging::APP, "new");
    // getPath still reports the configured path, not the file actually written.
    EXPECT_EQ(mDir.path("KQLog.txt"), writer.getPath());
  }
  EXPECT_EQ("old content\n", readFile(mDir.path("KQLog.txt")));
  std::vector<std::string> files = mDir.files();
  ASSERT_EQ(2u, files.size());
  EXPECT_TRUE(std::regex_match(files[1], std::regex("KQLog\\.txt\\.[0-9]{4,}"))) << files[1];
  std::vector<std::string> lines = linesOf(readFile(mDir.path(files[1])));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("new", tabMessage(lines[2]));
}

TEST_F(LogWriterTest, AppendWritesBehindAndCountsTheExistingSize) {
  // 500 characters plus the line feed: 501 bytes are already in the file.
  const std::string existing(500, 'o');
  writeFile(mDir.path("KQLog.txt"), existing + "\n");
  auto state = makeState("KQLog.txt", KQLogging::FORMAT_TAB);
  state->setAppend(1);
  state->setMaxSizeInKb(1);
  KQLogTab writer(state.get());
  std::string text = readFile(mDir.path("KQLog.txt"));
  // The existing content stays in front, and the header follows directly behind it.
  ASSERT_EQ(0u, text.find(existing + "\n" + logtest::kTabHeaderLine + "\n"));
  // Header: eight pieces of 72 characters counted as 80; the version line
  // counts one more than its length.
  const long long versionLine = static_cast<long long>(text.size()) - 501 - 72;
  // getBytesWritten starts from the file's existing 501 bytes rather than from zero, so earlier
  // content counts toward the 1 KB limit.
  EXPECT_EQ(501 + 80 + versionLine + 1, writer.getBytesWritten());
}

TEST_F(LogWriterTest, AFileThatCannotBeCreatedFailsTheConstruction) {
  // The directory does not exist, so the file cannot be opened; both writers report this by
  // throwing KQFileSystemException from the constructor.
  auto state = makeState("no-such-dir/KQLog.txt", KQLogging::FORMAT_TAB);
  EXPECT_THROW(KQLogTab writer(state.get()), KQFileSystemException);
  state->setFormat(KQLogging::FORMAT_XML);
  EXPECT_THROW(KQLogXML writer(state.get()), KQFileSystemException);
}

// ---- Callback and buffers ----------------------------------------------------------------

std::vector<std::string> gReceived;
// The value the recording callback returns; a nonzero result makes log throw, as the second half
// of the callback test shows.
int gWriterCallbackResult = 0;

int writerRecordingCallback(char* text) {
  gReceived.push_back(text);
  return gWriterCallbackResult;
}

TEST_F(LogWriterTest, LentCallbackTakesTheMessagesInsteadOfTheFile) {
  gReceived.clear();
  gWriterCallbackResult = 0;
  auto state = makeState("KQLog.txt", KQLogging::FORMAT_TAB);
  KQLogTab writer(state.get());
  const std::string before = readFile(mDir.path("KQLog.txt"));
  // While the callback is set, the formatted message alone, without the TAB prefix, goes to it,
  // and the file stays byte for byte unchanged.
  writer.requestAppCallback(writerRecordingCallback);
  writer.log(KQLogging::LEVEL_LOG, KQLogging::APP, "to the callback %d", 1);
  EXPECT_EQ(std::vector<std::string>{"to the callback 1"}, gReceived);
  EXPECT_EQ(before, readFile(mDir.path("KQLog.txt")));

  // A nonzero return makes log throw KQLogCallbackException with -10216 as its error code and the
  // callback's 5 as its system error; the message still reached the callback first, so two texts
  // are received.
  gWriterCallbackResult = 5;
  try {
    writer.log(KQLogging::LEVEL_LOG, KQLogging::APP, "refused");
    ADD_FAILURE() << "no exception";
  } catch (KQLogCallbackException& e) {
    EXPECT_EQ(-10216, e.getErrorCode());
    EXPECT_EQ(5, e.getSystemError());
  }
  // The refusing callback is forgotten: the next message goes to the file.
  writer.log(KQLogging::LEVEL_LOG, KQLogging::APP, "to the file");
  EXPECT_EQ(2u, gReceived.size());
  EXPECT_EQ("to the file", tabMessage(linesOf(readFile(mDir.path("KQLog.txt"))).back()));
  // Restores the global so that a later use of the callback starts from 0.
  gWriterCallbackResult = 0;
}

// The printf attribute lets the compiler check the format against the arguments; formatInto only
// turns the arguments into a va_list for allocateBuffer.
char* formatInto(int& length, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* formatInto(int& length, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = KQLogBasic::allocateBuffer(format, args, length);
  va_end(args);
  return text;
}

TEST(KQLogBasicTest, AllocateBufferFitsAnyLength) {
  const std::string longText(5000, 'z');
  int length = 0;
  char* text = formatInto(length, "%s!", longText.c_str());
  EXPECT_EQ(longText + "!", text);
  // 5001 formatted characters give length 5002, one more than the text; the text is far longer
  // than the 1024 reported for empty output, yet arrives whole.
  EXPECT_EQ(5002, length);
  // Buffers from allocateBuffer are released with kq_free.
  kq_free(text);
  text = formatInto(length, "%s", "");
  EXPECT_STREQ("", text);
  EXPECT_EQ(1024, length);  // nothing formatted: the buffer's size
  kq_free(text);
}

}  // namespace
