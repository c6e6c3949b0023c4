// Field values: the spill from memory to a temporary file at 10240 bytes,
// reads at any offset, properties, and what a failing spill file leaves.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KVL_Property.h"
#include "KVL_XStream.h"
#include "OsFaults.h"
#include "TestFiles.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"

namespace {

using testsupport::OsCall;
using testsupport::OsFault;
using testsupport::OsFaultScript;
using testsupport::StOsFaults;

// KVL_Field::kSpillLimit is the largest value kept in memory; the test names give it as 10240
// bytes.
const int64_t kFieldSpillLimit = KVL_Field::kSpillLimit;

// Bytes that differ from their neighbours, so that a shifted read shows.
std::string fieldPattern(int64_t length, int seed = 0) {
  std::string bytes(static_cast<size_t>(length), '\0');
  // Consecutive bytes differ by 7 modulo 251, so a read shifted by one byte compares unequal.
  for (int64_t i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) % 251);
  return bytes;
}

// A stand-alone stream field: the plainest field there is.
KVL_XStream* fieldNewStream() {
  return new KVL_XStream(nullptr, nullptr, "stream", "application/octet-stream", false, false, true);
}

std::string fieldReadAll(const KVL_Field& field) {
  std::string bytes(static_cast<size_t>(field.getSize()), '\0');
  // Reading the whole size from offset 0 must return exactly getSize bytes.
  EXPECT_EQ(field.getSize(), field.read(&bytes[0], 0, field.getSize()));
  return bytes;
}

// How many temporary files a write makes, seen through the OS layer.
unsigned fieldFilesMadeBy(const std::function<void()>& step) {
  // The script installed for the step only observes. Its calls count tells how many tmpfile calls
  // the step made.
  OsFaultScript script;
  StOsFaults faults(kq_test_setHooks, script);
  step();
  return script.calls(OsCall::tmpfile);
}

TEST(KVL_Field, TenThousandTwoHundredFortyBytesStayInMemoryOneMoreGoesToAFile) {
  const std::string bytes = fieldPattern(kFieldSpillLimit + 1);
  // The last row writes 4000 + 4000 + 2240 = 10240 bytes, which stay in memory, then one more byte
  // that forces the single spill.
  const struct {
    const char* name;
    std::vector<int64_t> writes;
    unsigned files;
  } cases[] = {
      {"at the limit in one write", {kFieldSpillLimit}, 0},
      {"one past it in one write", {kFieldSpillLimit + 1}, 1},
      {"the limit, then one byte", {kFieldSpillLimit, 1}, 1},
      {"small writes across it", {4000, 4000, 2240, 1}, 1},
  };
  for (const auto& c : cases) {
    KVL_XStream* field = fieldNewStream();
    int64_t offset = 0;
    // Each write lands at the running offset, so the field ends up holding the first offset bytes
    // of the pattern.
    const unsigned files = fieldFilesMadeBy([&] {
      for (int64_t length : c.writes) {
        EXPECT_EQ(length, field->write(bytes.data() + offset, offset, length)) << c.name;
        offset += length;
      }
    });
    EXPECT_EQ(c.files, files) << c.name;
    EXPECT_EQ(offset, field->getSize()) << c.name;
    // Reading back after the spill shows that the in-memory part was carried into the file
    // unchanged.
    EXPECT_TRUE(bytes.substr(0, static_cast<size_t>(offset)) == fieldReadAll(*field)) << c.name;
    delete field;
  }
}

TEST(KVL_Field, ReadsReturnWhatRemainsAfterTheOffsetInMemoryAndInTheFile) {
  // 100 bytes stay in memory, while limit + 100 spills to the file, so every read case runs
  // against both stores.
  for (int64_t size : {int64_t(100), kFieldSpillLimit + 100}) {
    const std::string bytes = fieldPattern(size, 3);
    KVL_XStream* field = fieldNewStream();
    ASSERT_EQ(size, field->write(bytes.data(), 0, size));
    // Reading 64 bytes from 10 before the end gives 10. At or past the end it gives 0, and a
    // length past the end is cut to what remains.
    const struct {
      int64_t offset;
      int64_t length;
      int64_t count;
    } cases[] = {
        {size - 10, 64, 10}, {size, 64, 0}, {size + 5, 64, 0}, {0, 64, 64}, {size / 2, 1, 1}, {0, size + 9, size},
    };
    for (const auto& c : cases) {
      // 0xee marks the bytes the read must not touch.
      std::string out(static_cast<size_t>(c.length), '\xee');
      EXPECT_EQ(c.count, field->read(&out[0], c.offset, c.length)) << size << " at " << c.offset;
      if (c.count > 0) {
        EXPECT_EQ(bytes.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.count)),
                  out.substr(0, static_cast<size_t>(c.count)));
      }
      if (c.count < c.length) {
        EXPECT_EQ('\xee', out[static_cast<size_t>(c.count)]) << "nothing beyond the count";
      }
      EXPECT_EQ(c.count, field->read(nullptr, c.offset, c.length)) << "a null buffer only counts";
    }
    delete field;
  }
}

