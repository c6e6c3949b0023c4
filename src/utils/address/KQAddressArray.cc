// Node lists parsed from connection strings, and the reserve/replica queues.
#include "KQAddressArray.h"

#include <memory>
#include <string>

#include "KQException.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "StCriticalSection.h"
#include "kqos.h"

namespace {

// Separates the items of a connection string; the same character joins them again in toString.
const char kItemSeparator = ',';
const char kPrimaryKey[] = "primary=";
// Key length without the terminating null: 8 for "primary=", so the address of a primary item
// begins at item + 8.
const int kPrimaryKeyLength = sizeof kPrimaryKey - 1;
const char kSecondaryKey[] = "secondary=";
// 10 for "secondary="; the value of a secondary item starts this far in.
const int kSecondaryKeyLength = sizeof kSecondaryKey - 1;

// Calls visit(start, length) for each comma-separated item of text; a null or
// empty text has no items.
template <class Visitor>
void forEachItem(const char* text, Visitor visit) {
  if (text == nullptr || *text == '\0') {
    return;
  }
  const char* start = text;
  for (;;) {
    const char* end = kq_strchr(start, kItemSeparator);
    // An item runs to the next comma or to the end of text, so empty items are visited too:
    // "a,,b," gives lengths 1, 0, 1 and 0.
    const int length = static_cast<int>(end != nullptr ? end - start : kq_strlen(start));
    visit(start, length);
    if (end == nullptr) {
      return;
    }
    start = end + 1;
  }
}

// Case-insensitive; the length must exceed the key's, so a bare "secondary=" with no value is not
// a secondary item.
bool isSecondaryItem(const char* item, int length) {
  return length > kSecondaryKeyLength && kq_strncasecmp(item, kSecondaryKey, kSecondaryKeyLength) == 0;
}

// Unlike the secondary test, a bare "primary=" matches, and its zero-length remainder then reaches
// takeCandidate.
bool hasPrimaryKey(const char* item, int length) {
  return length >= kPrimaryKeyLength && kq_strncasecmp(item, kPrimaryKey, kPrimaryKeyLength) == 0;
}

// Scans only the item's own bytes, so an '=' in a later item does not count.
bool containsEquals(const char* item, int length) {
  for (int i = 0; i < length; ++i) {
    if (item[i] == '=') {
      return true;
    }
  }
  return false;
}

// Adds the address to the message of a failure of its parse: in a list the
// message alone would not say which item is wrong. The address is masked
// as traces mask it.
void nameAddressIn(KQException& failure, const char* address) {
  // The message comes back as allocated text that kq_free must release; the holder does so on each
  // return path.
  std::unique_ptr<char, void (*)(void*)> message(failure.GetMessageString(), kq_free);
  // Nothing to extend; this check also keeps back() off an empty string.
  if (message == nullptr || *message == '\0') {
    return;
  }
  std::string text(message.get());
  // A trailing newline stays last: "bad port\n" becomes "bad port in address X\n".
  const bool lineEnd = text.back() == '\n';
  if (lineEnd) {
    text.pop_back();
  }
  failure.SetMessage("%s in address %s%s", text.c_str(), KQStringConversion::toMaskedString(address),
                     lineEnd ? "\n" : "");
}

// Appends the address of the first length bytes of text to out when it is
// not empty and is supported; the text of one whose host is not known goes
// to dropped (when given).
void takeCandidate(const char* text, int length, ArrayTemplate<KQAddress>& out, KQBasicStringBuffer* dropped) {
  KQAddress candidate;
  // Copies only the item's bytes, since text is not terminated at the comma.
  candidate.strncpy(text, length);
  if (candidate.isEmpty()) {
    return;
  }
  bool supported;
  try {
    // The support check can raise; the failure is rethrown with the item named in it.
    supported = candidate.isAddressStringSupported();
  } catch (KQException& e) {
    nameAddressIn(e, candidate.toStringConst());
    throw;
  }
  // Unsupported items are skipped; dropped is overwritten each time, so it holds only the last
  // one.
  if (!supported) {
    if (dropped != nullptr) {
      dropped->strcpy(candidate.toStringConst());
    }
    return;
  }
  // The holder frees the copy if push_back raises; after release, out owns it.
  std::unique_ptr<KQAddress> node(new KQAddress(candidate, KQAddress::kInternetAddress));
  out.push_back(node.get());
  node.release();
}

}  // namespace

