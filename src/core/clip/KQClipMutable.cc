// The clip's changeable items kept beside its stored descriptor: retention
// holds and mutable attributes, changed locally, sent with the next write
// and merged back from its reply.
#include <string>
#include <vector>

#include "KQClip.h"
#include "KQClipContext.h"
#include "KQException.h"
#include "KQPool.h"
#include "StCriticalSection.h"

namespace {

// Every hold id is kept in this one mutable item, joined by kHoldSeparator.
const char kHoldItem[] = "vclipdescription.retention.hold";
// The value recorded in the removed map for a deleted mutable attribute.
const char kRemovedValue[] = "deleted";
const char kHoldSeparator = '|';
const char kStampSuffix[] = ".mtime";
const char kVerifySuffix[] = ".vtime";
// The length of ".mtime", which is 6; ".vtime" has the same length.
constexpr size_t kSuffixLength = sizeof(kStampSuffix) - 1;
// Holds a clip may carry at once.
constexpr int kMaxHolds = 100;

// The name must be longer than the suffix, so ".mtime" on its own is not a stamp.
bool endsWithStamp(const std::string& name) {
  return name.size() > kSuffixLength && name.compare(name.size() - kSuffixLength, kSuffixLength, kStampSuffix) == 0;
}

// Builds an exception of type E with one formatted trace line and throws it logged.
template <class E>
[[noreturn]] void raiseFormatTraced(const char* format, const char* a, const char* b) {
  E failure(0);
  failure.addTrace(format, a, b);
  KQ_THROW_LOGGED(failure);
}

}  // namespace

// Splits the hold item of a map into the set using putList with the separator, giving each id
// "true" or "false" according to the mark. An empty map is checked before getValue is asked.
void KQClip::extractRetentionHoldList(KQHashMap& items, KQHashMap& set, unsigned char mark) {
  const char* list = items.size() == 0 ? nullptr : items.getValue(kHoldItem);
  if (list != nullptr) {
    set.putList(list, mark == 1 ? "true" : "false", kHoldSeparator);
  }
}

// Removes the hold item, then rebuilds it from the set's names in their order; for example, a set
// {a, b} gives "a|b". An empty set leaves the item removed.
void KQClip::condenseRetentionHoldList(KQHashMap& set, KQHashMap& items) {
  items.remove(kHoldItem);
  if (set.size() == 0) {
    return;
  }
  std::string list;
  for (int i = 0; i < set.size(); ++i) {
    list += std::string(i == 0 ? "" : "|") + set.getName(i);
  }
  items.put(kHoldItem, list.c_str());
}

// Empties a map by assigning a new one while the data mutex is held.
void KQClip::clearHashMap(KQHashMap& map) {
  StCriticalSection guard(&mDataMutex);
  map = KQHashMap();
}

