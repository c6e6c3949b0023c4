// An application's data end to end, through the stand-in XAM library only,
// on the embedded cluster: an XSet with a field of every type in each part
// (binding and nonbinding) and an XStream in each, written in odd-sized
// pieces, committed, closed and opened again "readonly" by its XUID; every
// value and every stream byte comes back, also read after seeks from the
// start, the current position and the end. And the XUID across commits of
// a stored XSet: unchanged or changed only in its nonbinding part it keeps
// its XUID, a binding change gives a new one, and both XUIDs open.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VimXSystemFixture.h"

namespace {

const char kRoundTripProfile[] = "rita";
const char kRoundTripSecret[] = "R1taSecret";

// The XStream whence values.
const int64_t kSeekFromStart = 0;
const int64_t kSeekFromCurrent = 1;
const int64_t kSeekFromEnd = 2;
// An XUID crosses the boundary in its binary form, both ways.
const size_t kXuidSize = 80;

// The pieces an application writes, in turn: none a power of two, some
// above 64 KiB.
const int64_t kWritePieces[] = {1, 4093, 65537, 7, 99991, 12345, 3};
// The piece a whole-stream read asks for.
const int64_t kReadPiece = 4099;

// The bytes of a stream of size, distinct for each seed.
std::string roundTripBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((static_cast<uint32_t>(i) * 2654435761u + seed * 40503u) >> 13);
  }
  return bytes;
}

// The six simple values of one part of the XSet.
struct RoundTripValues {
  unsigned char flag;
  int64_t number;
  double real;
  std::string xuid;  // 80 bytes
  std::string text;
  std::string datetime;
};

// One XStream field: its part, MIME type and bytes.
struct RoundTripStream {
  const char* name;
  unsigned char binding;
  const char* mimeType;
  std::string bytes;
};

class VimXSetRoundTripTest : public VimXSystemTest {
protected:
  void SetUp() override {
    VimXSystemTest::SetUp();
    ASSERT_EQ(0, mCluster.connect(*vim, xsystem));
  }

  // Commits and closes xset; its binary XUID, empty when the commit failed.
  std::string commitAndClose(int64_t xset) {
    char xuid[kXuidSize] = {};
    const int status = vim->VIM_XSet_Commit(xset, xuid);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
    return status == 0 ? std::string(xuid, sizeof xuid) : std::string();
  }

  // A committed XSet with one binding int of value; its XUID.
  std::string storedXSet(int64_t value) {
    int64_t xset = 0;
    EXPECT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
    EXPECT_EQ(0, vim->VIM_XSet_CreateInt(xset, "app.kept", 1, value));
    return commitAndClose(xset);
  }

  // The XSet of xuid opened in mode, or 0 (with a failure) when it does not open.
  int64_t opened(const std::string& xuid, const char* mode) {
    int64_t xset = 0;
    EXPECT_EQ(0, vim->VIM_XSystem_OpenXSet(xsystem, xuid.data(), mode, &xset)) << mode;
    return xset;
  }

  static std::string fieldName(unsigned char binding, const char* kind) {
    return std::string(binding != 0 ? "app.binding." : "app.nonbinding.") + kind;
  }

  void createFields(int64_t xset, unsigned char binding, const RoundTripValues& v) {
    EXPECT_EQ(0, vim->VIM_XSet_CreateBoolean(xset, fieldName(binding, "flag").c_str(), binding, v.flag));
    EXPECT_EQ(0, vim->VIM_XSet_CreateInt(xset, fieldName(binding, "number").c_str(), binding, v.number));
    EXPECT_EQ(0, vim->VIM_XSet_CreateDouble(xset, fieldName(binding, "real").c_str(), binding, v.real));
    EXPECT_EQ(0, vim->VIM_XSet_CreateXUID(xset, fieldName(binding, "xuid").c_str(), binding, v.xuid.data()));
    EXPECT_EQ(0, vim->VIM_XSet_CreateString(xset, fieldName(binding, "text").c_str(), binding, v.text.c_str()));
    EXPECT_EQ(0, vim->VIM_XSet_CreateDatetime(xset, fieldName(binding, "datetime").c_str(), binding,
                                              v.datetime.c_str()));
  }

