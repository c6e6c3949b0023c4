// Migration of a tag's blobs onto another cloud: the walk over the blob
// elements of a tag and the cloud's MigrateTagInterface, which copies each
// blob they name from the tag's own pool onto the cloud's primary. It stands
// with the tags because it reads their elements; the cluster layer reaches
// it only through MigrateTagInterface.
#include <memory>

#include "ArrayTemplate.h"
#include "ClusterCloud.h"
#include "ClusterInterface.h"
#include "KQBlobGuid.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQClipDescriptor.h"
#include "KQClipGuid.h"
#include "KQError.h"
#include "KQException.h"
#include "KQFederatedCluster.h"
#include "KQHashMap.h"
#include "KQPipedReadWriteStream.h"
#include "KQPool.h"
#include "KQStringConversion.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "KQXMLTag.h"
#include "StCriticalSection.h"

namespace {

// A counted handle on one element of a clip's document. The count is a plain
// integer guarded by the clip's data mutex, so the handle is moved and
// released under that mutex only.
class StElementCursor {
public:
  explicit StElementCursor(KQMutex& dataMutex) : mDataMutex(dataMutex) {}
  ~StElementCursor() {
    StCriticalSection guard(&mDataMutex);
    node = nullptr;
  }
  StElementCursor(const StElementCursor&) = delete;
  StElementCursor& operator=(const StElementCursor&) = delete;

  KQXMLTagPtr node;

private:
  KQMutex& mDataMutex;
};

// Closes the stream when the scope ends; a failure of the close while another
// failure passes is dropped, that failure being the one reported.
class StCloseStream {
public:
  explicit StCloseStream(KQBasicGenericStream* stream) : mStream(stream) {}
  ~StCloseStream() {
    if (mStream != nullptr) {
      try {
        mStream->close();
      } catch (KQException&) {
        // The failure that ends the copy is reported instead.
      }
    }
  }
  // Closes now, failures passing on.
  void close() {
    KQBasicGenericStream* stream = mStream;
    mStream = nullptr;
    stream->close();
  }
  StCloseStream(const StCloseStream&) = delete;
  StCloseStream& operator=(const StCloseStream&) = delete;

private:
  KQBasicGenericStream* mStream;
};

}  // namespace

void KQTag::forEachStoredBlob(
    const std::function<void(const KQStringBuffer& id, KQLong size, KQTagContext* context)>& visit) {
  checkOpen(false);
  StElementCursor cursor(mClip->mDataMutex);
  int walked = 0;
  for (bool first = true;; first = false) {
    KQStringBuffer id;
    KQLong size = 0;
    KQTagContext* context = nullptr;
    bool stored = false;
    {
      StCriticalSection guard(&mClip->mDataMutex);
      cursor.node = first ? mNode->GetFirstChild() : cursor.node->GetNextSibling();
      if (cursor.node.isNull()) {
        return;
      }
      if (++walked > kMaxChildrenWalked) {
        KQOutOfBoundsException failure(0);
        failure.SetMessage("more than %d children under one tag", kMaxChildrenWalked);
        KQ_THROW_LOGGED(failure);
      }
      KQXMLTag* element = cursor.node.get();
      if (isaBlobTagName(element->GetName())) {
        const char* sizeText =
            element->GetAttributeValue(KQClipDescriptor::kSizeAttribute, static_cast<unsigned char>(0));
        size = sizeText == nullptr ? 0 : KQStringConversion::stringToKQLong(sizeText, 0);
        const char* idText =
            element->GetAttributeValue(KQClipDescriptor::kDigestAttribute, static_cast<unsigned char>(0));
        id.strcpy(idText == nullptr ? "" : idText);
        stored = (size != 0 || first) && element->GetAttributeValue(KQClipDescriptor::kEncodingAttribute,
                                                                    static_cast<unsigned char>(0)) == nullptr;
        context = const_cast<KQTagContext*>(element->getContext());
      }
    }
    if (stored) {
      visit(id, size, context);
    }
  }
}

void ClusterCloud::migrate(KQTag* tag) const {
  // The primary stays alive while the cloud lives, even if a coalescing
  // takes it off the list meanwhile.
  migrate(tag, getPrimaryCluster(0));
}

void ClusterCloud::migrate(KQTag* tag, const ClusterInterface* destination) const {
  if (destination == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inDestination == NULL");
  }
  if (tag == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inTag == NULL");
  }
  KQClip* clip = tag->getClip();
  if (clip == nullptr) {
    KQ_THROW_LOGGED(KQClipClosedException(0));
  }
  KQClipContext& clipContext = *clip->GetContext();
  KQClipGuid clipId = clip->GetClipID();
  ClusterCloud* source = clip->GetPool()->GetClusterCloud();
  KQStringBuffer refId;
  clip->GetRefID(refId);
  int segment = 0;
  tag->forEachStoredBlob([&](const KQStringBuffer& id, KQLong size, KQTagContext* elementContext) {
    // An element made before the node hooks has no context: the copy gets
    // one of its own.
    std::unique_ptr<KQTagContext> own;
    if (elementContext == nullptr) {
      own.reset(new KQTagContext(tag, KQStringBuffer(tag->getBlobTransactionID())));
      elementContext = own.get();
    }
    KQTagContext& tagContext = *elementContext;
    tagContext.setSegmentNumber(segment++);
    KQBlobGuid blobId(id.toStringConst());
    // The stream writes through the destination's first active member; the
    // destination itself is only asked for that member.
    ArrayTemplate<ClusterInterface> targets(0);
    targets.push_back(const_cast<ClusterInterface*>(destination));
    const KQHashMap none;
    try {
      KQPipedReadWriteStream* stream = new KQPipedReadWriteStream(
          KQPipedReadWriteStream::kCloudBufferSize, targets, blobId, refId, size, clipContext, tagContext, none, none);
      StCloseStream pipe(stream);
      source->readBlob(stream, clipId, blobId, clipContext, tagContext, 0, static_cast<long>(size),
                       static_cast<long>(size), 0);
      stream->requireCopied();
      pipe.close();
    } catch (KQException& e) {
      if (e.getErrorCode() == KQ_DUPLICATE_FILE_ERR) {
        // Already on the primary: nothing to copy.
        return;
      }
      if (e.getErrorCode() == KQFederatedCluster::kRedirectedMigrationCode) {
        // The caller follows the redirect from the clip's context.
        clipContext.clearRedirectPacket();
        clipContext.getRedirectPacket() = tagContext.getRedirectPacket();
      }
      throw;
    }
  });
}
