// Object identifiers as text.
#include "KQObjectGuid.h"

#include "KQException.h"
#include "KQMD5_Router.h"
#include "kqos.h"

namespace {

// These index mFormatArray: MD5 for an id that is all CA, MG for an id that carries a
// discriminator after its CA.
const int kMethodMD5 = 0;
const int kMethodMG = 1;

// Refuses id, which keeps the identifier as it was.
[[noreturn]] void throwBadID(long line, const char* id) {
  KQParameterException failure(0);
  if (id == nullptr) {
    failure.addTrace("KQObjectGuid::SetID(NULL)");
  } else {
    failure.addTrace("KQObjectGuid::SetID(%s)", id);
  }
  KQThrowLogged(failure, __FILE__, line);
}

}  // namespace

const char* const KQObjectGuid::mFormatArray[] = {"MD5", "MG"};

// An empty object has an empty mID, so GetCA and GetDiscriminator both return null until an id is
// set.
KQObjectGuid::KQObjectGuid() : mMethod(mFormatArray[kMethodMD5]), mDiscriminatorOffset(0) {
  mID[0] = 0;
  mCA[0] = 0;
}

KQObjectGuid::KQObjectGuid(const char* id) : KQObjectGuid() { SetID(id); }

// Delegates first so every member is initialised before the assignment overwrites it.
KQObjectGuid::KQObjectGuid(const KQObjectGuid& other) : KQObjectGuid() { *this = other; }

KQObjectGuid& KQObjectGuid::operator=(const KQObjectGuid& other) {
  if (this != &other) {
    mMethod = other.mMethod;
    mDiscriminatorOffset = other.mDiscriminatorOffset;
    // Whole arrays are copied, so the copied offset points into this object's own mID.
    kq_memcpy(mID, other.mID, sizeof mID);
    kq_memcpy(mCA, other.mCA, sizeof mCA);
  }
  return *this;
}

KQObjectGuid::~KQObjectGuid() {}

char KQObjectGuid::GetTypeChar() const { return kDummyType; }

bool KQObjectGuid::isClipID() const { return mID[kTypeCharPosition] == kClipType; }

bool KQObjectGuid::isBlobID() const {
  // An id made by SetDummyID counts as a blob id.
  return mID[kTypeCharPosition] == kBlobType || mID[kTypeCharPosition] == kDummyType;
}

void KQObjectGuid::SetID(const char* id) {
  if (id == nullptr) throwBadID(__LINE__, id);
  const size_t length = kq_strlen(id);
  // The text field holds kMaxIDLength characters: a longer id is refused
  // rather than cut.
  if (length < static_cast<size_t>(kCALength) || length > static_cast<size_t>(kMaxIDLength)) {
    throwBadID(__LINE__, id);
  }
  // SetID accepts only clip and blob ids; the dummy type comes only through SetDummyID.
  if (id[kTypeCharPosition] != kClipType && id[kTypeCharPosition] != kBlobType) throwBadID(__LINE__, id);
  // Copies the terminating NUL as well, then format splits the text.
  kq_memcpy(mID, id, length + 1);
  format();
}

void KQObjectGuid::SetDummyID() {
  // The text length that makeDummy's callers pass.
  char dummy[kMaxIDLength + 1];
  KQMD5_Router::makeDummy(dummy, sizeof dummy, kDummyType, nullptr);
  kq_memcpy(mID, dummy, sizeof mID);
  format();
}

// If kCALength were 10, a 14-character id gives a CA of its first 10 characters, a 4-character
// discriminator from offset 10, and method MG. An id of exactly kCALength characters is all CA,
// with no discriminator and method MD5.
void KQObjectGuid::format() {
  if (kq_strlen(mID) > static_cast<size_t>(kCALength)) {
    kq_memcpy(mCA, mID, kCALength);
    mCA[kCALength] = 0;
    mDiscriminatorOffset = kCALength;
    mMethod = mFormatArray[kMethodMG];
  } else {
    kq_strcpy(mCA, mID);
    mDiscriminatorOffset = 0;
    mMethod = mFormatArray[kMethodMD5];
  }
}

// Null while no id has been set.
const char* KQObjectGuid::GetCA() const { return mCA[0] != 0 ? mCA : nullptr; }

const char* KQObjectGuid::GetDiscriminator() const {
  return mDiscriminatorOffset != 0 ? mID + mDiscriminatorOffset : nullptr;
}

// Compares the full text, so the type character and the discriminator both count.
bool KQObjectGuid::operator==(const KQObjectGuid& other) const { return kq_strcmp(mID, other.mID) == 0; }
