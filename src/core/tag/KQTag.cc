/*
 * Wraps one element of a clip's XML tree as a handle that callers create, navigate, copy, delete,
 * close, and read or write attributes on. Each handle holds a counted reference to its node and
 * raises its clip's use count while open. Most operations first run checkOpen, refuse reserved
 * element names unless mBusy is set, and take the clip's data mutex around tree access. Changes
 * mark the clip modified and adjust its size estimate by the markup added or removed. Close and
 * Delete end in internalClose, which releases the clip and deletes the handle, while the creation
 * hooks give every element built through KQXMLTag a fresh KQTagContext.
 */
#include "KQTag.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "KQBasicGenericStream.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQClipDescriptor.h"
#include "KQEmptyReadBound.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQStreamInfo.h"
#include "KQStringConversion.h"
#include "KQTagContext.h"
#include "KQTagSteps.h"
#include "KQXMLCodec.h"
#include "KQXMLTag.h"
#include "KQXMLTagWithContext.h"
#include "StCriticalSection.h"
#include "kq_os.h"

namespace {

// Size-estimate overheads: an attribute's or copied element's markup, and a
// new element's markup.
constexpr long kAttributeOverhead = 4;
// Added to a name and half its length for each element Create makes.
constexpr long kElementOverhead = 5;
// Room for the text of a double.
constexpr int kDoubleTextSize = 35;
// Digits after the point in fixed notation; trailing zeros are trimmed afterwards.
constexpr int kFixedPrecision = 20;
// Digits after the point in exponent notation.
constexpr int kExponentPrecision = 19;
// Zero and values from kFixedLow up to but not including kFixedHigh are written in fixed notation;
// negative values never fall in this range.
constexpr double kFixedLow = 0.001;
constexpr double kFixedHigh = 10000000.0;

using kqtag::raise;
using kqtag::StBusy;

// A null buffer gives null text, which the callers' own null checks then refuse.
const char* textOf(const KQBasicStringBuffer* name) { return name == nullptr ? nullptr : name->toStringConst(); }

bool startsWith(const char* text, const char* prefix) {
  // A null text never matches.
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Names are checked as UTF-8; a XAM pool accepts any text, others only XML
// names.
bool validName(KQClip* clip, const char* name) {
  const int length = static_cast<int>(std::strlen(name));
  if (clip->GetPool()->isXam()) {
    return KQValidUTF8(name, length) != 0;
  }
  return KQValidUTF8ForName(name, length) != 0;
}

// Holds the data mutexes of two clips, always the lower address first, so
// that copies in opposite directions cannot wait for each other.
class StTwoClipLocks {
public:
  // When both clips share one mutex, mSecond is null and the mutex is locked only once.
  StTwoClipLocks(KQMutex* a, KQMutex* b) : mFirst(a < b ? a : b), mSecond(a == b ? nullptr : (a < b ? b : a)) {
    mFirst->lock();
    if (mSecond != nullptr) {
      try {
        // If the second lock throws, the first is released here, because the destructor does not
        // run for an object whose constructor failed.
        mSecond->lock();
      } catch (...) {
        mFirst->unlock();
        throw;
      }
    }
  }
  ~StTwoClipLocks() {
    if (mSecond != nullptr) {
      mSecond->unlock();
    }
    mFirst->unlock();
  }
  StTwoClipLocks(const StTwoClipLocks&) = delete;
  StTwoClipLocks& operator=(const StTwoClipLocks&) = delete;

private:
  KQMutex* mFirst;
  KQMutex* mSecond;
};

}  // namespace

// ---- Making tag objects --------------------------------------------------------------------

KQTag::KQTag(KQXMLTagPtr& node, KQClip* clip, const char* transactionID, long major)
    : mBusy(0),
      mNode(node),
      mClip(clip),
      mSeqIDMajor(major),
      mSeqIDMinor(0),
      mSeqIDs(1, kDeleteElements),
      mTransactionID(transactionID == nullptr ? "" : transactionID),
      mWriteLocked(0),
      mCopiesMade(nullptr) {
  // A handle made without a clip leaves every use count alone; internalClose releases only a clip
  // that is set.
  if (mClip != nullptr) {
    mClip->incrementUseCount();
  }
}

// Builds a detached copy of the source element: a new node with the same name and sequence IDs,
// the source context copied into the node's own context, the same clip with its use count and size
// estimate raised, and every attribute copied. Children are not copied here; internalCopy walks
// them.
KQTag::KQTag(const KQTag& source)
    : mBusy(source.mBusy),
      mNode(),
      mClip(nullptr),
      mSeqIDMajor(source.mSeqIDMajor),
      mSeqIDMinor(source.mSeqIDMinor),
      mSeqIDs(1, kDeleteElements),
      mTransactionID(source.mTransactionID),
      mWriteLocked(0),
      mCopiesMade(nullptr) {
  KQTag& from = const_cast<KQTag&>(source);
  // StBusy is applied to the source's mBusy, which changes a member of a const argument, hence the
  // cast above.
  StBusy busy(from.mBusy);
  const char* name = from.mNode->GetName();
  mNode = KQXMLTag::createKQXMLTag(from.mNode, name, mSeqIDMajor, mSeqIDMinor);
  mNode.makeUnique();
  KQTagContext* context = GetContext();
  const KQTagContext* sourceContext = from.GetContext();
  if (context != nullptr && sourceContext != nullptr) {
    context->copy(*sourceContext);
    // The copied context is pointed at the new node rather than the source node.
    context->setContainingXMLTag(mNode.get());
  }
  mClip = from.mClip;
  mClip->incrementUseCount();
  // The name's length plus kAttributeOverhead, e.g. a 6-character name adds 10.
  mClip->IncSizeEstimate(static_cast<long>(std::strlen(name)) + kAttributeOverhead);
  copyAttributesFrom(*from.mNode);
}

KQTag::~KQTag() = default;

void KQTag::copyAttributesFrom(KQXMLTag& source) {
  const int count = source.GetAttributeCount();
  for (int i = 0; i < count; ++i) {
    const char* name = source.GetAttributeName(i);
    const char* value = source.GetAttributeValue(i);
    mNode->SetAttributeValue(name, value);
    // Each attribute adds its name length, kAttributeOverhead and its value length, e.g. id="42"
    // adds 2 + 4 + 2 = 8.
    mClip->IncSizeEstimate(static_cast<long>(std::strlen(name) + kAttributeOverhead + std::strlen(value)));
  }
}

// The new handle shares mClip and the transaction ID; its constructor raises the clip's use count.
KQTag* KQTag::makeTag(KQXMLTag* node, long major) const {
  KQXMLTagPtr handle(node);
  return new KQTag(handle, mClip, mTransactionID.toStringConst(), major);
}

// The node is checked before the clip; treeOnly adds the rule that the clip is opened as a tree.
void KQTag::checkOpen(bool treeOnly) const {
  if (mNode.isNull()) {
    raise<KQTagClosedException>();
  }
  if (mClip == nullptr) {
    raise<KQClipClosedException>();
  }
  if (treeOnly && !mClip->IsATree()) {
    raise<KQNotSupportedException>();
  }
}

template <class E>
const char* KQTag::refuseReserved() const {
  const char* name = mNode->GetName();
  if (name == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "unable to read element name");
  }
  if (!mBusy && isaReservedTagName(name)) {
    raise<E>();
  }
  return name;
}