  void expectFields(int64_t xset, unsigned char binding, const RoundTripValues& v) {
    unsigned char flag = 0xA5;
    int64_t number = 0;
    double real = 0;
    char xuid[kXuidSize] = {};
    char text[512] = {};
    EXPECT_EQ(0, vim->VIM_XSet_GetBoolean(xset, fieldName(binding, "flag").c_str(), &flag));
    EXPECT_EQ(v.flag, flag);
    EXPECT_EQ(0, vim->VIM_XSet_GetInt(xset, fieldName(binding, "number").c_str(), &number));
    EXPECT_EQ(v.number, number);
    EXPECT_EQ(0, vim->VIM_XSet_GetDouble(xset, fieldName(binding, "real").c_str(), &real));
    EXPECT_EQ(v.real, real);
    EXPECT_EQ(0, vim->VIM_XSet_GetXUID(xset, fieldName(binding, "xuid").c_str(), xuid));
    EXPECT_EQ(v.xuid, std::string(xuid, sizeof xuid));
    EXPECT_EQ(0, vim->VIM_XSet_GetString(xset, fieldName(binding, "text").c_str(), text));
    EXPECT_EQ(v.text, std::string(text));
    EXPECT_EQ(0, vim->VIM_XSet_GetDatetime(xset, fieldName(binding, "datetime").c_str(), text));
    EXPECT_EQ(v.datetime, std::string(text));

    const struct {
      const char* kind;
      const char* mimeType;
      int64_t length;
    } rows[] = {
        {"flag", "application/vnd.snia.xam.boolean", 1},
        {"number", "application/vnd.snia.xam.int", 8},
        {"real", "application/vnd.snia.xam.double", 8},
        {"xuid", "application/vnd.snia.xam.xuid", 80},
        {"text", "application/vnd.snia.xam.string", static_cast<int64_t>(v.text.size())},
        {"datetime", "application/vnd.snia.xam.datetime", static_cast<int64_t>(v.datetime.size())},
    };
    for (const auto& row : rows) {
      const std::string name = fieldName(binding, row.kind);
      unsigned char inBinding = 0xA5;
      int64_t length = -1;
      EXPECT_EQ(0, vim->VIM_XSet_GetFieldType(xset, name.c_str(), text)) << name;
      EXPECT_STREQ(row.mimeType, text) << name;
      EXPECT_EQ(0, vim->VIM_XSet_GetFieldBinding(xset, name.c_str(), &inBinding)) << name;
      EXPECT_EQ(binding, inBinding) << name;
      EXPECT_EQ(0, vim->VIM_XSet_GetFieldLength(xset, name.c_str(), &length)) << name;
      EXPECT_EQ(row.length, length) << name;
    }
  }

  // Writes the stream's bytes to a new XStream field of xset in the pieces
  // of kWritePieces, in turn, and closes it.
  void writeStream(int64_t xset, const RoundTripStream& stream) {
    int64_t writer = 0;
    ASSERT_EQ(0, vim->VIM_XSet_CreateXStream(xset, stream.name, stream.binding, stream.mimeType, &writer));
    size_t written = 0;
    for (size_t piece = 0; written < stream.bytes.size(); ++piece) {
      const int64_t want = std::min<int64_t>(kWritePieces[piece % (sizeof kWritePieces / sizeof *kWritePieces)],
                                             static_cast<int64_t>(stream.bytes.size() - written));
      int64_t count = 0;
      ASSERT_EQ(0, vim->VIM_XStream_Write(writer, stream.bytes.data() + written, want, &count)) << written;
      ASSERT_EQ(want, count) << written;
      written += static_cast<size_t>(count);
    }
    int64_t position = -1;
    EXPECT_EQ(0, vim->VIM_XStream_Tell(writer, &position));
    EXPECT_EQ(static_cast<int64_t>(written), position);
    EXPECT_EQ(0, vim->VIM_XStream_Close(writer));
  }