TEST(KVL_Field, ReadOnlyFieldsRefuseWritesAndNegativeOffsetsAreRefused) {
  KVL_StringProperty fixed("name", false, true, "abc");
  // The write is refused with the read-only status, and the value "abc" is still read back
  // afterwards.
  EXPECT_EQ(VIMReadOnlyFieldException::kStatus, vimStatusOf([&] { fixed.write("x", 0, 1); }));
  EXPECT_STREQ("abc", fieldReadAll(fixed).c_str());
  KVL_XStream* field = fieldNewStream();
  // A negative offset or length is refused before anything is stored, so the size stays 0 after
  // all three calls.
  EXPECT_EQ(VIMInvalidParamException::kStatus, vimStatusOf([&] { field->write("x", -1, 1); }));
  EXPECT_EQ(VIMInvalidParamException::kStatus, vimStatusOf([&] { field->write("x", 0, -1); }));
  EXPECT_EQ(VIMInvalidParamException::kStatus, vimStatusOf([&] { field->read(nullptr, -1, 1); }));
  EXPECT_EQ(0, field->getSize());
  delete field;
}

TEST(KVL_Field, PropertiesTakeTheLengthOfTheirType) {
  // The int and double rows both read the same 8 bytes of this integer; only the length is
  // checked.
  const int64_t number = 42;
  const char xuid[80] = "AAAA";
  const std::string longText(600, 's');
  const struct {
    const char* name;
    std::function<KVL_Property*()> make;
    int64_t size;
  } cases[] = {
      {"boolean", [] { return new KVL_BoolProperty("b", false, false, "\1"); }, 1},
      {"int", [&] { return new KVL_IntProperty("i", false, false, reinterpret_cast<const char*>(&number)); }, 8},
      {"double", [&] { return new KVL_DoubleProperty("d", false, false, reinterpret_cast<const char*>(&number)); }, 8},
      {"xuid", [&] { return new KVL_XUIDProperty("x", true, false, xuid); }, 80},
      {"string", [] { return new KVL_StringProperty("s", false, false, "hello"); }, 5},
      {"datetime", [] { return new KVL_DatetimeProperty("t", false, false, "2026-12-15T11:00:00"); }, 19},
      {"string without a value", [] { return new KVL_StringProperty("s", false, false, nullptr); }, 0},
  };
  // Sizes follow the type: 1 for a boolean, 8 for numbers and 80 for an XUID. Strings and
  // datetimes take the length of their text, a null string takes 0, and each reports the property
  // field type.
  for (const auto& c : cases) {
    KVL_Property* property = c.make();
    EXPECT_EQ(c.size, property->getSize()) << c.name;
    EXPECT_EQ(KVL_Field::kPropertyField, property->getFieldType()) << c.name;
    delete property;
  }
  // The container cuts a long text to 512 characters; until then 513 bytes
  // are held and nothing past them is read.
  KVL_StringProperty text("s", false, false, longText.c_str());
  // The base-class getSize reports the length of the held buffer rather than the property's own
  // answer.
  EXPECT_EQ(513, text.KVL_Field::getSize());
  // A plain property given text/plain as its type is refused with the invalid-MIME status.
  EXPECT_EQ(VIMInvalidMimeTypeException::kStatus,
            vimStatusOf([] { KVL_Property("p", "text/plain", false, false, "x"); }));
}

