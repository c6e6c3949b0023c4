// The two operations of a cluster that move blob data: the write of a blob
// or clip descriptor (with its node affinity, exclusion list and, in a XAM
// pool, a write kept open across calls, resumed when its export broke, and
// its finish) and the read.
#include <algorithm>
#include <memory>

#include "AccessNode.h"
#include "ArrayTemplate.h"
#include "Cluster.h"
#include "ClusterTransaction.h"
#include "KQBlobGuid.h"
#include "KQClipContext.h"
#include "KQClipGuid.h"
#include "KQError.h"
#include "KQException.h"
#include "KQLong.h"
#include "KQObjectGuid.h"
#include "KQStringConversion.h"
#include "KQTagContext.h"
#include "TransactionFactory.h"
#include "ZADReadBlobTransaction.h"
#include "ZADWriteBlobTransaction.h"

namespace {

bool passesReadUntouched(const KQException& failure) {
  const int code = failure.getErrorCode();
  return code == KQ_BLOBIDMISMATCH_ERR || code == KQ_FILE_NOT_STORED_ERR;
}

// Where the request of a window read from `from` ends, on a cluster with
// blocks of `block` bytes: the first block alone (a cluster hands over no
// digest state at byte 0, so the blocks after it are asked for apart and
// checked), else as many whole blocks as a request holds back, at least one;
// never past end.
KQLong checkedRequestEnd(KQLong from, KQLong end, KQLong block) {
  const KQLong start = from / block * block;
  const KQLong span = start == 0 ? block : std::max<KQLong>(1, ZADReadBlobTransaction::kMaxHeldBytes / block) * block;
  return span >= end - start ? end : start + span;
}

}  // namespace

AccessNode* Cluster::selectWriteNode(KQClipContext& clipContext) {
  if (mAffinityLevel != 0) {
    const AccessNode* preferred = clipContext.getAffinityNode(mAffinityLevel);
    if (preferred != nullptr && preferred->isAvailable()) {
      return const_cast<AccessNode*>(preferred);
    }
  }
  ArrayTemplate<unsigned long> excluded(1, kDeleteElements);
  clipContext.buildAccessNodeExclusionList(excluded);
  AccessNode* node = selectAccessNode(1, &excluded);
  if (node == nullptr) {
    clipContext.clearAccessNodeExclusionList();
    node = selectOperationNode();
  }
  if (mAffinityLevel != 0) {
    clipContext.setAffinityNode(node);
  }
  return node;
}

long Cluster::writeBlob(KQBasicGenericStream* stream, KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator,
                        int size, long options, KQObjectGuid& id, long createTime, KQClipContext& clipContext,
                        KQTagContext& tagContext, const MigrateTagInterface*, const KQHashMap* map1,
                        const KQHashMap* map2, const KQHashMap* map3) {
  // A write continued from an earlier call of a XAM pool keeps its
  // transaction (and connection) in the tag context.
  ZADWriteBlobTransaction* kept = tagContext.getWriteTransaction();
  std::unique_ptr<ZADWriteBlobTransaction> owned;
  ZADWriteBlobTransaction* transaction = kept;
  AccessNode* node = nullptr;
  try {
    if (kept != nullptr && !kept->isBroken()) {
      kept->setContexts(&clipContext, &tagContext);
      kept->updateStream(stream);
      node = kept->getAccessNode();
    } else if (kept != nullptr) {
      transaction = resumeWrite(*kept, stream, clipContext, tagContext, node);
    } else {
      node = selectWriteNode(clipContext);
      StAccessNodeLoad load(this, node, 1);
      KQStringBuffer transactionId;
      newTransactionID(id.isClipID() ? "WRITE_CLIP" : "WRITE_BLOB", transactionId);
      if (clipContext.getCurrentClusterPtr() == nullptr) {
        clipContext.setCurrentClusterPtr(this);
      }
      if (tagContext.getCurrentClusterPtr() == nullptr) {
        tagContext.setCurrentClusterPtr(this);
      }
      owned.reset(TransactionFactory::GetInstance()->createWriteBlobTransaction(
          this, clipContext, tagContext, stream, refId, discriminator, size, options, id, createTime, map1, map2, map3,
          node, &transactionId));
      transaction = owned.get();
      if (mXamMode) {
        tagContext.setWriteTransaction(owned.release());
      }
    }
    try {
      transaction->run();
    } catch (KQRedirectedException& redirect) {
      handleRedirect(redirect, tagContext, kWriteRedirect);
      throw;
    }
  } catch (KQException& e) {
    markWriteNode(node, e, clipContext);
    e.addTrace("Cluster::writeBlob(stream,%s,%s,%s,%s,%s,%s,-,-,-,-)", KQStringConversion::toString(refId),
               KQStringConversion::toString(discriminator), KQStringConversion::toString(size),
               KQStringConversion::toString(static_cast<KQLong>(options)), KQStringConversion::toString(id.toString()),
               KQStringConversion::toString(static_cast<KQLong>(createTime)));
    if (mXamMode) {
      keepWriteToResume(tagContext, e);
    }
    throw;
  }
  id = transaction->getObjectID();
  if (!id.isClipID()) {
    clipContext.updateCollocationRequirement(this);
  }
  clipContext.setOrigClusterPtr(this);
  tagContext.setOrigClusterPtr(this);
  return transaction->getBytesWritten();
}

