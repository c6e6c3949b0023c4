#include "KQProperties.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "KQException.h"
#include "kq_os.h"

namespace {

const std::string kRule = "##################################";

std::string header(const std::string& name) { return kRule + "\n# " + name + "\n" + kRule + "\n\n"; }

// A fresh temporary file path, removed again at the end of the test.
class PropertyFile {
public:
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
      "a=b",   "line1\nline2", "=leading", "trailing=", "==",    "\n",  "\n\n=\n", "x=3D",
      "=0A",   "3D",           "0A",       "%s%n",      "C:\\x\\", "a\rb", "tab\there", "#hash",
      "\xc3\xa9t\xc3\xa9", "=3", "=3d=0a", "=\r",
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

  // A write the system cannot complete is not reported as success.
  if (kq_access("/dev/full", 2) == 0) {
    EXPECT_FALSE(properties.writeToFile("/dev/full"));
  }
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
