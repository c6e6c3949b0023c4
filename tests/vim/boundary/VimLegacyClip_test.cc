// A clip written by a plain core application, with the calls the example
// program store_file makes (a file stored as the blob of the tag "file"),
// opened through the stand-in XAM library on the embedded cluster: it opens
// as an XSet by its clip id, its one field is the XStream "kvlorvala.file"
// holding the file's bytes, and the XSet its first commit stores opens again
// by its new XUID with the same field.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../../../examples/ExampleHandles.h"
#include "TestFiles.h"
#include "VimXSystemFixture.h"

namespace {

const char kLegacyProfile[] = "lena";
const char kLegacySecret[] = "L3naSecret";
const char kLegacyFileField[] = "kvlorvala.file";
const size_t kLegacyXuidSize = 80;
const int64_t kLegacyReadPiece = 4099;

// store_file's storing, call for call; the clip's id.
std::string storeFileAsTheExampleDoes(const char* path, const char* cluster) {
  char clipId[kContentAddressTextSize];
  StPool pool(_KQPool_Open(cluster));
  StClip clip(_KQClip_Create(pool.get(), path));
  StTag top(_KQClip_GetTopTag(clip.get()));
  StTag tag(_KQTag_Create(top.get(), "file"));
  StStream file(_KQStream_CreateFileForInput(path, "rb", kFileBufferSize));
  _KQTag_BlobWrite(tag.get(), file.get(), kNoOptions);
  file.close();
  tag.close();
  top.close();
  _KQClip_Write(clip.get(), clipId);
  clip.close();
  pool.close();
  return clipId;
}

class VimLegacyClipTest : public VimXSystemTest {
protected:
  void SetUp() override {
    VimXSystemTest::SetUp();
    ASSERT_EQ(0, mCluster.connect(*vim, xsystem));
  }

  // The names an iterator of the XSet lists under the converted fields'
  // prefix.
  std::vector<std::string> convertedFieldsOf(int64_t xset) {
    int64_t iterator = 0;
    EXPECT_EQ(0, vim->VIM_XSet_OpenFieldIterator(xset, "kvlorvala.", &iterator));
    return listedBy(iterator);
  }

  // The field's stream, read to its end.
  std::string readField(int64_t xset, const char* name) {
    int64_t reader = 0;
    EXPECT_EQ(0, vim->VIM_XSet_OpenXStream(xset, name, "readonly", &reader));
    std::string back;
    std::vector<char> buffer(kLegacyReadPiece);
    int64_t count = 0;
    while (count != kEndOfStream) {
      const int status = vim->VIM_XStream_Read(reader, buffer.data(), kLegacyReadPiece, &count);
      EXPECT_EQ(0, status);
      if (status != 0) break;
      if (count > 0) back.append(buffer.data(), static_cast<size_t>(count));
    }
    EXPECT_EQ(0, vim->VIM_XStream_Close(reader));
    return back;
  }

  // The XSet holds the file's bytes as its one field, a binding XStream.
  void expectFileField(int64_t xset, const std::string& content) {
    EXPECT_EQ(std::vector<std::string>(1, kLegacyFileField), convertedFieldsOf(xset));
    char type[512] = {};
    EXPECT_EQ(0, vim->VIM_XSet_GetFieldType(xset, kLegacyFileField, type));
    EXPECT_STREQ("application/octet-stream", type);
    unsigned char binding = 0;
    EXPECT_EQ(0, vim->VIM_XSet_GetFieldBinding(xset, kLegacyFileField, &binding));
    EXPECT_NE(0, binding);
    int64_t length = -1;
    EXPECT_EQ(0, vim->VIM_XSet_GetFieldLength(xset, kLegacyFileField, &length));
    EXPECT_EQ(static_cast<int64_t>(content.size()), length);
    const std::string back = readField(xset, kLegacyFileField);
    EXPECT_TRUE(back == content) << "read back " << back.size() << " of " << content.size() << " bytes, not the same";
  }

  VimEmbeddedCluster mCluster{"qdn-legacy", kLegacyProfile, kLegacySecret};
};

TEST_F(VimLegacyClipTest, AFileStoredByThePlainCoreOpensAsAnXSet) {
  testsupport::TempDir work("vimlegacy");
  std::string content;
  for (int line = 1; line <= 2000; ++line) {
    content += "line " + std::to_string(line) + " of the file a plain core application stored\n";
  }
  const std::string path = work.path("original.txt");
  testsupport::writeFile(path, content);
  std::string clipId;
  try {
    // The core's form of the XSystem's connection: the credentials joined by
    // ",".
    std::string connection = mCluster.connection();
    std::replace(connection.begin(), connection.end(), '&', ',');
    clipId = storeFileAsTheExampleDoes(path.c_str(), connection.c_str());
  } catch (KQException& failure) {
    FAIL() << "the file was not stored: " << failure.getErrorCode();
  }

  // An application gives the clip id where an XUID goes.
  char given[kLegacyXuidSize] = {};
  ASSERT_LT(clipId.size(), sizeof given);
  std::memcpy(given, clipId.data(), clipId.size());
  int64_t xset = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_OpenXSet(xsystem, given, "unrestricted", &xset));
  expectFileField(xset, content);
  char xuid[kLegacyXuidSize] = {};
  ASSERT_EQ(0, vim->VIM_XSet_Commit(xset, xuid));
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));

  int64_t reopened = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_OpenXSet(xsystem, xuid, "readonly", &reopened));
  expectFileField(reopened, content);
  EXPECT_EQ(0, vim->VIM_XSet_Close(reopened));
}

}  // namespace
