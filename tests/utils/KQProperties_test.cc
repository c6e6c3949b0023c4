#include "KQProperties.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KQException.h"
#include "OsFaults.h"
#include "TestFiles.h"
#include "kq_os.h"

using testsupport::OsCall;
using testsupport::OsFault;
using testsupport::OsFaultScript;
using testsupport::StOsFaults;

namespace {

const std::string kRule = "##################################";

std::string header(const std::string& name) { return kRule + "\n# " + name + "\n" + kRule + "\n\n"; }

// A fresh temporary file path, removed again at the end of the test.
class PropertyFile {
public:
  // kq_tmpname only picks a name; the file appears once write is called, and the destructor
  // removes whatever is at the path by then.
  PropertyFile() {
    char name[L_tmpnam];
    EXPECT_NE(nullptr, kq_tmpname(name));
    mPath = name;
  }
  ~PropertyFile() { kq_remove(mPath.c_str()); }
  const char* path() const { return mPath.c_str(); }

  void write(const std::string& content) const {
    FILE* file = kq_fopen(path(), "wb");
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(content.size(), kq_fwrite(content.data(), 1, content.size(), file));
    kq_fclose(file);
  }
  std::string read() const {
    std::string content;
    FILE* file = kq_fopen(path(), "rb");
    EXPECT_NE(nullptr, file);
    if (file != nullptr) {
      char piece[512];
      size_t got;
      while ((got = kq_fread(piece, 1, sizeof piece, file)) > 0) {
        content.append(piece, got);
      }
      kq_fclose(file);
    }
    return content;
  }

private:
  std::string mPath;
};

std::string textOf(KQProperties& properties) {
  char* text = properties.toString();
  std::string result = text != nullptr ? text : "(null)";
  kq_free(text);
  return result;
}

std::string valueOf(KQProperties& properties, const char* name) {
  const char* value = properties.getValue(name);
  return value != nullptr ? value : "(null)";
}

mode_t modeOf(const std::string& path) {
  struct stat status;
  EXPECT_EQ(0, kq_stat(path.c_str(), &status)) << path;
  return status.st_mode;
}

// A property file, alone in a directory of its own, that holds an old text
// with permissions of its own; and a set whose text is to replace it.
class PropertyReplaceTest : public ::testing::Test {
protected:
  static constexpr mode_t kOldMode = 0604;
  static constexpr int kNewEntries = 200;

  PropertyReplaceTest()
      : mTarget(mDir.path(kName)), mOld("# written by hand\nkept=old\n" + std::string(4000, 'o')), mNew("new") {
    for (int i = 0; i < kNewEntries; ++i) {
      mNew.set(("name" + std::to_string(i)).c_str(), ("value " + std::to_string(i)).c_str());
    }
  }
  void SetUp() override { writeOld(); }

  void writeOld() {
    testsupport::writeFile(mTarget, mOld);
    ASSERT_EQ(0, chmod(mTarget.c_str(), kOldMode));
  }
  // The directory holds the target alone (no replacement left behind), with
  // the old permissions.
  void expectOnlyTheTarget() {
    EXPECT_EQ(std::vector<std::string>{kName}, mDir.files());
    EXPECT_EQ(kOldMode, modeOf(mTarget) & 07777);
  }

  static constexpr const char* kName = "state.properties";
  testsupport::TempDir mDir;
  const std::string mTarget;
  const std::string mOld;
  KQProperties mNew;
};

}  // namespace

TEST(KQPropertiesTest, ToStringFormat) {
  KQProperties unnamed(nullptr);
  EXPECT_EQ(nullptr, unnamed.toString());
  unnamed.set("KQ_LOGLEVEL", 4);
  unnamed.set("big", 9000000000LL);
  EXPECT_EQ(header("KQProperties") + "KQ_LOGLEVEL=4\nbig=9000000000\n", textOf(unnamed));

  KQProperties named("KQLoggingState");
  named.set("b", "2");
  named.set("a", "1");
  EXPECT_EQ(header("KQLoggingState") + "b=2\na=1\n", textOf(named));
}