void Cluster::finishWrite(KQTagContext& tagContext, KQObjectGuid& id) {
  ZADWriteBlobTransaction* open = tagContext.getWriteTransaction();
  if (open == nullptr) {
    return;
  }
  KQClipContext& clipContext = *open->getClipContext();
  AccessNode* node = nullptr;
  try {
    if (open->isBroken()) {
      open = resumeWrite(*open, nullptr, clipContext, tagContext, node);
    } else {
      node = open->getAccessNode();
    }
    open->finalizeTransaction(nullptr, &tagContext);
  } catch (KQException& e) {
    markWriteNode(node, e, clipContext);
    e.addTrace("Cluster::finishWrite");
    keepWriteToResume(tagContext, e);
    throw;
  }
  id = open->getObjectID();
  tagContext.setWriteTransaction(nullptr);
}

ZADWriteBlobTransaction* Cluster::resumeWrite(ZADWriteBlobTransaction& broken, KQBasicGenericStream* stream,
                                              KQClipContext& clipContext, KQTagContext& tagContext, AccessNode*& node) {
  node = selectWriteNode(clipContext);
  StAccessNodeLoad load(this, node, 1);
  KQStringBuffer transactionId;
  newTransactionID("WRITE_BLOB", transactionId);
  ZADWriteBlobTransaction* resumed = broken.resume(this, node, &transactionId, clipContext, tagContext, stream);
  // The broken write goes, and with it its connection.
  tagContext.setWriteTransaction(resumed);
  return resumed;
}

void Cluster::markWriteNode(AccessNode* node, const KQException& failure, KQClipContext& clipContext) {
  if (node == nullptr) {
    return;
  }
  if (dynamic_cast<const KQNetworkException*>(&failure) != nullptr) {
    setAccessNodeDown(node, 1, 1);
  } else if (failure.getErrorCode() != KQ_DUPLICATE_FILE_ERR) {
    clipContext.setAffinityNode(nullptr);
    clipContext.addExcludedNode(node);
    setAccessNodeDown(node, 0, 1);
  }
}

void Cluster::keepWriteToResume(KQTagContext& tagContext, const KQException& failure) {
  ZADWriteBlobTransaction* open = tagContext.getWriteTransaction();
  if (open == nullptr) {
    return;
  }
  const long resend = open->bytesToResend();
  if (resend > 0 && open->canResume()) {
    return;
  }
  tagContext.setWriteTransaction(nullptr);
  if (resend == 0) {
    // Nothing of earlier calls went with it: a retry begins a new export
    // from the start of its data.
    return;
  }
  // Said at once, and not retried: no attempt can bring the bytes back.
  KQGenericException lost(failure.getErrorCode());
  lost = failure;
  std::unique_ptr<KQStringBuffer> cause(failure.GetMessage());
  lost.SetMessage(
      "An open blob write broke, and the %s bytes it had sent for earlier calls "
      "are no longer held: they are lost (%s)",
      KQStringConversion::toString(static_cast<KQLong>(resend)), cause ? cause->toStringConst() : "no message");
  KQ_THROW_LOGGED(lost);
}

void Cluster::readBlob(KQBasicGenericStream* stream, KQClipGuid& clipId, KQBlobGuid& blobId, long offset,
                       long length, long blobSize, long options, KQClipContext& clipContext,
                       KQTagContext& tagContext) {
  const bool window = (options & ZADReadBlobTransaction::kNoDigestFromStartOption) != 0 &&
                      !ZADReadBlobTransaction::coversWholeBlob(offset, length, blobSize);
  const KQLong block = window ? learnBlockSize() : 0;
  // Requests of whole blocks need the window's end within a blob of known size.
  if (block <= 0 || offset < 0 || blobSize <= offset || length == 0) {
    readRequest(stream, clipId, blobId, offset, length, blobSize, options, clipContext, tagContext);
    return;
  }
  const KQLong end = length < 0 || length > blobSize - offset ? blobSize : offset + length;
  for (KQLong from = offset; from < end;) {
    const KQLong to = checkedRequestEnd(from, end, block);
    readRequest(stream, clipId, blobId, static_cast<long>(from), static_cast<long>(to - from), blobSize, options,
                clipContext, tagContext);
    from = to;
  }
}

void Cluster::readRequest(KQBasicGenericStream* stream, KQClipGuid& clipId, KQBlobGuid& blobId, long offset,
                          long length, long blobSize, long options, KQClipContext& clipContext,
                          KQTagContext& tagContext) {
  const OperationShape shape = {
      blobId.isEmpty() ? "READ_CLIP" : "READ_BLOB", &clipContext, &tagContext, false, true, passesReadUntouched};
  runOperation(
      shape,
      [&](AccessNode* node, KQStringBuffer& id, KQTransactionContext&) {
        std::unique_ptr<ZADReadBlobTransaction> transaction(
            TransactionFactory::GetInstance()->createReadBlobTransaction(this, clipContext, tagContext, node, &id));
        transaction->init(stream, clipId, blobId, offset, length, blobSize, options);
        try {
          transaction->run();
        } catch (KQRedirectedException& redirect) {
          handleRedirect(redirect, tagContext, kReadRedirect);
          throw;
        }
      },
      [](KQException& e) { e.addTrace("Cluster.readBlob"); });
}
