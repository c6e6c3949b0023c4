// Pools and clips on the test cluster for the clip tests: a pool that closes
// what a test leaves open, clips that close themselves, and the code of a
// failure, and a write through a pool's cloud.
#ifndef CORE_TESTS_CLIPTESTSUPPORT_H
#define CORE_TESTS_CLIPTESTSUPPORT_H

#include <functional>
#include <memory>
#include <string>

#include "BlobStreamSupport.h"
#include "ClusterCloud.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "TransactionFactory.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/TestCluster.h"

namespace cliptest {

struct PoolCloser {
  void operator()(KQPool* pool) const { pool->Close(0); }
};
typedef std::unique_ptr<KQPool, PoolCloser> OpenPool;

struct TagCloser {
  void operator()(KQTag* tag) const { tag->Close(1, 1); }
};
typedef std::unique_ptr<KQTag, TagCloser> OpenTag;

struct ClipCloser {
  void operator()(KQClip* clip) const { clip->Close(0); }
};
typedef std::unique_ptr<KQClip, ClipCloser> OpenClip;

// xam 1: a pool for XAM use.
inline OpenPool openPool(const std::string& connection, unsigned char xam = 0) {
  KQStringBuffer text(connection.c_str());
  return OpenPool(KQPool::Open(&text, xam));
}

// 0 when the operation succeeds.
inline int codeOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const KQException& e) {
    return e.getErrorCode();
  }
  return 0;
}

// The tag's name.
inline std::string nameOf(KQTag* tag) {
  KQStringBuffer name;
  tag->GetTagName(name);
  return name.toStringConst();
}

// The item's value, "<none>" when it is missing.
inline std::string item(KQClip& clip, const char* name, const char* section = "meta") {
  const char* value = clip.GetMetaAttribute(name, 0, section);
  return value == nullptr ? "<none>" : value;
}

// The clip id of the bytes, as a write would name them.
inline KQClipGuid clipIdOf(const std::string& bytes) {
  blobstreams::StSourceStream source(bytes);
  KQClipGuid id;
  source.get()->calcID(id, static_cast<KQLong>(bytes.size()));
  return id;
}

// Stores the bytes as a clip descriptor on the test cluster, indexed as a
// write of the client would have it; their clip id.
inline KQClipGuid storeDescriptor(testcluster::TestCluster& cluster, const std::string& bytes) {
  KQClipGuid id = clipIdOf(bytes);
  testcluster::storeClip(cluster.engine(), std::string(id.toString(), KQObjectGuid::kCALength), bytes);
  return id;
}

// Writes the bytes through the pool's cloud for a new clip, under id (a
// blob: computed while sending; a descriptor: named by the client), and
// fills id.
inline void writeThroughCloud(KQPool* pool, const std::string& bytes, KQObjectGuid& id, int size, long options) {
  OpenClip writer(KQClip::Create(pool, nullptr));
  blobstreams::StSourceStream source(bytes);
  KQStringBuffer refId("R");
  KQStringBuffer none;
  KQStringBuffer transactionId;
  TransactionFactory::createTransactionID("TEST", TransactionFactory::takeTransactionNumber(), transactionId);
  KQTagContext tagContext(nullptr, transactionId);
  writer->GetContext()->setGDFModified(1);  // new bytes, not a rewrite of held ones
  pool->GetClusterCloud()->writeBlob(source.get(), &refId, &none, size, options, id, 0, *writer->GetContext(),
                                     tagContext, nullptr, nullptr, nullptr);
}

}  // namespace cliptest

#endif