  // Reads length bytes at the reader's position and expects what the
  // stream holds there: fewer at its end, and the end of the stream when
  // the position is at the end.
  void expectRead(int64_t reader, const std::string& bytes, int64_t position, int64_t length) {
    const int64_t left = static_cast<int64_t>(bytes.size()) - position;
    const int64_t expected = left == 0 ? kEndOfStream : std::min(length, left);
    std::vector<char> buffer(static_cast<size_t>(length));
    int64_t count = 0;
    ASSERT_EQ(0, vim->VIM_XStream_Read(reader, buffer.data(), length, &count)) << position;
    ASSERT_EQ(expected, count) << position;
    if (count > 0) {
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + count, bytes.begin() + position))
          << "the bytes at " << position;
    }
  }

  // The stream read whole, piece by piece, then after seeks.
  void expectStream(int64_t xset, const RoundTripStream& stream) {
    char type[512] = {};
    EXPECT_EQ(0, vim->VIM_XSet_GetFieldType(xset, stream.name, type));
    EXPECT_STREQ(stream.mimeType, type);
    unsigned char binding = 0xA5;
    EXPECT_EQ(0, vim->VIM_XSet_GetFieldBinding(xset, stream.name, &binding));
    EXPECT_EQ(stream.binding, binding);
    const int64_t size = static_cast<int64_t>(stream.bytes.size());
    int64_t length = -1;
    EXPECT_EQ(0, vim->VIM_XSet_GetFieldLength(xset, stream.name, &length));
    EXPECT_EQ(size, length);

    int64_t reader = 0;
    ASSERT_EQ(0, vim->VIM_XSet_OpenXStream(xset, stream.name, "readonly", &reader));
    std::string back;
    // Every read but the last delivers a whole piece; the last tells the end.
    const int64_t kMostReads = size / kReadPiece + 2;
    std::vector<char> buffer(kReadPiece);
    int64_t count = 0;
    for (int64_t reads = 0; reads < kMostReads && count != kEndOfStream; ++reads) {
      ASSERT_EQ(0, vim->VIM_XStream_Read(reader, buffer.data(), kReadPiece, &count));
      if (count > 0) back.append(buffer.data(), static_cast<size_t>(count));
    }
    EXPECT_EQ(kEndOfStream, count);
    EXPECT_TRUE(back == stream.bytes) << "read back " << back.size() << " of " << size << " bytes, not the same";

    // Each seek names the position it leads to, and a read of `read` bytes
    // there follows; a row starts where the row before it left off.
    const struct {
      int64_t offset;
      int64_t whence;
      int64_t position;
      int64_t read;
    } seeks[] = {
        {size / 3, kSeekFromStart, size / 3, 1000},
        {-500, kSeekFromCurrent, size / 3 + 500, 777},
        {12345, kSeekFromCurrent, size / 3 + 500 + 777 + 12345, 1},
        {-1, kSeekFromEnd, size - 1, kReadPiece},
        {0, kSeekFromCurrent, size, 1},
        {0, kSeekFromStart, 0, 65537},
        {-(size - 7), kSeekFromEnd, 7, 4096},
        {size - 100, kSeekFromStart, size - 100, kReadPiece},
        {-(size / 2), kSeekFromCurrent, size - size / 2, 3},
        {0, kSeekFromEnd, size, 1},
        {-size, kSeekFromEnd, 0, size},
    };
    for (const auto& row : seeks) {
      ASSERT_EQ(0, vim->VIM_XStream_Seek(reader, row.offset, row.whence)) << row.offset << " from " << row.whence;
      int64_t position = -1;
      EXPECT_EQ(0, vim->VIM_XStream_Tell(reader, &position));
      ASSERT_EQ(row.position, position) << row.offset << " from " << row.whence;
      expectRead(reader, stream.bytes, row.position, row.read);
    }
    EXPECT_EQ(0, vim->VIM_XStream_Close(reader));
  }

  VimEmbeddedCluster mCluster{"qdn-roundtrip", kRoundTripProfile, kRoundTripSecret};
};

TEST_F(VimXSetRoundTripTest, EveryFieldAndXStreamComesBackFromTheClusterByItsXUID) {
  const RoundTripValues values[] = {
      // nonbinding
      {0, INT64_C(0x7FFFFFFFFFFF1234), 6.5e20, storedXSet(1), std::string(511, 'n'), "1999-12-31T23:59:59.999Z"},
      // binding
      {1, INT64_MIN + 5, -1234.625, storedXSet(2), "binding: h\xC3\xA9llo | \"quoted\" <tag/>",
       "2008-06-01T12:30:00.250Z"},
  };
  ASSERT_NE(values[0].xuid, values[1].xuid);
  const RoundTripStream streams[] = {
      {"app.binding.stream", 1, "application/octet-stream", roundTripBytes(333333, 1)},
      {"app.nonbinding.stream", 0, "text/plain", roundTripBytes(200003, 2)},
  };

  int64_t xset = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
  for (unsigned char binding : {0, 1}) {
    createFields(xset, binding, values[binding]);
  }
  for (const RoundTripStream& stream : streams) {
    writeStream(xset, stream);
  }
  const std::string xuid = commitAndClose(xset);
  ASSERT_EQ(kXuidSize, xuid.size());

  xset = opened(xuid, "readonly");
  ASSERT_NE(0, xset);
  for (unsigned char binding : {0, 1}) {
    expectFields(xset, binding, values[binding]);
  }
  for (const RoundTripStream& stream : streams) {
    expectStream(xset, stream);
  }
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
}