// The blob code in the other files of the tag refuses with these too.
template const char* KQTag::refuseReserved<KQTagReadOnlyException>() const;
template const char* KQTag::refuseReserved<KQNotSupportedException>() const;

// ---- Create ------------------------------------------------------------------------------------

KQTag* KQTag::Create(KQTag* parent, const char* name, KQTagContext* context, long major, long minor, long* offset,
                     long size) {
  try {
    if (parent == nullptr || name == nullptr) {
      raise<KQParameterException>();
    }
    // Only after the null check, so an empty name is an invalid name rather than a parameter
    // error.
    if (name[0] == '\0') {
      raise<KQInvalidNameException>();
    }
    parent->checkOpen(true);
    KQClip* clip = parent->mClip;
    StCriticalSection guard(&clip->mDataMutex);
    // Reserved names are allowed only to a busy parent.
    if (!parent->mBusy && isaReservedTagName(name)) {
      raise<KQInvalidNameException>();
    }
    if (!validName(clip, name)) {
      raise<KQInvalidNameException>();
    }
    // Checked before anything is created, so a clip over its size limit fails without a new node.
    clip->CheckGDFSizeEstimate();
    // A null context gets a fresh one, and one already tied to an element is copied instead of
    // shared; otherwise the caller's context becomes the node's own.
    KQTagContext* own = context;
    if (own == nullptr) {
      own = new KQTagContext(nullptr, KQStringBuffer(""));
    } else if (own->getXMLTag() != nullptr) {
      own = new KQTagContext(nullptr, KQStringBuffer(""));
      own->copy(*context);
    }
    KQXMLTagPtr child;
    try {
      child = new KQXMLTagWithContext(parent->mNode, name, own, major, minor);
    } catch (...) {
      // Only a context made here is deleted; the caller's stays with the caller.
      if (own != context) {
        delete own;
      }
      throw;
    }
    own->setContainingXMLTag(child.get());
    const long long at = parent->mNode->addChild(child, size);
    // The value addChild returns is passed back only when the caller gives somewhere to store it.
    if (offset != nullptr) {
      *offset = static_cast<long>(at);
    }
    clip->mModified = 1;
    const long length = static_cast<long>(std::strlen(name));
    // The name's length, half of it, and kElementOverhead, e.g. a 10-character name adds 10 + 5 +
    // 5 = 20.
    clip->IncSizeEstimate(length + length / 2 + kElementOverhead);
    return new KQTag(child, clip, parent->mTransactionID.toStringConst(), -1);
  } catch (KQException& e) {
    e.addTrace("KQTag.Create(parent,%s)", name == nullptr ? "NULL" : name);
    throw;
  }
}

KQTag* KQTag::Create(KQTag* parent, const KQBasicStringBuffer* name, KQTagContext* context, long major, long minor,
                     long* offset, long size) {
  // A null buffer is refused here, because Create's own null check only sees the text it is given.
  if (name == nullptr) {
    KQParameterException failure(0);
    failure.addTrace("KQTag.Create (parent, NULL)");
    KQ_THROW_LOGGED(failure);
  }
  return Create(parent, name->toStringConst(), context, major, minor, offset, size);
}