// The record is a second array made by the int constructor, so it has no record of its own and the
// chain stops at one level.
KQAddressArray::KQAddressArray() : mNodes(), mRecord(nullptr), mReferences(), mMutex() {
  mRecord = new KQAddressArray(0);
}

// The record-less form, used for the record itself.
KQAddressArray::KQAddressArray(int) : mNodes(), mRecord(nullptr), mReferences(), mMutex() {}

// A copy has a record only when other has one.
KQAddressArray::KQAddressArray(const KQAddressArray& other) : mNodes(), mRecord(nullptr), mReferences(), mMutex() {
  if (other.mRecord != nullptr) {
    mRecord = new KQAddressArray(0);
  }
  // The destructor does not run for a constructor that raises, so the record is deleted here.
  try {
    copyFrom(other);
  } catch (...) {
    delete mRecord;
    throw;
  }
}

KQAddressArray& KQAddressArray::operator=(const KQAddressArray& other) {
  // Self-assignment would otherwise clear the source before copying it.
  if (&other == this) {
    return *this;
  }
  // The record object itself is kept or left absent: an array without one stays without, and
  // copyFrom then skips other's record nodes.
  mNodes.clear();
  mReferences.clear();
  if (mRecord != nullptr) {
    mRecord->mNodes.clear();
  }
  copyFrom(other);
  return *this;
}

KQAddressArray::~KQAddressArray() { delete mRecord; }

// Deep copy: each node is rebuilt as an internet address and each reference as a new object with
// the same value; of the record only its nodes are copied, and mDropped not at all.
void KQAddressArray::copyFrom(const KQAddressArray& other) {
  for (int i = 0; i < other.mNodes.size(); ++i) {
    std::unique_ptr<KQAddress> node(new KQAddress(*other.mNodes[i], KQAddress::kInternetAddress));
    mNodes.push_back(node.get());
    node.release();
  }
  for (int i = 0; i < other.mReferences.size(); ++i) {
    std::unique_ptr<KQLongObj> reference(new KQLongObj(other.mReferences[i]->getValue()));
    mReferences.push_back(reference.get());
    reference.release();
  }
  if (mRecord != nullptr && other.mRecord != nullptr) {
    for (int i = 0; i < other.mRecord->mNodes.size(); ++i) {
      std::unique_ptr<KQAddress> node(new KQAddress(*other.mRecord->mNodes[i], KQAddress::kInternetAddress));
      mRecord->mNodes.push_back(node.get());
      node.release();
    }
  }
}

// nullptr for an index outside the queue.
const char* KQAddressArray::getConstAddress(int index) const {
  if (index < 0 || index >= getSize()) {
    return nullptr;
  }
  return mNodes[index]->toStringConst();
}

// Copies the text and the supported flag; for an index out of range out is untouched and false is
// returned.
bool KQAddressArray::getAddress(KQAddress& out, int index) const {
  if (index < 0 || index >= getSize()) {
    return false;
  }
  out.strcpy(mNodes[index]->toStringConst());
  out.setSupportedFlag(mNodes[index]->getSupportedFlag());
  return true;
}

char* KQAddressArray::toString() const {
  KQStringBuffer text;
  if (mRecord != nullptr) {
    // Only as many record entries as the queue now holds: a record of 3 with 2 nodes queued gives
    // the first 2 joined by commas; without a record the text is empty.
    const int count = getSize() < mRecord->getSize() ? getSize() : mRecord->getSize();
    for (int i = 0; i < count; ++i) {
      if (i > 0) {
        text.strcat(kItemSeparator);
      }
      text.strcat(mRecord->mNodes[i]->toStringConst());
    }
  }
  return text.release(0);
}

int KQAddressArray::getNumAllNodes(const char* text) {
  int count = 0;
  // Empty items count: "a,,b" gives 3, while null or "" gives 0.
  forEachItem(text, [&count](const char*, int) { ++count; });
  return count;
}

int KQAddressArray::getNumPotentialSecondaryNodes(const char* text) {
  int count = 0;
  // Counts only secondary items that have a value.
  forEachItem(text, [&count](const char* item, int length) {
    if (isSecondaryItem(item, length)) {
      ++count;
    }
  });
  return count;
}