TEST(KQPropertiesTest, SetGetRemove) {
  KQProperties properties("p");
  EXPECT_TRUE(properties.set("Name", "v1"));
  EXPECT_TRUE(properties.set("NAME", "v2"));
  EXPECT_EQ(1, properties.getSize());
  EXPECT_EQ("v2", valueOf(properties, "name"));

  // Stored, but they count as no value.
  for (const char* none : {"", "<NULL>", "<null>"}) {
    EXPECT_FALSE(properties.set("empty", none)) << none;
    EXPECT_EQ(nullptr, properties.getValue("empty")) << none;
    EXPECT_EQ(-1, properties.getLongValue("empty"));
  }
  EXPECT_TRUE(properties.set("nothing", static_cast<const char*>(nullptr)));
  EXPECT_EQ(nullptr, properties.getValue("nothing"));
  EXPECT_EQ(3, properties.getSize());
  EXPECT_EQ(header("p") + "Name=v2\nempty=<null>\nnothing=<NULL>\n", textOf(properties));

  EXPECT_EQ(-1, properties.getLongValue("missing"));
  properties.set("n", -42);
  EXPECT_EQ(-42, properties.getLongValue("N"));
  EXPECT_THROW(properties.getLongValue("name"), KQParameterException);

  EXPECT_TRUE(properties.remove("NAME"));
  EXPECT_TRUE(properties.remove("NAME"));
  EXPECT_EQ(nullptr, properties.getValue("name"));
  properties.clear();
  EXPECT_EQ(0, properties.getSize());
  EXPECT_EQ(nullptr, properties.toString());
}

TEST(KQPropertiesTest, ReadsLinesAsDescribed) {
  PropertyFile file;
  file.write(
      "# a comment=with=separators\n"
      "\n"
      "a=1=b=2\n"
      "c==3\n"
      "==d=4\n"
      "lonely\n"
      "e=5=orphan\n"
      "A=replaced\n"
      "crlf=x\r\n"
      "last=no line end");
  KQProperties properties("p");
  properties.set("stale", "gone after reading");
  ASSERT_TRUE(properties.readFromFile(file.path()));
  EXPECT_EQ("replaced", valueOf(properties, "a"));
  EXPECT_EQ("2", valueOf(properties, "b"));
  EXPECT_EQ("3", valueOf(properties, "c"));
  EXPECT_EQ("4", valueOf(properties, "d"));
  EXPECT_EQ("5", valueOf(properties, "e"));
  EXPECT_EQ("x\r", valueOf(properties, "crlf"));
  EXPECT_EQ("no line end", valueOf(properties, "last"));
  EXPECT_EQ("(null)", valueOf(properties, "lonely"));
  EXPECT_EQ("(null)", valueOf(properties, "orphan"));
  EXPECT_EQ("(null)", valueOf(properties, "stale"));
  EXPECT_EQ("(null)", valueOf(properties, "# a comment"));
  EXPECT_EQ(7, properties.getSize());
}

// Values holding the separator or a line feed come back as they were
// stored; only those characters are escaped in the file.
TEST(KQPropertiesTest, AnyValueSurvivesTheFile) {
  const char* const values[] = {
      "a=b",
      "line1\nline2",
      "=leading",
      "trailing=",
      "==",
      "\n",
      "\n\n=\n",
      "x=3D",
      "=0A",
      "3D",
      "0A",
      "%s%n",
      "C:\\x\\",
      "a\rb",
      "tab\there",
      "#hash",
      "\xc3\xa9t\xc3\xa9",
      "=3",
      "=3d=0a",
      "=\r",
  };
  KQProperties written("roundtrip");
  std::vector<std::string> names;
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    names.push_back("key" + std::to_string(i));
    ASSERT_TRUE(written.set(names.back().c_str(), values[i])) << i;
  }
  PropertyFile file;
  ASSERT_TRUE(written.writeToFile(file.path()));
  KQProperties read("other");
  ASSERT_TRUE(read.readFromFile(file.path()));
  ASSERT_EQ(written.getSize(), read.getSize());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(values[i], valueOf(read, names[i].c_str())) << i;
  }

  KQProperties escaped("e");
  escaped.set("k", "a=b\nc");
  escaped.set("m", "=");
  EXPECT_EQ(header("e") + "k=a=3Db=0Ac\nm==3D\n", textOf(escaped));
}

// A file of ordinary values (no separator or line feed inside) reads and
// writes back byte for byte.
TEST(KQPropertiesTest, OrdinaryFileIsRewrittenUnchanged) {
  const std::string content = header("KQLoggingState") +
                              "KQ_LOGPATH=C:\\logs\\kq 3D.log\n"
                              "KQ_LOGLEVEL=4\n"
                              "KQ_LOGFORMAT=XML\n"
                              "KQ_LOGFILTER=all,-packet\n"
                              "odd=#%s 0A \\n \xc3\xa9\n"
                              "cr=ends with cr\r\n";
  PropertyFile in;
  in.write(content);
  KQProperties properties("KQLoggingState");
  ASSERT_TRUE(properties.readFromFile(in.path()));
  EXPECT_EQ("C:\\logs\\kq 3D.log", valueOf(properties, "KQ_LOGPATH"));
  PropertyFile out;
  ASSERT_TRUE(properties.writeToFile(out.path()));
  EXPECT_EQ(content, out.read());
}