// ---- Navigation ---------------------------------------------------------------------------------

KQTag* KQTag::GetParent() {
  try {
    checkOpen(false);
  } catch (KQException& e) {
    e.addTrace("KQTag.GetParent");
    throw;
  }
  StCriticalSection guard(&mClip->mDataMutex);
  KQXMLTag* parent = mNode->GetParent();
  // The root element counts as no parent, and so does a reserved parent in a clip not opened as a
  // tree; both give null.
  if (parent == nullptr || kq_strcasecmp(parent->GetName(), KQClipDescriptor::kRootName) == 0) {
    return nullptr;
  }
  if (!mClip->IsATree() && isaReservedTagName(parent->GetName())) {
    return nullptr;
  }
  return makeTag(parent, -1);
}

KQTag* KQTag::GetFirstChild() {
  try {
    checkOpen(true);
    StCriticalSection guard(&mClip->mDataMutex);
    return GetFirstChildWithoutClipLock();
  } catch (KQException& e) {
    e.addTrace("KQTag.GetFirstChild");
    throw;
  }
}

// Runs under the data mutex taken by its callers, such as GetFirstChild; reserved children are
// skipped unless the handle is busy.
KQTag* KQTag::GetFirstChildWithoutClipLock() {
  KQXMLTag* child = mNode->GetFirstChild();
  if (!mBusy) {
    while (child != nullptr && isaReservedTagName(child->GetName())) {
      child = child->GetNextSibling();
    }
  }
  return child == nullptr ? nullptr : makeTag(child, static_cast<long>(child->getSeqIDMajor()));
}

bool KQTag::hasChildNode() const {
  try {
    checkOpen(false);
    StCriticalSection guard(&mClip->mDataMutex);
    // Counts any child, reserved ones included, and takes only a closed handle as an error.
    return !mNode->GetChild().isNull();
  } catch (KQException& e) {
    e.addTrace("KQTag.hasChildNode");
    throw;
  }
}

KQTag* KQTag::GetSibling() {
  try {
    checkOpen(true);
    StCriticalSection guard(&mClip->mDataMutex);
    return GetSiblingWithoutClipLock();
  } catch (KQException& e) {
    e.addTrace("KQTag.GetSibling");
    throw;
  }
}

KQTag* KQTag::GetSiblingWithoutClipLock() {
  // A busy handle reports no sibling; otherwise reserved siblings are skipped.
  if (mBusy) {
    return nullptr;
  }
  KQXMLTag* sibling = mNode->GetNextSibling();
  while (sibling != nullptr && isaReservedTagName(sibling->GetName())) {
    sibling = sibling->GetNextSibling();
  }
  return sibling == nullptr ? nullptr : makeTag(sibling, static_cast<long>(sibling->getSeqIDMajor()));
}

KQTag* KQTag::GetPrevSibling() {
  try {
    checkOpen(true);
    StCriticalSection guard(&mClip->mDataMutex);
    KQXMLTag* parent = mNode->GetParent();
    if (parent == nullptr) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "parent != NULL");
    }
    KQXMLTag* found = nullptr;
    // Walks from the parent's first child up to this node, keeping the last non-reserved one seen;
    // null when none comes before it.
    for (KQXMLTag* child = parent->GetFirstChild(); child != nullptr && child != mNode.get();
         child = child->GetNextSibling()) {
      if (!isaReservedTagName(child->GetName())) {
        found = child;
      }
    }
    return found == nullptr ? nullptr : makeTag(found, -1);
  } catch (KQException& e) {
    e.addTrace("KQTag.GetPrevSibling");
    throw;
  }
}

// ---- Copy -----------------------------------------------------------------------------------------

KQTag* KQTag::Copy(KQTag* newParent, int options) {
  try {
    // Both handles must be open, the target clip a tree and options within kCopyOptionMask before
    // any cluster is contacted.
    if (newParent == nullptr || mNode.isNull() || newParent->mNode.isNull()) {
      raise<KQTagClosedException>();
    }
    if (mClip == nullptr || newParent->mClip == nullptr) {
      raise<KQClipClosedException>();
    }
    if (!newParent->mClip->IsATree()) {
      raise<KQNotSupportedException>("Copy() not allowed for tag (inNewParent) opened flat.");
    }
    if (options < 0 || options > kCopyOptionMask) {
      raise<KQParameterException>();
    }
    // Loads the cluster info of both clips' pools if it is not yet initialized.
    for (KQClip* clip : {mClip, newParent->mClip}) {
      ClusterInformation info;
      clip->GetPool()->GetClusterCloud()->getClusterInfo(-1, info, StorageInterface::kUpdateIfNotInitialized, 0, 0,
                                                         nullptr, 0);
    }
    const char* name = mNode->GetName();
    if (name == nullptr) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "unable to read element name");
    }
    // A top element can be copied only with its children, unless the handle is busy.
    if (!mBusy && isTopTag() && (options & kCopyChildren) == 0) {
      raise<KQNotSupportedException>("Can't copy toptag without children");
    }
    KQClip* target = newParent->mClip;
    // Both data mutexes are held for the whole copy, in address order.
    StTwoClipLocks locks(&target->mDataMutex, &mClip->mDataMutex);
    KQTagContext* context = GetContext();
    const ClusterInterface* origin = context == nullptr ? nullptr : context->getOrigClusterPtr();
    // A context with no origin cluster takes the source clip's, while origin keeps the value read
    // before it.
    if (context != nullptr && origin == nullptr) {
      context->setOrigClusterPtr(mClip->GetContext()->getOrigClusterPtr());
    }
    int count = 0;
    KQTag* result = internalCopy(newParent, options, count, origin);
    KQClipContext* targetContext = target->GetContext();
    // The data mutexes are held here: the walk below uses the unlocked
    // navigation and closes without the clip lock.
    targetContext->addPreAssociatedBlobs(result != nullptr ? result : newParent, kCopyPreAssociatedLimit, 1);
    // Any difference in origin cluster, a null against a set one included, makes the target clip
    // ask for collocation.
    if (origin != targetContext->getOrigClusterPtr()) {
      targetContext->setCollocationRequiredBecauseOfTagCopy();
    }
    return result;
  } catch (KQException& e) {
    e.addTrace("KQTag.Copy");
    throw;
  }
}