int KQAddressArray::getNumPotentialPrimaryNodes(const char* text) {
  // Every item that is not secondary counts, empty and other keyed ones included:
  // "a,x=b,secondary=c" gives 3 - 1 = 2, though only a is taken as primary.
  return getNumAllNodes(text) - getNumPotentialSecondaryNodes(text);
}

void KQAddressArray::createAllNodeArrayFrom(const char* text, ArrayTemplate<KQAddress>& out,
                                            KQBasicStringBuffer* dropped) {
  // With no items, out is left as it is.
  if (getNumAllNodes(text) == 0) {
    return;
  }
  forEachItem(text, [&out, dropped](const char* item, int length) {
    // Empty items are skipped before any address is built.
    if (length > 0) {
      takeCandidate(item, length, out, dropped);
    }
  });
}

void KQAddressArray::createPrimaryNodeArrayFrom(const char* text, ArrayTemplate<KQAddress>& out,
                                                KQBasicStringBuffer* dropped) {
  if (getNumPotentialPrimaryNodes(text) == 0) {
    return;
  }
  forEachItem(text, [&out, dropped](const char* item, int length) {
    // Items without a key are primary as they stand; a "primary=" item gives what follows the key;
    // any other keyed item, a secondary one included, is skipped. "h1,primary=h2,secondary=h3"
    // yields h1 and h2.
    if (!containsEquals(item, length)) {
      takeCandidate(item, length, out, dropped);
    } else if (hasPrimaryKey(item, length)) {
      takeCandidate(item + kPrimaryKeyLength, length - kPrimaryKeyLength, out, dropped);
    }
  });
}

void KQAddressArray::createSecondaryNodeArrayFrom(const char* text, ArrayTemplate<KQAddress>& out,
                                                  KQBasicStringBuffer* dropped) {
  if (getNumPotentialSecondaryNodes(text) == 0) {
    return;
  }
  forEachItem(text, [&out, dropped](const char* item, int length) {
    // Only the value after "secondary=" is taken.
    if (isSecondaryItem(item, length)) {
      takeCandidate(item + kSecondaryKeyLength, length - kSecondaryKeyLength, out, dropped);
    }
  });
}

void KQAddressArray::store(CreateFunction create, StoreFunction recordStore, const KQBasicStringBuffer& text,
                           long reference, bool alsoRecord) {
  // The record parses the same text first, with alsoRecord false so that it does not pass it on.
  if (alsoRecord && mRecord != nullptr) {
    (mRecord->*recordStore)(text, reference, false);
  }
  // The earlier nodes are replaced, but mReferences is not cleared, and each store adds one
  // reference however many nodes it found: storing "a,b" with reference 7 on an empty queue pairs
  // a with 7 at the first pop and b with 0 at the second.
  mNodes.clear();
  create(text.toStringConst(), mNodes, &mDropped);
  if (mNodes.size() > 0) {
    std::unique_ptr<KQLongObj> element(new KQLongObj(reference));
    mReferences.push_back(element.get());
    element.release();
  }
}

void KQAddressArray::storeAllAddresses(const KQBasicStringBuffer& text, long reference, bool alsoRecord) {
  // Passing its own member pointer makes the record parse the text the same way.
  store(createAllNodeArrayFrom, &KQAddressArray::storeAllAddresses, text, reference, alsoRecord);
}

void KQAddressArray::storePrimaryAddresses(const KQBasicStringBuffer& text, long reference, bool alsoRecord) {
  store(createPrimaryNodeArrayFrom, &KQAddressArray::storePrimaryAddresses, text, reference, alsoRecord);
}

void KQAddressArray::storeSecondaryAddresses(const KQBasicStringBuffer& text, long reference, bool alsoRecord) {
  store(createSecondaryNodeArrayFrom, &KQAddressArray::storeSecondaryAddresses, text, reference, alsoRecord);
}