TEST(KVL_Field, AShorterTextOverALongerOneKeepsTheBufferAndReportsTheNewLength) {
  KVL_StringProperty text("s", false, false, "a longer text");
  // Six bytes, "short" plus its terminator, go over 14 held bytes (13 characters plus a
  // terminator). The buffer stays at 14, while the property's own getSize reports the 5-character
  // text.
  text.write("short", 0, 6);
  EXPECT_EQ(14, text.KVL_Field::getSize());
  EXPECT_EQ(5, text.getSize());
}

// A spill file that fails or fills up: the write is refused with 1018 and
// the value stays as it was before the failing step.
TEST(KVL_Field, AFailingSpillFileLeavesTheValueAsItWas) {
  // In the first two rows the field holds exactly the limit, so a 1-byte step forces the spill. In
  // the third, 5000 + 6000 crosses it. In the last two the field is already in a file, and the
  // disk allows 10 bytes or none beyond it.
  const struct {
    const char* name;
    std::function<void(OsFaultScript&)> fault;
    int64_t held;
    int64_t step;
  } cases[] = {
      {"the file cannot be made", [](OsFaultScript& s) { s.from(OsCall::tmpfile, 0, OsFault::fail(ENOSPC)); },
       kFieldSpillLimit, 1},
      {"the disk takes part of the spill", [](OsFaultScript& s) { s.diskSpace(100); }, kFieldSpillLimit, 1},
      {"the disk takes none of the spill", [](OsFaultScript& s) { s.diskSpace(0); }, 5000, 6000},
      {"the disk takes part of a later write",
       [](OsFaultScript& s) { s.diskSpace(static_cast<size_t>(kFieldSpillLimit + 1 + 10)); }, kFieldSpillLimit + 1,
       100},
      {"the disk takes none of a later write",
       [](OsFaultScript& s) { s.diskSpace(static_cast<size_t>(kFieldSpillLimit + 1)); }, kFieldSpillLimit + 1, 100},
  };
  for (const auto& c : cases) {
    const std::string held = fieldPattern(c.held, 1);
    const std::string more = fieldPattern(c.step, 2);
    OsFaultScript script;
    // The fault is set before the script is installed, so it covers every write in this row.
    c.fault(script);
    StOsFaults faults(kq_test_setHooks, script);
    // The field goes before the script: its file may run through it.
    KVL_XStream* field = fieldNewStream();
    // This first write must succeed. For the last two rows it spills limit + 1 bytes into the
    // file, within the allowed space.
    ASSERT_EQ(c.held, field->write(held.data(), 0, c.held)) << c.name;
    // The failing step raises the file-system status, 1018.
    EXPECT_EQ(VIMFileSystemException::kStatus, vimStatusOf([&] { field->write(more.data(), c.held, c.step); }))
        << c.name;
    // Size and content must match the held bytes exactly, so no partial spill or partial append is
    // left visible.
    EXPECT_EQ(c.held, field->getSize()) << c.name;
    EXPECT_TRUE(held == fieldReadAll(*field)) << c.name;
    delete field;
  }
}

// A spill file that cannot be made fails the write with 1018, its message
// naming the directory and the system's reason: a TMPDIR that names no
// directory reads as that. The value stays in memory as it was.
TEST(KVL_Field, ASpillFileThatCannotBeMadeNamesItsDirectoryAndReason) {
  testsupport::TempDir dir("kqfield");
  // The path lies inside a fresh temporary directory but is never created, so making a file under
  // it fails with ENOENT.
  const std::string missing = dir.path("missing");
  testsupport::ScopedEnv tmpdir("TMPDIR", missing.c_str());
  const std::string held = fieldPattern(kFieldSpillLimit, 1);
  KVL_XStream* field = fieldNewStream();
  ASSERT_EQ(kFieldSpillLimit, field->write(held.data(), 0, kFieldSpillLimit));
  try {
    // The held bytes are exactly at the limit, so this 1-byte write is the one that needs the
    // spill file.
    field->write("x", kFieldSpillLimit, 1);
    ADD_FAILURE() << "spilled without a file";
  } catch (const VIM_Exception& e) {
    EXPECT_EQ(VIMFileSystemException::kStatus, e.getStatus());
    // The message joins the directory with strerror of the errno.
    EXPECT_EQ("cannot make a temporary file in " + missing + ": " + strerror(ENOENT), std::string(e.getMessage()));
  }
  EXPECT_EQ(kFieldSpillLimit, field->getSize());
  EXPECT_TRUE(held == fieldReadAll(*field));
  delete field;
}

}  // namespace