// Copies this element under newParent, except a top element, whose children go straight under
// newParent. Blob and non-blob children are then copied recursively as the options ask. Returns
// the new handle, or null for a top element; the temporary handles made for the children are
// closed along the way.
KQTag* KQTag::internalCopy(KQTag* newParent, int options, int& count, const ClusterInterface* origin) {
  count = 0;
  if (mNode->GetName() == nullptr) {
    raise<KQInvalidNameException>();
  }
  // The copies made by this Copy, shared down the recursion: a tag copied
  // into its own subtree must not copy them again, while copies made by
  // earlier operations are ordinary children.
  std::vector<const KQXMLTag*> ownCopies;
  // Only the outermost call installs its vector; nested calls inherit it through the temporary
  // handles, and StForget clears it when the call that set it returns, on throws too.
  if (mCopiesMade == nullptr) {
    mCopiesMade = &ownCopies;
  }
  struct StForget {
    KQTag* tag;
    std::vector<const KQXMLTag*>* own;
    ~StForget() {
      if (tag->mCopiesMade == own) {
        tag->mCopiesMade = nullptr;
      }
    }
  } forget{this, &ownCopies};

  KQTag* result = nullptr;
  KQTag* target = newParent;
  if (!isTopTag()) {
    StBusy busy(newParent->mBusy);
    result = new KQTag(*this);
    KQTagContext* context = result->GetContext();
    // A null origin leaves the copy's context as the copy constructor made it.
    if (context != nullptr && origin != nullptr) {
      context->setOrigClusterPtr(origin);
    }
    if (context != nullptr && (options & kCopyBlobs) == 0) {
      // Without the blob data the copy has no part of this tag's writes: a
      // close of it would link what it never held.
      context->forgetWrites();
    }
    result->mNode->markAsCopiedTag();
    // Attached with size 0, unlike Create, which passes the caller's size.
    newParent->mNode->addChild(result->mNode, 0);
    mCopiesMade->push_back(result->mNode.get());
    // The copy constructor took a use of the source clip; it is moved to the target clip, where
    // the copy now lives.
    mClip->decrementUseCount();
    newParent->mClip->incrementUseCount();
    result->mClip = newParent->mClip;
    newParent->mClip->mModified = 1;
    target = result;
  }
  // With no copy option only the element itself is copied.
  if ((options & kCopyOptionMask) == 0) {
    return result;
  }
  KQXMLTag* child = mNode->GetFirstChild();
  while (child != nullptr) {
    // The next sibling is read first, because copying into this element's own subtree adds
    // children while the list is walked.
    KQXMLTag* next = child->GetNextSibling();
    // Children made by this same Copy are skipped, so copying an element into itself does not
    // recurse without end.
    const bool madeNow = std::find(mCopiesMade->begin(), mCopiesMade->end(), child) != mCopiesMade->end();
    const bool blob = isaBlobTagName(child->GetName());
    const bool wanted = blob ? (options & kCopyBlobs) != 0 : (options & kCopyChildren) != 0;
    if (!madeNow && wanted) {
      KQTag* temporary = makeTag(child, -1);
      temporary->mCopiesMade = mCopiesMade;
      int childCount = 0;
      KQTag* copy = nullptr;
      try {
        copy = temporary->internalCopy(target, options, childCount, origin);
      } catch (...) {
        // The temporary handle is closed on failure too; internalClose deletes it.
        temporary->internalClose(1);
        throw;
      }
      if (copy != nullptr) {
        // Child copies are closed at once; only the top result goes back to the caller.
        copy->internalClose(1);
      }
      temporary->internalClose(1);
      // count grows once for each child copied at this level, not for grandchildren.
      ++count;
    }
    child = next;
  }
  return result;
}

// ---- Delete and close ----------------------------------------------------------------------------

