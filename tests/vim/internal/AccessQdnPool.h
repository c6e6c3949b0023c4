// The peer of the call layer's clip, tag and query tests: a pool on the
// embedded cluster, opened as the VIM opens it (for XAM use) and closed when
// the test ends, with guards that close the clips, tags and streams a test
// makes through the core before the pool goes.
#ifndef ACCESSQDNPOOL_H
#define ACCESSQDNPOOL_H

#include <gtest/gtest.h>

#include <memory>

#include "KQClipTagAPI.h"
#include "KQPool.h"
#include "KQStreamAPI.h"
#include "KQAPI_Access.h"

struct AccessQdnClipCloser {
  void operator()(KQClip* clip) const { _KQClip_Close(clip); }
};
using AccessQdnClip = std::unique_ptr<KQClip, AccessQdnClipCloser>;

struct AccessQdnTagCloser {
  void operator()(KQTag* tag) const { _KQTag_Close(tag); }
};
using AccessQdnTag = std::unique_ptr<KQTag, AccessQdnTagCloser>;

struct AccessQdnStreamCloser {
  void operator()(KQBasicGenericStream* stream) const { _KQStream_Close(stream); }
};
using AccessQdnStream = std::unique_ptr<KQBasicGenericStream, AccessQdnStreamCloser>;

class AccessQdnPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    mPool = KQAPI_Access::KQPool_Open("qdn");
    ASSERT_NE(nullptr, mPool);
    ASSERT_EQ(1, mPool->isXam());
  }
  void TearDown() override {
    if (mPool != nullptr) {
      KQAPI_Access::KQPool_Close(mPool);
    }
  }

  KQPool* mPool = nullptr;
};

#endif
