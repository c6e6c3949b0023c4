// A test with one XSystem of the VIM the stand-in XAM library loads by
// default, made before each case and closed after it (a case that ends the
// XSystem itself sets xsystem to 0); and one whose XSystem is connected to
// an embedded cluster, for the tests of the export and import packages.
#ifndef VIMXSYSTEMFIXTURE_H
#define VIMXSYSTEMFIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "VimEntryCalls.h"

// An embedded cluster of the case's own, in memory, named after a scratch
// directory so that no two cases share one, with one profile: what the
// environment tells the embedded cluster while the object lives.
class VimEmbeddedCluster {
public:
  VimEmbeddedCluster(const std::string& prefix, const std::string& profile, const std::string& secret)
      : mScratch(prefix.c_str()),
        mName(mScratch.leaf()),
        mStore("QDN_CLUSTER_STORE", ":memory:"),
        mNameVariable("QDN_CLUSTER_NAME", mName.c_str()),
        mProfiles("QDN_CLUSTER_PROFILES", (profile + ":" + secret).c_str()),
        mConnection(mName + "?name=" + profile + "&secret=" + secret) {}

  // What a pool is opened with: the cluster's name and the profile.
  const std::string& connection() const { return mConnection; }
  // Connects xsystem to the cluster with the profile; the status.
  int connect(const XamVimTable& vim, int64_t xsystem) const {
    return vim.VIM_XSystem_Connect(xsystem, mConnection.c_str());
  }

private:
  testsupport::TempDir mScratch;
  std::string mName;
  testsupport::ScopedEnv mStore;
  testsupport::ScopedEnv mNameVariable;
  testsupport::ScopedEnv mProfiles;
  std::string mConnection;
};

class VimXSystemTest : public ::testing::Test {
protected:
  // What a read of an XStream answers at its end.
  static constexpr int64_t kEndOfStream = -1;

  void SetUp() override {
    vim = vimBoundaryTable();
    ASSERT_NE(nullptr, vim);
    ASSERT_EQ(0, vim->VIM_CreateXSystem(&xsystem));
  }
  void TearDown() override {
    if (vim != nullptr && xsystem != 0) {
      EXPECT_EQ(0, vim->VIM_XSystem_Close(xsystem));
    }
  }

  // The names a field iterator over prefix lists, in its order.
  std::vector<std::string> listed(const char* prefix) {
    int64_t iterator = 0;
    EXPECT_EQ(0, vim->VIM_XSystem_OpenFieldIterator(xsystem, prefix, &iterator));
    return listedBy(iterator);
  }
  // The names the open iterator lists from where it stands, in its order;
  // the iterator is closed then.
  std::vector<std::string> listedBy(int64_t iterator) {
    std::vector<std::string> names;
    unsigned char more = 0;
    while (vim->VIM_XIterator_HasNext(iterator, &more) == 0 && more != 0) {
      char name[512];
      EXPECT_EQ(0, vim->VIM_XIterator_Next(iterator, name));
      names.push_back(name);
    }
    EXPECT_EQ(0, vim->VIM_XIterator_Close(iterator));
    return names;
  }

  const XamVimTable* vim = nullptr;
  int64_t xsystem = 0;
};

// The bytes of a stream of size, distinct for each seed.
inline std::string vimPatternBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((static_cast<uint32_t>(i) * 2654435761u + seed * 40503u) >> 11);
  }
  return bytes;
}

// A test whose XSystem is connected to an embedded cluster of its own, with
// what the package tests do to an XSet: make it, write its XStreams, commit
// it and read its export package.
class VimXSetPackageTest : public VimXSystemTest {
protected:
  static constexpr size_t kXuidSize = 80;
  // Pieces of no power of two.
  static constexpr int64_t kReadPiece = 65521;
  static constexpr size_t kWritePiece = 1000003;
  // The most reads of one stream.
  static constexpr int kMaxReads = 1000000;
  static constexpr char kOctets[] = "application/octet-stream";
  static constexpr char kStringType[] = "application/vnd.snia.xam.string";
  static constexpr char kDatetimeType[] = "application/vnd.snia.xam.datetime";