void KQTag::Delete() {
  try {
    checkOpen(true);
    refuseReserved<KQTagReadOnlyException>();
    {
      StCriticalSection guard(&mClip->mDataMutex);
      // The estimate shrinks before the node is detached, and the handle drops its reference;
      // internalClose, after the lock is released, deletes the handle.
      mClip->ShrinkSizeEstimate(mNode.get());
      mNode->SetParent(KQXMLTagPtr());
      mNode = nullptr;
      mClip->mModified = 1;
    }
  } catch (KQException& e) {
    e.addTrace("KQTag.Delete");
    throw;
  }
  internalClose(1);
}

void KQTag::Close(unsigned char raise, unsigned char lockClip) {
  // Set while this handle holds the element's write lock from lockWrite.
  if (mWriteLocked) {
    if (!mNode.isNull()) {
      // Only the lock's owner can release it. Refused before anything
      // changes: a close that linked the held parts or marked the element
      // closed and then failed would leave the owner's further writes out of
      // the clip write.
      mNode->GetLock()->assertLocked();
    }
    // A closed handle has no node, so no context is read and no ownership is asserted.
    KQTagContext* context = mNode.isNull() ? nullptr : GetContext();
    const bool xam = mClip != nullptr && mClip->GetPool()->isXam();
    if (xam && context == nullptr) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "The tag does not have a context assigned");
    }
    if (xam) {
      // Held parts and an open write are linked while the lock still keeps
      // other writers off the element; a failure leaves this handle open.
      commitTagIfNeeded(this);
    }
    if (mWriteLocked) {
      // Marked while the lock still keeps off the next writer, which marks
      // the element open again.
      if (context != nullptr) {
        context->markTagAsClosed();
      }
      unlockWrite();
    }
  }
  // lockClip decides whether the node reference is dropped under the clip's data mutex.
  if (lockClip && mClip != nullptr) {
    StCriticalSection guard(&mClip->mDataMutex);
    mNode = nullptr;
  } else {
    mNode = nullptr;
  }
  internalClose(raise);
}

// The raise flag is unused; the clip's use is released once and the handle deleted, so callers
// must not touch it afterwards.
void KQTag::internalClose(unsigned char) {
  if (mClip != nullptr) {
    mClip->decrementUseCount();
    mClip = nullptr;
  }
  delete this;
}

// ---- Write lock and context ------------------------------------------------------------------------

void KQTag::lockWrite() {
  // The flag is set even for a closed handle, so Close still runs its unlock path, which skips the
  // node lock as well.
  if (!mNode.isNull()) {
    mNode->GetLock()->lock();
  }
  mWriteLocked = 1;
  KQTagContext* context = mNode.isNull() ? nullptr : GetContext();
  if (context != nullptr) {
    // Marks the element open only after the lock is held, matching Close, which marks it closed
    // before unlocking.
    context->markTagAsOpen();
  }
}

void KQTag::unlockWrite() {
  if (!mNode.isNull()) {
    mNode->GetLock()->unlock();
  }
  mWriteLocked = 0;
}

// A closed handle throws through KQXMLTagPtr rather than returning null; an open one returns the
// node's context, which may itself be null.
KQTagContext* KQTag::GetContext() const {
  if (mNode.isNull()) {
    KQXMLTagPtr::throwError();
  }
  return const_cast<KQTagContext*>(mNode->getContext());
}

bool KQTag::isTagClosed(KQTag* tag) {
  // A null tag, or one without a context, counts as not closed.
  if (tag == nullptr) {
    return false;
  }
  const KQTagContext* context = tag->GetContext();
  return context != nullptr && context->isTagClosed();
}

// ---- Names and small accessors -------------------------------------------------------------------------

bool KQTag::isaReservedTagName(const char* name) { return KQClipDescriptor::isReservedName(name); }

bool KQTag::isaLinkedBlobTagName(const char* name) {
  return name != nullptr && std::strcmp(name, KQClipDescriptor::kBlobElement) == 0;
}

bool KQTag::isaEmbeddedBlobTagName(const char* name) {
  return name != nullptr && std::strcmp(name, KQClipDescriptor::kDataElement) == 0;
}

bool KQTag::isaBlobTagName(const char* name) { return KQClipDescriptor::isBlobElement(name); }

bool KQTag::isTopTag() const {
  // Top elements are those whose name begins with kContentsSection; a closed handle is never one.
  return !mNode.isNull() && startsWith(mNode->GetName(), KQClipDescriptor::kContentsSection);
}

bool KQTag::isCopiedTag() const { return mNode->isCopiedTag() != 0; }

void KQTag::markAsCopiedTag() { mNode->markAsCopiedTag(); }

// Collects the digest of each blob child in order, with an empty string for a blob that lacks one.
// Returns null when there are no blob children, so the caller owns the array and must check for
// null.
ArrayTemplate<char>* KQTag::getCAs() const {
  ArrayTemplate<char>* ids = nullptr;
  for (KQXMLTag* child = mNode->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    if (!isaBlobTagName(child->GetName())) {
      continue;
    }
    if (ids == nullptr) {
      ids = new ArrayTemplate<char>(1, kFreeElements);
    }
    const char* id = child->GetAttributeValue(KQClipDescriptor::kDigestAttribute, static_cast<unsigned char>(0));
    ids->push_back(kq_strdup(id == nullptr ? "" : id));
  }
  return ids;
}

// Counts blob children of both kinds; reserved names are not skipped here.
int KQTag::getNumVclipBlobTags() const {
  int count = 0;
  for (KQXMLTag* child = mNode->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    if (isaBlobTagName(child->GetName())) {
      ++count;
    }
  }
  return count;
}