int KQAddressArray::pushAddress(KQAddress& address, long reference, bool alsoRecord, KQAddress::AddressTypeEnum type) {
  // Refused for an unsupported text or for a repeat of a recorded node with the same reference;
  // only the first cause sets mDropped. Returns 0 then, and 1 once added.
  if (!isAllowedTobeAdded(address, reference)) {
    // Known from the first look-up: not looked up again.
    if (!address.isAddressStringSupported()) {
      mDropped.strcpy(address.toStringConst());
    }
    return 0;
  }
  // Both objects are built before either is queued, so a failed allocation leaves the queues as
  // they were.
  std::unique_ptr<KQAddress> node(new KQAddress(address, type));
  std::unique_ptr<KQLongObj> element(new KQLongObj(reference));
  mNodes.push_back(node.get());
  node.release();
  try {
    mReferences.push_back(element.get());
    element.release();
  } catch (...) {
    // Keeps nodes and references paired.
    delete mNodes.remove(mNodes.size() - 1);
    throw;
  }
  // The record gets its own copy, with alsoRecord false.
  if (alsoRecord && mRecord != nullptr) {
    mRecord->pushAddress(address, reference, false, type);
  }
  return 1;
}

void KQAddressArray::pushPrimaryAddress(const KQBasicStringBuffer& item, long reference, bool alsoRecord) {
  const char* text = item.toStringConst();
  // A "secondary=" prefix, with or without a value, is never primary.
  if (kq_strncasecmp(text, kSecondaryKey, kSecondaryKeyLength) == 0) {
    return;
  }
  const char* equals = kq_strchr(text, '=');
  // A keyed item is pushed only for the "primary=" key, as the text after the first '='; "x=h" is
  // ignored.
  if (equals != nullptr) {
    if (kq_strncasecmp(text, kPrimaryKey, kPrimaryKeyLength) != 0) {
      return;
    }
    text = equals + 1;
  }
  pushItem(text, reference, alsoRecord);
}

void KQAddressArray::pushSecondaryAddress(const KQBasicStringBuffer& item, long reference, bool alsoRecord) {
  const char* text = item.toStringConst();
  if (kq_strncasecmp(text, kSecondaryKey, kSecondaryKeyLength) != 0) {
    return;
  }
  // The prefix check above ensures an '=' exists, so strchr does not return null here.
  pushItem(kq_strchr(text, '=') + 1, reference, alsoRecord);
}

void KQAddressArray::pushItem(const char* text, long reference, bool alsoRecord) {
  std::unique_ptr<KQAddress> address;
  try {
    // Building the address can raise; the text is then named in the message.
    address.reset(new KQAddress(text, KQAddress::kInternetAddress));
  } catch (KQException& e) {
    nameAddressIn(e, text);
    throw;
  }
  // Whether the address was added or refused is not passed on.
  pushAddress(*address, reference, alsoRecord, KQAddress::kInternetAddress);
}

const char* KQAddressArray::getLastDroppedAddress() const { return mDropped.toStringConst(); }

bool KQAddressArray::isAllowedTobeAdded(KQAddress& address, long reference) {
  // An unsupported address is refused before the record is consulted.
  if (!address.isAddressStringSupported()) {
    return false;
  }
  if (mRecord == nullptr) {
    return true;
  }
  // The record may hold fewer nodes than the queue (pushes without the
  // also-record flag); indexes past its end match nothing.
  for (int i = 0; i < getSize() && i < mRecord->getSize(); ++i) {
    // The first case-insensitive match decides, refusing only when the reference at that index
    // equals the new one: with record h1,h2 and references 5,6, pushing h2 with 6 is refused and
    // with 7 accepted.
    if (kq_strcasecmp(mRecord->mNodes[i]->toStringConst(), address.toStringConst()) == 0) {
      // An index with no reference left compares as 0.
      const KQLong stored = i < mReferences.size() ? mReferences[i]->getValue() : 0;
      return stored != reference;
    }
  }
  return true;
}

bool KQAddressArray::popAddressAndLongRef(KQAddress& out, long& reference) {
  // The only method here that takes mMutex.
  StCriticalSection guard(&mMutex);
  if (mNodes.size() == 0) {
    return false;
  }
  // The holder frees the removed node once its text and flag are copied.
  std::unique_ptr<KQAddress> node(mNodes.remove(0));
  out.strcpy(node->toStringConst());
  out.setSupportedFlag(node->getSupportedFlag());
  // Nodes can outnumber references (see store); the reference is then 0.
  if (mReferences.size() > 0) {
    std::unique_ptr<KQLongObj> element(mReferences.remove(0));
    reference = static_cast<long>(element->getValue());
  } else {
    reference = 0;
  }
  return true;
}