// Both pool checks throw before any state is touched. Under the lock, the three hold lists are
// expanded into scratch sets, changed, counted and condensed back into their maps. Turning a hold
// on adds it to added and current and takes it out of released; turning it off does the opposite.
void KQClipTree::SetRetentionHold(unsigned char on, const char* holdId) {
  const char* setText = on == 1 ? "true" : "false";
  KQPool* pool = GetPool();
  if (!pool->getRetentionHoldSupported()) {
    raiseFormatTraced<KQAdvancedRetentionDisabledException>("KQClip::SetRetentionHold(%s,%s)", setText, holdId);
  }
  if (!pool->getRetentionHoldAllowed()) {
    raiseFormatTraced<KQNotAllowedException>("KQClip::SetRetentionHold(%s,%s)", setText, holdId);
  }
  try {
    {
      StCriticalSection guard(&mDataMutex);
      extractRetentionHoldList(mCurrentMutableMetadata, mCurrentHolds, 1);
      extractRetentionHoldList(mChangedMutableMetadata, mAddedHolds, 1);
      extractRetentionHoldList(mRemovedMutableMetadata, mReleasedHolds, 0);
      if (on == 1) {
        if (mAddedHolds.getValue(holdId) == nullptr) {
          mAddedHolds.put(holdId, "true");
        }
        if (mCurrentHolds.getValue(holdId) == nullptr) {
          mCurrentHolds.put(holdId, "true");
        }
        mReleasedHolds.remove(holdId);
      } else {
        if (mReleasedHolds.getValue(holdId) == nullptr) {
          mReleasedHolds.put(holdId, "false");
        }
        mAddedHolds.remove(holdId);
        mCurrentHolds.remove(holdId);
      }
      // The count is checked before anything is condensed, so a hold beyond the limit leaves the
      // three maps and the modified flag as they were. For example, 100 holds plus a new one gives
      // 101, which throws.
      if (mCurrentHolds.size() > kMaxHolds) {
        KQ_THROW_LOGGED(KQRetentionHoldCountExceededException(0));
      }
      condenseRetentionHoldList(mCurrentHolds, mCurrentMutableMetadata);
      condenseRetentionHoldList(mAddedHolds, mChangedMutableMetadata);
      condenseRetentionHoldList(mReleasedHolds, mRemovedMutableMetadata);
      mMutableMetadataModified = 1;
    }
    // The scratch sets are cleared after the inner lock scope has ended, because clearHashMap
    // takes the mutex itself.
    clearHashMap(mCurrentHolds);
    clearHashMap(mAddedHolds);
    clearHashMap(mReleasedHolds);
  } catch (KQException& e) {
    clearHashMap(mCurrentHolds);
    clearHashMap(mAddedHolds);
    clearHashMap(mReleasedHolds);
    e.addTrace("KQClip::SetRetentionHold(%s,%s)", setText, holdId);
    throw;
  }
}

bool KQClip::GetRetentionHold() {
  // The current items change only under the data mutex, so the answer is
  // the state before or after a hold change of another thread, never the
  // half-made one in between.
  StCriticalSection guard(&mDataMutex);
  return mCurrentMutableMetadata.size() != 0 && mCurrentMutableMetadata.getValue(kHoldItem) != nullptr;
}

// The value goes into both the current map and the changed map; the removed map is not touched.
void KQClipTree::SetMutableAttribute(const char* name, const char* value) {
  try {
    StCriticalSection guard(&mDataMutex);
    mCurrentMutableMetadata.replace(name, value);
    mChangedMutableMetadata.replace(name, value);
    mMutableMetadataModified = 1;
  } catch (KQException& e) {
    e.addTrace("KQClip::SetMutableAttribute(%s,%s)", name, value);
    throw;
  }
}

// The name leaves the current and changed maps and is recorded in the removed map with
// kRemovedValue.
void KQClipTree::DeleteMutableAttribute(const char* name) {
  try {
    StCriticalSection guard(&mDataMutex);
    mCurrentMutableMetadata.remove(name);
    mChangedMutableMetadata.remove(name);
    mRemovedMutableMetadata.replace(name, kRemovedValue);
    mMutableMetadataModified = 1;
  } catch (KQException& e) {
    e.addTrace("KQClip::DeleteMutableAttribute(%s)", name);
    throw;
  }
}

void KQClip::GetMutableAttribute(const char* name, KQBasicStringBuffer& value) {
  StCriticalSection guard(&mDataMutex);
  const char* current = mCurrentMutableMetadata.size() == 0 ? nullptr : mCurrentMutableMetadata.getValue(name);
  // A name that is not present reads as an empty string.
  value.strcpy(current == nullptr ? "" : current);
}

// Copies both pending maps under the mutex, so a caller gets a consistent pair.
void KQClip::getPendingMutableMetadata(KQHashMap& changed, KQHashMap& removed) const {
  StCriticalSection guard(&mDataMutex);
  changed = mChangedMutableMetadata;
  removed = mRemovedMutableMetadata;
}

// Drops the name from all three maps, and also its stamp from the current map; for example,
// "owner" also removes "owner.mtime".
void KQClip::removeMutableMetadataItem(const char* name) {
  StCriticalSection guard(&mDataMutex);
  mRemovedMutableMetadata.remove(name);
  mChangedMutableMetadata.remove(name);
  mCurrentMutableMetadata.remove(name);
  mCurrentMutableMetadata.remove((std::string(name) + kStampSuffix).c_str());
}