// ---- Node-creation hooks -------------------------------------------------------------------------------

namespace {

KQTagContext* freshContext() { return new KQTagContext(nullptr, KQStringBuffer("")); }

// Makes the node with a fresh context; the context goes when the node
// cannot be made.
template <class Make>
KQXMLTag* withContext(Make make) {
  KQTagContext* context = freshContext();
  try {
    return make(context);
  } catch (...) {
    delete context;
    throw;
  }
}

// Set once the hooks are installed, under sHookMutex, so the four registrations happen only once.
bool sKQXMLTagFuncPtrsSet = false;
KQMutex sHookMutex;

}  // namespace

KQXMLTag* KQTag::createKQXMLTag_CLL(const char* name, long long major, long long minor) {
  // Sequence IDs are narrowed from long long to long for the node.
  return withContext([&](KQTagContext* context) {
    return new KQXMLTagWithContext(name, context, static_cast<long>(major), static_cast<long>(minor));
  });
}

KQXMLTag* KQTag::createKQXMLTag_SILL(const unsigned short* name, unsigned int length, long long major,
                                     long long minor) {
  return withContext([&](KQTagContext* context) {
    return new KQXMLTagWithContext(name, length, context, static_cast<long>(major), static_cast<long>(minor));
  });
}

KQXMLTag* KQTag::createKQXMLTag_TCLL(KQXMLTagPtr parent, const char* name, long long major, long long minor) {
  return withContext([&](KQTagContext* context) {
    return new KQXMLTagWithContext(parent, name, context, static_cast<long>(major), static_cast<long>(minor));
  });
}

KQXMLTag* KQTag::createKQXMLTag_TCASLL(KQXMLTagPtr parent, const char* name, const char** attributes, short count,
                                       long long major, long long minor) {
  return withContext([&](KQTagContext* context) {
    return new KQXMLTagWithContext(parent, name, attributes, count, context, static_cast<long>(major),
                                   static_cast<long>(minor));
  });
}

// Registers the four node-creation hooks; every later call returns at once.
void KQTag::installCreateFunctions() {
  StCriticalSection guard(&sHookMutex);
  if (sKQXMLTagFuncPtrsSet) {
    return;
  }
  KQXMLTag::setCreateFunction(&createKQXMLTag_CLL);
  KQXMLTag::setCreateFunction(&createKQXMLTag_SILL);
  KQXMLTag::setCreateFunction(&createKQXMLTag_TCLL);
  KQXMLTag::setCreateFunction(&createKQXMLTag_TCASLL);
  sKQXMLTagFuncPtrsSet = true;
}

// ---- Attributes ------------------------------------------------------------------------------------------

void KQTag::readAttribute(const char* name, KQBasicStringBuffer& value) {
  // Refusals come in this order: null or empty name, closed handle, reserved element.
  if (name == nullptr || name[0] == '\0') {
    raise<KQParameterException>();
  }
  checkOpen(false);
  refuseReserved<KQNotSupportedException>();
  StCriticalSection guard(&mClip->mDataMutex);
  value.strcpy(mNode->GetAttributeValue(name, static_cast<unsigned char>(1)));
}

void KQTag::GetStringAttribute(const char* name, KQBasicStringBuffer& value) {
  try {
    readAttribute(name, value);
  } catch (KQException& e) {
    e.addTrace("KQTag.GetStringAttribute (%s)", name == nullptr ? "NULL" : name);
    throw;
  }
}

void KQTag::GetStringAttribute(const KQBasicStringBuffer* name, KQBasicStringBuffer& value) {
  GetStringAttribute(textOf(name), value);
}

long KQTag::GetLongAttribute(const char* name) {
  try {
    KQStringBuffer value;
    readAttribute(name, value);
    // Read as a KQLong and narrowed to long.
    return static_cast<long>(KQStringConversion::stringToKQLong(value.toStringConst(), 0));
  } catch (KQException& e) {
    e.addTrace("KQTag::GetLongAttribute(%s)", name == nullptr ? "NULL" : name);
    throw;
  }
}

long KQTag::GetLongAttribute(const KQBasicStringBuffer* name) { return GetLongAttribute(textOf(name)); }

bool KQTag::GetBoolAttribute(const char* name) {
  try {
    KQStringBuffer value;
    readAttribute(name, value);
    // Only the exact lower-case texts are accepted; "True" raises KQInvalidNameException.
    if (std::strcmp(value.toStringConst(), "true") == 0) {
      return true;
    }
    if (std::strcmp(value.toStringConst(), "false") == 0) {
      return false;
    }
    raise<KQInvalidNameException>();
  } catch (KQException& e) {
    e.addTrace("KQTag.GetBoolAttribute(%s)", name == nullptr ? "NULL" : name);
    throw;
  }
}

bool KQTag::GetBoolAttribute(const KQBasicStringBuffer* name) { return GetBoolAttribute(textOf(name)); }