TEST(KQPropertiesTest, LargeFileIsReadWhole) {
  KQProperties written("large");
  const int kEntries = 600;  // many read pieces
  for (int i = 0; i < kEntries; ++i) {
    written.set(("name" + std::to_string(i)).c_str(), ("value=" + std::to_string(i * 7919)).c_str());
  }
  PropertyFile file;
  ASSERT_TRUE(written.writeToFile(file.path()));
  ASSERT_GT(file.read().size(), 10000u);
  KQProperties read("large");
  ASSERT_TRUE(read.readFromFile(file.path()));
  ASSERT_EQ(kEntries, read.getSize());
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_EQ("value=" + std::to_string(i * 7919), valueOf(read, ("NAME" + std::to_string(i)).c_str()));
  }
  EXPECT_EQ(textOf(written), file.read());
}

TEST(KQPropertiesTest, FileFailures) {
  KQProperties properties("p");
  properties.set("kept", "yes");
  PropertyFile file;
  std::string missing = std::string(file.path()) + ".missing/none";
  try {
    properties.readFromFile(missing.c_str());
    ADD_FAILURE() << "no exception";
  } catch (KQFileSystemException& e) {
    EXPECT_EQ(ENOENT, e.getSystemError());
  }
  EXPECT_EQ("yes", valueOf(properties, "kept"));
  try {
    properties.writeToFile(missing.c_str());
    ADD_FAILURE() << "no exception";
  } catch (KQFileSystemException& e) {
    EXPECT_EQ(ENOENT, e.getSystemError());
  }
  EXPECT_THROW(properties.readFromFile(nullptr), KQFileSystemException);

  // An empty set empties the file.
  file.write("x=1\n");
  KQProperties empty("p");
  EXPECT_TRUE(empty.writeToFile(file.path()));
  EXPECT_EQ("", file.read());

  // A write the system cannot complete is not reported as success; a device
  // is written to, never replaced by a file.
  if (kq_access("/dev/full", 2) == 0) {
    EXPECT_FALSE(properties.writeToFile("/dev/full"));
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/full")));
  }
}