// A value longer than a field holds is cut after the last whole character
// within 511 bytes, by create and set, string and datetime, on the XSet and
// the XSystem: what is committed is UTF-8 and opens again.
TEST_F(VimXSetRoundTripTest, ALongValueIsCutWhereACharacterEndsAndItsXSetOpensAgain) {
  std::string euros;
  for (int i = 0; i < 999; ++i) {
    euros += "\xE2\x82\xAC";
  }
  euros += "ab";  // 2999 bytes; 511 ends inside the 171st character
  const std::string kept = euros.substr(0, 510);

  int64_t xset = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
  ASSERT_EQ(0, vim->VIM_XSet_CreateString(xset, "app.created", 1, euros.c_str()));
  ASSERT_EQ(0, vim->VIM_XSet_CreateString(xset, "app.set", 0, "short"));
  ASSERT_EQ(0, vim->VIM_XSet_SetString(xset, "app.set", euros.c_str()));
  ASSERT_EQ(0, vim->VIM_XSet_CreateDatetime(xset, "app.when", 0, euros.c_str()));
  const std::string xuid = commitAndClose(xset);
  ASSERT_EQ(kXuidSize, xuid.size());

  xset = opened(xuid, "readonly");
  ASSERT_NE(0, xset);
  char text[512] = {};
  for (const char* name : {"app.created", "app.set"}) {
    EXPECT_EQ(0, vim->VIM_XSet_GetString(xset, name, text)) << name;
    EXPECT_EQ(kept, std::string(text)) << name;
  }
  EXPECT_EQ(0, vim->VIM_XSet_GetDatetime(xset, "app.when", text));
  EXPECT_EQ(kept, std::string(text));
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));

  ASSERT_EQ(0, vim->VIM_XSystem_CreateString(xsystem, "app.cut", 0, euros.c_str()));
  EXPECT_EQ(0, vim->VIM_XSystem_GetString(xsystem, "app.cut", text));
  EXPECT_EQ(kept, std::string(text));
  ASSERT_EQ(0, vim->VIM_XSystem_SetString(xsystem, "app.cut", euros.c_str()));
  EXPECT_EQ(0, vim->VIM_XSystem_GetString(xsystem, "app.cut", text));
  EXPECT_EQ(kept, std::string(text));
}

// Each step opens the XSet of the XUID the step before gave, changes it
// (or not) and commits; both the XUID before and the one after open, with
// the binding value each stood for and the latest nonbinding one.
TEST_F(VimXSetRoundTripTest, OnlyABindingChangeGivesANewXUIDAndBothXUIDsOpen) {
  int64_t xset = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
  ASSERT_EQ(0, vim->VIM_XSet_CreateInt(xset, "app.kept", 1, 1));
  ASSERT_EQ(0, vim->VIM_XSet_CreateString(xset, "app.note", 0, "first"));
  std::string xuid = commitAndClose(xset);
  ASSERT_EQ(kXuidSize, xuid.size());

  const struct {
    const char* what;
    int64_t kept;  // the binding value after the step
    const char* note;
    bool newXuid;
  } steps[] = {
      {"unchanged", 1, "first", false},
      {"nonbinding note set", 1, "second", false},
      {"nonbinding note and binding value set", 2, "third", true},
  };
  int64_t keptBefore = 1;
  std::string noteBefore = "first";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    xset = opened(xuid, "unrestricted");
    ASSERT_NE(0, xset);
    if (step.note != noteBefore) {
      EXPECT_EQ(0, vim->VIM_XSet_SetString(xset, "app.note", step.note));
    }
    if (step.kept != keptBefore) {
      EXPECT_EQ(0, vim->VIM_XSet_SetInt(xset, "app.kept", step.kept));
    }
    const std::string before = xuid;
    xuid = commitAndClose(xset);
    ASSERT_EQ(kXuidSize, xuid.size());
    EXPECT_EQ(step.newXuid, xuid != before);

    const struct {
      std::string xuid;
      int64_t kept;
      bool latest;  // the nonbinding part is read only by the XUID just given
    } opens[] = {{before, keptBefore, false}, {xuid, step.kept, true}};
    for (const auto& open : opens) {
      xset = opened(open.xuid, "readonly");
      ASSERT_NE(0, xset);
      int64_t kept = 0;
      EXPECT_EQ(0, vim->VIM_XSet_GetInt(xset, "app.kept", &kept));
      EXPECT_EQ(open.kept, kept);
      if (open.latest) {
        char note[512] = {};
        EXPECT_EQ(0, vim->VIM_XSet_GetString(xset, "app.note", note));
        EXPECT_STREQ(step.note, note);
      }
      EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
    }
    keptBefore = step.kept;
    noteBefore = step.note;
  }
}

}  // namespace