double KQTag::GetDoubleAttribute(const char* name) {
  try {
    KQStringBuffer value;
    readAttribute(name, value);
    const char* text = value.toStringConst();
    // The texts formatDouble writes for NaN and the infinities are matched without regard to case.
    if (kq_strcasecmp(text, "NaN") == 0) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    if (kq_strcasecmp(text, "+Inf") == 0) {
      return std::numeric_limits<double>::infinity();
    }
    if (kq_strcasecmp(text, "-Inf") == 0) {
      return -std::numeric_limits<double>::infinity();
    }
    double result = 0;
    // Text that does not start with a number reads as 0 rather than failing, e.g. "abc" gives 0
    // and "12abc" gives 12.
    if (std::sscanf(text, "%lf", &result) != 1) {
      result = 0;
    }
    return result;
  } catch (KQException& e) {
    e.addTrace("KQTag.GetDoubleAttribute(%s)", name == nullptr ? "NULL" : name);
    throw;
  }
}

double KQTag::GetDoubleAttribute(const KQBasicStringBuffer* name) { return GetDoubleAttribute(textOf(name)); }

void KQTag::GetIndexAttribute(int index, KQStringBuffer& name, KQStringBuffer& value) const {
  try {
    checkOpen(false);
    refuseReserved<KQNotSupportedException>();
    if (index < 0) {
      raise<KQParameterException>();
    }
    StCriticalSection guard(&mClip->mDataMutex);
    // The count is read under the mutex, so the index check and the read see the same attribute
    // list.
    if (index >= mNode->GetAttributeCount()) {
      raise<KQAttrNotFoundException>();
    }
    name.strcpy(mNode->GetAttributeName(index));
    value.strcpy(mNode->GetAttributeValue(index));
  } catch (KQException& e) {
    e.addTrace("KQTag.GetIndexAttribute");
    throw;
  }
}

int KQTag::GetNumAttributes() {
  try {
    checkOpen(false);
    refuseReserved<KQNotSupportedException>();
    StCriticalSection guard(&mClip->mDataMutex);
    return mNode->GetAttributeCount();
  } catch (KQException& e) {
    e.addTrace("KQTag.GetNumAttributes");
    throw;
  }
}

void KQTag::RemoveAttribute(const KQBasicStringBuffer* name) {
  const char* text = textOf(name);
  try {
    checkOpen(true);
    if (text == nullptr || text[0] == '\0') {
      raise<KQParameterException>();
    }
    refuseReserved<KQTagReadOnlyException>();
    StCriticalSection guard(&mClip->mDataMutex);
    const char* old = mNode->GetAttributeValue(text, static_cast<unsigned char>(0));
    // The estimate loses the attribute's full cost only when it existed; removeAttribute runs
    // either way and the clip is marked modified.
    if (old != nullptr) {
      mClip->IncSizeEstimate(-static_cast<long>(std::strlen(text) + kAttributeOverhead + std::strlen(old)));
    }
    mNode->removeAttribute(text);
    mClip->mModified = 1;
  } catch (KQException& e) {
    e.addTrace("KQTag.removeAttribute (%s)", text == nullptr ? "NULL" : text);
    throw;
  }
}

void KQTag::SetAttribute(const char* name, const char* value, unsigned char append) {
  try {
    if (name == nullptr) {
      raise<KQParameterException>();
    }
    // Attribute names are always checked as XML names, whatever the pool.
    if (name[0] == '\0' || !KQValidUTF8ForName(name, static_cast<int>(std::strlen(name)))) {
      raise<KQInvalidNameException>();
    }
    if (value == nullptr) {
      raise<KQParameterException>();
    }
    checkOpen(true);
    refuseReserved<KQTagReadOnlyException>();
    StCriticalSection guard(&mClip->mDataMutex);
    const char* old = mNode->GetAttributeValue(name, static_cast<unsigned char>(0));
    const long oldLength = old == nullptr ? 0 : static_cast<long>(std::strlen(old));
    const long length = static_cast<long>(std::strlen(value));
    // Values are joined only for a XAM pool and an attribute that already exists; otherwise append
    // falls through to a plain replace.
    if (append && old != nullptr && mClip->GetPool()->isXam()) {
      // The joined length is checked against the embed limit before anything changes.
      if (oldLength + length > ClusterCloud::GetMaxAllowableSizeToEmbed()) {
        raise<KQParameterException>("Embedded threshold exceeded!");
      }
      mClip->CheckGDFSizeEstimate();
      std::string joined = std::string(old) + value;
      // The old value leaves the estimate as the joined one enters it.
      mClip->IncSizeEstimate(static_cast<long>(joined.size()) - oldLength);
      mNode->SetAttributeValue(name, joined.c_str());
    } else {
      mClip->CheckGDFSizeEstimate();
      // A replaced value leaves the estimate: only its name stays counted.
      const long added =
          old == nullptr ? static_cast<long>(std::strlen(name)) + kAttributeOverhead + length : length - oldLength;
      // E.g. replacing "ab" with "abcd" adds 2, and a new attribute n="xy" adds 1 + 4 + 2 = 7.
      mClip->IncSizeEstimate(added);
      mNode->SetAttributeValue(name, value);
    }
    mClip->mModified = 1;
  } catch (KQException& e) {
    e.addTrace("KQTag.SetAttribute(%s,%s)", name == nullptr ? "NULL" : name, value == nullptr ? "NULL" : value);
    throw;
  }
}