// Each fault of the system on the way to the disk: either the writer gets
// over it, or the old file stays byte for byte and the answer is false.
// Either way no replacement is left behind and the permissions stay.
TEST_F(PropertyReplaceTest, FaultsLeaveTheOldFileOrTheNewOneWhole) {
  const size_t newSize = textOf(mNew).size();
  const struct {
    const char* name;
    std::function<void(OsFaultScript&)> faults;
    bool replaced;
  } cases[] = {
      {"no fault", [](OsFaultScript&) {}, true},
      {"an interrupted write", [](OsFaultScript& s) { s.next(OsCall::write, {OsFault::fail(EINTR)}); }, true},
      {"writes of 7 bytes at most", [](OsFaultScript& s) { s.from(OsCall::write, 0, OsFault::shortTransfer(7)); },
       true},
      {"a disk with just enough room", [newSize](OsFaultScript& s) { s.diskSpace(newSize); }, true},
      {"a full disk", [](OsFaultScript& s) { s.diskSpace(0); }, false},
      {"a disk that fills up halfway", [newSize](OsFaultScript& s) { s.diskSpace(newSize / 2); }, false},
      {"an I/O error on write", [](OsFaultScript& s) { s.next(OsCall::write, {OsFault::fail(EIO)}); }, false},
      {"an I/O error after a short write",
       [](OsFaultScript& s) {
         s.next(OsCall::write, {OsFault::shortTransfer(10), OsFault::fail(EIO)});
       },
       false},
      {"a write that moves nothing", [](OsFaultScript& s) { s.from(OsCall::write, 0, OsFault::shortTransfer(0)); },
       false},
      {"fsync fails", [](OsFaultScript& s) { s.next(OsCall::fsync, {OsFault::fail(EIO)}); }, false},
      {"close reports a lost write", [](OsFaultScript& s) { s.next(OsCall::close, {OsFault::fail(EIO)}); }, false},
      {"rename fails", [](OsFaultScript& s) { s.next(OsCall::rename, {OsFault::fail(EIO)}); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeOld();
    OsFaultScript script;
    c.faults(script);
    bool written;
    {
      StOsFaults faults(KQUtils_setOsTestHooks, script);
      written = mNew.writeToFile(mTarget.c_str());
    }
    EXPECT_EQ(c.replaced, written);
    EXPECT_EQ(c.replaced ? textOf(mNew) : mOld, testsupport::readFile(mTarget));
    expectOnlyTheTarget();
  }
}

// The replacement cannot be created: the failure is thrown with its errno,
// as when the file itself could not be opened, and nothing changes.
TEST_F(PropertyReplaceTest, AReplacementThatCannotBeCreatedIsThrown) {
  const struct {
    const char* name;
    std::function<void(OsFaultScript&)> faults;
    int error;
  } cases[] = {
      {"no descriptor left", [](OsFaultScript& s) { s.next(OsCall::open, {OsFault::fail(EMFILE)}); }, EMFILE},
      {"a directory the caller may not write", [](OsFaultScript& s) { s.next(OsCall::open, {OsFault::fail(EACCES)}); },
       EACCES},
      {"every name taken", [](OsFaultScript& s) { s.from(OsCall::open, 0, OsFault::fail(EEXIST)); }, EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OsFaultScript script;
    c.faults(script);
    StOsFaults faults(KQUtils_setOsTestHooks, script);
    try {
      mNew.writeToFile(mTarget.c_str());
      ADD_FAILURE() << "no exception";
    } catch (KQFileSystemException& e) {
      EXPECT_EQ(c.error, e.getSystemError());
    }
    EXPECT_EQ(mOld, testsupport::readFile(mTarget));
    expectOnlyTheTarget();
  }
}

// A name left behind by an earlier process is not ours to remove: the next
// one is taken.
TEST_F(PropertyReplaceTest, ATakenNameIsPassedOver) {
  OsFaultScript script;
  script.next(OsCall::open, {OsFault::fail(EEXIST)});
  {
    StOsFaults faults(KQUtils_setOsTestHooks, script);
    EXPECT_TRUE(mNew.writeToFile(mTarget.c_str()));
  }
  EXPECT_EQ(2u, script.calls(OsCall::open));
  EXPECT_EQ(textOf(mNew), testsupport::readFile(mTarget));
  expectOnlyTheTarget();
}

TEST_F(PropertyReplaceTest, ADirectoryIsNotReplaced) {
  const std::string directory = mDir.path("directory");
  ASSERT_EQ(0, kq_mkdir(directory.c_str(), 0700));
  try {
    mNew.writeToFile(directory.c_str());
    ADD_FAILURE() << "no exception";
  } catch (KQFileSystemException& e) {
    EXPECT_EQ(EISDIR, e.getSystemError());
  }
  EXPECT_TRUE(S_ISDIR(modeOf(directory)));
  EXPECT_EQ((std::vector<std::string>{"directory", kName}), mDir.files());
}

// A new file is a text file: no execute bits, whatever the OS layer gives new
// files.
TEST_F(PropertyReplaceTest, ANewFileIsPlainText) {
  const std::string created = mDir.path("new.properties");
  const mode_t old = umask(022);
  const bool written = mNew.writeToFile(created.c_str());
  umask(old);
  ASSERT_TRUE(written);
  EXPECT_EQ(textOf(mNew), testsupport::readFile(created));
  EXPECT_EQ(0644u, modeOf(created) & 07777);
  EXPECT_EQ((std::vector<std::string>{"new.properties", kName}), mDir.files());
}

// A reader polling the file while it is rewritten sees one whole text or the
// other, never an empty or a half-written file.
TEST_F(PropertyReplaceTest, AReaderNeverSeesAHalfWrittenFile) {
  const int kRewrites = 100;
  KQProperties other("other");
  for (int i = 0; i < kNewEntries; ++i) {
    other.set(("other" + std::to_string(i)).c_str(), std::string(100, 'x').c_str());
  }
  const std::string texts[] = {textOf(mNew), textOf(other)};
  ASSERT_TRUE(mNew.writeToFile(mTarget.c_str()));
  std::atomic<bool> done(false);
  std::thread writer([&] {
    for (int i = 0; i < kRewrites; ++i) {
      EXPECT_TRUE((i % 2 == 0 ? other : mNew).writeToFile(mTarget.c_str()));
    }
    done = true;
  });
  int reads = 0;
  bool whole = true;
  while (whole) {
    const bool last = done;
    const std::string seen = testsupport::readFile(mTarget);
    whole = seen == texts[0] || seen == texts[1];
    ++reads;
    if (last) break;
  }
  writer.join();
  EXPECT_TRUE(whole) << "after " << reads << " reads";
  expectOnlyTheTarget();
}

TEST(KQPropertiesTest, ConcurrentUse) {
  KQProperties properties("shared");
  const int kThreads = 4;
  const int kRounds = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&properties, t] {
      std::string name = "thread" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        properties.set(name.c_str(), i);
        properties.set("common", i);
        char* text = properties.toString();
        kq_free(text);
        properties.Lock();
        properties.Unlock();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(kThreads + 1, properties.getSize());
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(kRounds - 1, properties.getLongValue(("thread" + std::to_string(t)).c_str()));
  }
}