  VimXSetPackageTest(const char* prefix, const char* profile, const char* secret)
      : mCluster(prefix, profile, secret) {}

  void SetUp() override {
    VimXSystemTest::SetUp();
    ASSERT_EQ(0, mCluster.connect(*vim, xsystem));
  }

  int64_t newXSet() {
    int64_t xset = 0;
    EXPECT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
    return xset;
  }
  std::string commit(int64_t xset) {
    char xuid[kXuidSize] = {};
    EXPECT_EQ(0, vim->VIM_XSet_Commit(xset, xuid));
    return std::string(xuid, sizeof xuid);
  }
  void writeStream(int64_t xset, const char* name, unsigned char binding, const std::string& bytes) {
    int64_t writer = 0;
    ASSERT_EQ(0, vim->VIM_XSet_CreateXStream(xset, name, binding, kOctets, &writer));
    writeAll(writer, bytes);
    EXPECT_EQ(0, vim->VIM_XStream_Close(writer));
  }
  void writeAll(int64_t stream, const std::string& bytes) {
    for (size_t written = 0; written < bytes.size();) {
      const int64_t want = static_cast<int64_t>(std::min(kWritePiece, bytes.size() - written));
      int64_t count = 0;
      ASSERT_EQ(0, vim->VIM_XStream_Write(stream, bytes.data() + written, want, &count));
      ASSERT_EQ(want, count);
      written += static_cast<size_t>(count);
    }
  }
  // What the open stream reads from where it stands up to its end.
  std::string readAll(int64_t stream) {
    std::string bytes;
    std::vector<char> buffer(kReadPiece);
    int64_t count = 0;
    for (int i = 0; i < kMaxReads && count != kEndOfStream; ++i) {
      EXPECT_EQ(0, vim->VIM_XStream_Read(stream, buffer.data(), kReadPiece, &count));
      if (count > 0) {
        bytes.append(buffer.data(), static_cast<size_t>(count));
      }
      if (count == 0) {
        break;
      }
    }
    EXPECT_EQ(kEndOfStream, count);
    return bytes;
  }
  // Every application field of xset ("app." names): name, type, binding,
  // length and value, an XStream's by its size and a hash of its bytes.
  std::string appFields(int64_t xset) {
    int64_t iterator = 0;
    EXPECT_EQ(0, vim->VIM_XSet_OpenFieldIterator(xset, "app.", &iterator));
    std::string all;
    for (const std::string& name : listedBy(iterator)) {
      char type[512] = {};
      unsigned char binding = 0;
      int64_t length = -1;
      EXPECT_EQ(0, vim->VIM_XSet_GetFieldType(xset, name.c_str(), type));
      EXPECT_EQ(0, vim->VIM_XSet_GetFieldBinding(xset, name.c_str(), &binding));
      EXPECT_EQ(0, vim->VIM_XSet_GetFieldLength(xset, name.c_str(), &length));
      char text[512] = {};
      std::string value;
      if (std::string(type) == kStringType) {
        EXPECT_EQ(0, vim->VIM_XSet_GetString(xset, name.c_str(), text));
        value = text;
      } else if (std::string(type) == kDatetimeType) {
        EXPECT_EQ(0, vim->VIM_XSet_GetDatetime(xset, name.c_str(), text));
        value = text;
      } else {
        int64_t reader = 0;
        EXPECT_EQ(0, vim->VIM_XSet_OpenXStream(xset, name.c_str(), "readonly", &reader));
        const std::string bytes = readAll(reader);
        EXPECT_EQ(0, vim->VIM_XStream_Close(reader));
        value = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes));
      }
      all += "[" + name + "] [" + type + "] " + (binding != 0 ? "binding " : "nonbinding ") + std::to_string(length) +
             " [" + value + "]\n";
    }
    return all;
  }
  // The export package of the committed xset, read whole; its stream closed.
  std::string exported(int64_t xset) {
    int64_t stream = 0;
    EXPECT_EQ(0, vim->VIM_XSet_OpenExportXStream(xset, &stream));
    const std::string package = readAll(stream);
    EXPECT_EQ(0, vim->VIM_XStream_Close(stream));
    return package;
  }

  VimEmbeddedCluster mCluster;
};

#endif