// Reads up to length bytes from the stream in chunks of at most kAttributeStreamChunk, stops early
// at end of stream, and stores the text through the text overload.
void KQTag::SetAttribute(const char* name, KQBasicGenericStream* stream, long length, unsigned char append) {
  if (length < 0 || stream == nullptr) {
    raise<KQParameterException>();
  }
  std::string text;
  try {
    // Reserved up front so one allocation serves the whole read; a failure is reported as the
    // library's out-of-memory exception.
    text.reserve(static_cast<size_t>(length) + 1);
  } catch (const std::bad_alloc&) {
    KQOutOfMemException failure(kqtag::kNoMemory);
    KQ_THROW_LOGGED(failure);
  }
  stream->SetReadable();
  KQEmptyReadBound emptyReads(true);
  while (static_cast<long>(text.size()) < length) {
    KQStreamInfo* info = stream->GetInfo();
    info->mTransferLen = kAttributeStreamChunk;
    stream->prepareBuffer();
    const long offered = static_cast<long>(info->mTransferLen);
    const long wanted = length - static_cast<long>(text.size());
    // Bytes beyond length are dropped: with length 10 and two chunks offering 8 each, 8 and then 2
    // are taken.
    const long taken = offered < wanted ? offered : wanted;
    if (taken > 0) {
      text.append(info->mBuffer, static_cast<size_t>(taken));
    }
    // The end-of-stream flag is read before complete() hands the buffer back.
    const bool ended = info->mEOF != 0;
    stream->complete();
    if (ended) {
      break;
    }
    emptyReads.count(taken);
  }
  // Passed as a C string, so the text ends at its first zero byte.
  SetAttribute(name, text.c_str(), append);
}

void KQTag::SetAttribute(const KQBasicStringBuffer* name, KQBasicGenericStream* stream, long length) {
  SetAttribute(textOf(name), stream, length, 0);
}

// Written in decimal by std::to_string.
void KQTag::SetAttribute(const char* name, long value) { SetAttribute(name, std::to_string(value).c_str(), 0); }

void KQTag::SetAttribute(const KQBasicStringBuffer* name, long value) { SetAttribute(textOf(name), value); }

// Stored as "true" or "false", the only texts GetBoolAttribute accepts.
void KQTag::SetAttribute(const char* name, unsigned char value) { SetAttribute(name, value ? "true" : "false", 0); }

void KQTag::SetAttribute(const KQBasicStringBuffer* name, unsigned char value) { SetAttribute(textOf(name), value); }

void KQTag::SetAttribute(const KQBasicStringBuffer* name, const char* value) { SetAttribute(textOf(name), value, 0); }

void KQTag::SetAttribute(const KQBasicStringBuffer* name, const KQBasicStringBuffer* value) {
  SetAttribute(textOf(name), textOf(value), 0);
}

void KQTag::GetTagName(KQBasicStringBuffer& name) const {
  try {
    checkOpen(false);
    StCriticalSection guard(&mClip->mDataMutex);
    // The name is read and checked under the data mutex.
    name.strcpy(refuseReserved<KQNotSupportedException>());
  } catch (KQException& e) {
    e.addTrace("KQTag.GetTagName");
    throw;
  }
}

void KQTag::SetTagName(const char* name) {
  try {
    checkOpen(false);
    if (name == nullptr) {
      raise<KQParameterException>("inName == NULL not allowed");
    }
    if (!validName(mClip, name)) {
      raise<KQInvalidNameException>();
    }
    // As in Create, only a busy handle may take a reserved name.
    if (!mBusy && isaReservedTagName(name)) {
      raise<KQNotSupportedException>();
    }
    StCriticalSection guard(&mClip->mDataMutex);
    // Renaming needs a node that carries a context; any other node is an internal failure.
    KQXMLTagWithContext* node = dynamic_cast<KQXMLTagWithContext*>(mNode.get());
    if (node == nullptr) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "the element is not a tag of a clip");
    }
    node->SetName(name);
  } catch (KQException& e) {
    e.addTrace("KQTag.GetTagName");
    throw;
  }
}

// Fixed notation keeps 20 decimals and then trims trailing zeros down to one digit after the
// point: 2.5 becomes "2.5" and 3 becomes "3.0". Other finite values use 19-digit exponent
// notation, e.g. -2.5 gives "-2.5000000000000000000e+00".
void KQTag::formatDouble(double value, KQBasicStringBuffer& text) {
  char buffer[kDoubleTextSize];
  if (value == 0 || (value >= kFixedLow && value < kFixedHigh)) {
    std::snprintf(buffer, sizeof buffer, "%.*lf", kFixedPrecision, value);
    for (int i = static_cast<int>(std::strlen(buffer)) - 1; i > 1 && buffer[i] == '0' && buffer[i - 1] != '.'; --i) {
      buffer[i] = '\0';
    }
  } else if (std::isnan(value)) {
    std::snprintf(buffer, sizeof buffer, "NaN");
  } else if (std::isfinite(value)) {
    std::snprintf(buffer, sizeof buffer, "%.*e", kExponentPrecision, value);
  } else {
    std::snprintf(buffer, sizeof buffer, "%s", value > 0 ? "+Inf" : "-Inf");
  }
  text.strcpy(buffer);
}