// The copy is taken under this clip's mutex, which is released before the other clip's mutex is
// taken, so the two are never held together.
void KQClip::copyCurrentMutableMetadata(KQClip* other) {
  if (other == nullptr) {
    KQ_THROW_LOGGED(KQParameterException(0));
  }
  KQHashMap copy;
  {
    StCriticalSection guard(&mDataMutex);
    copy = mCurrentMutableMetadata;
  }
  StCriticalSection guard(&other->mDataMutex);
  other->mCurrentMutableMetadata = copy;
  other->mMutableMetadataModified = 1;
}

// Returns when either the name list or the value list is empty, and throws an internal exception
// when their counts differ. With emptyFirst, the reply replaces the current items; otherwise it is
// laid over them. A copy of the result goes to the context outside the lock, and only when it is
// not empty.
void KQClip::mergeReplyMutableMetadata(bool emptyFirst) {
  int nameCount = 0;
  int valueCount = 0;
  const KQBasicStringBuffer* names = mContext->getMutableMetadataNames(nameCount);
  const KQBasicStringBuffer* values = mContext->getMutableMetadataValues(valueCount);
  if (nameCount == 0 || valueCount == 0) {
    return;
  }
  if (nameCount != valueCount) {
    KQ_THROW_LOGGED(KQSDKInternalException(0));
  }
  KQHashMap current;
  {
    StCriticalSection guard(&mDataMutex);
    if (emptyFirst) {
      mCurrentMutableMetadata = KQHashMap();
    }
    for (int i = 0; i < nameCount; ++i) {
      mCurrentMutableMetadata.replace(names[i].toStringConst(), values[i].toStringConst());
    }
    current = mCurrentMutableMetadata;
  }
  if (current.size() != 0) {
    mContext->setCurrentMutableMetadata(current);
  }
}

void KQClip::initializeMutableMetadata() { mergeReplyMutableMetadata(true); }

void KQClip::updateMutableMetadata() { mergeReplyMutableMetadata(false); }

// The first pass turns each "X.mtime" into "X.vtime" with the same value. The second pass adds an
// empty "name.vtime" for each other name longer than 6 characters that has none yet; "department"
// gets one, but "owner" does not. The last pass removes the stamp of each excluded name. The
// passes run in this order so that placeholders never overwrite copied values.
void KQClip::createClientMutableMetadataVerificationTimestamps(KQHashMap& current, KQHashMap& stamps,
                                                               KQHashMap& exclusions) {
  for (int i = 0; i < current.size(); ++i) {
    const std::string name = current.getName(i);
    if (endsWithStamp(name)) {
      stamps.replace((name.substr(0, name.size() - kSuffixLength) + kVerifySuffix).c_str(), current.getValue(i));
    }
  }
  for (int i = 0; i < current.size(); ++i) {
    const std::string name = current.getName(i);
    if (name.size() > kSuffixLength && !endsWithStamp(name)) {
      const std::string stamp = name + kVerifySuffix;
      if (stamps.getValue(stamp.c_str()) == nullptr) {
        stamps.put(stamp.c_str(), "");
      }
    }
  }
  for (int i = 0; i < exclusions.size(); ++i) {
    stamps.remove((std::string(exclusions.getName(i)) + kVerifySuffix).c_str());
  }
}

// Returns a copy without the ".mtime" names, keeping the order of the rest.
KQHashMap KQClip::withoutStamps(const KQHashMap& items) {
  KQHashMap kept;
  for (int i = 0; i < items.size(); ++i) {
    if (!endsWithStamp(items.getName(i))) {
      kept.put(items.getName(i), items.getValue(i));
    }
  }
  return kept;
}

// Stamp names are collected first and removed after the scan, so the removals do not disturb the
// indexed walk.
void KQClip::dropStamps() {
  std::vector<std::string> noted;
  for (int i = 0; i < mCurrentMutableMetadata.size(); ++i) {
    if (endsWithStamp(mCurrentMutableMetadata.getName(i))) {
      noted.push_back(mCurrentMutableMetadata.getName(i));
    }
  }
  for (const std::string& name : noted) {
    mCurrentMutableMetadata.remove(name.c_str());
  }
}
