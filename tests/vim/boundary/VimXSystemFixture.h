// A test with one XSystem of the VIM the stand-in XAM library loads by
// default, made before each case and closed after it (a case that ends the
// XSystem itself sets xsystem to 0).
#ifndef VIMXSYSTEMFIXTURE_H
#define VIMXSYSTEMFIXTURE_H

#include <gtest/gtest.h>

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

#endif
