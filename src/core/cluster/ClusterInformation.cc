/*
 * Keeps a cluster's figures (capacity, free space, segment size, replica addresses, names)
 * together with permission flags that are derived from a capability document. UpdateCapabilities
 * stores the document text and then reads one attribute per flag through GetCapability, which
 * throws when an attribute cannot be read. isTrue compares the value it reads with "true",
 * ignoring case. The flags start out allowed, except monitor, MG naming and deletion logging. An
 * empty text clears the document but leaves every flag as it was. Copying takes every field and
 * marks the target as a copy.
 */
#include "ClusterInformation.h"

#include "KQException.h"
#include "KQStringConversion.h"
#include "kqos.h"

namespace {

const char kTrue[] = "true";
const char kFalse[] = "false";
const char kSupportedAttribute[] = "supported";
const char kAllowedAttribute[] = "allowed";
const char kBlobNamingElement[] = "blobnaming";
const char kSchemesAttribute[] = "supported-schemes";
const char kDefaultScheme[] = "MD5";
const char kMGScheme[] = "MG";

// A negative length means NUL-terminated text, which counts as present when its first character is
// not NUL; otherwise the length must be positive. For example ("x", -1) is true, ("x", 0) is false
// and (nullptr, 5) is false.
bool hasText(const char* text, int length) { return text != nullptr && (length < 0 ? text[0] != '\0' : length > 0); }

}  // namespace

ClusterInformation::ClusterInformation()
    : mCapacity(0),
      mFreeSpace(0),
      mSegmentSize(kDefaultSegmentSize),
      mOwner(nullptr),
      mCanRead(true),
      mCanWrite(true),
      mCanEnumerate(true),
      mCanDelete(true),
      mCanPurge(true),
      mCanExist(true),
      mCanMonitor(false),
      mMGNaming(false),
      mDeletionLogging(false),
      mIsCopy(false),
      mCapabilityDocument(nullptr, 0) {}

// Delegating to the default constructor gives every field its default before copy overwrites them.
ClusterInformation::ClusterInformation(const ClusterInformation& other) : ClusterInformation() { copy(other); }

ClusterInformation::~ClusterInformation() { mCapabilityDocument.SetData(nullptr, 0); }

ClusterInformation& ClusterInformation::operator=(const ClusterInformation& other) {
  copy(other);
  return *this;
}

void ClusterInformation::copy(const ClusterInformation& other) {
  // Self-assignment returns here, so mIsCopy is left unchanged in that case.
  if (this == &other) {
    return;
  }
  mCapacity = other.mCapacity;
  mFreeSpace = other.mFreeSpace;
  mReplicaAddresses = other.mReplicaAddresses;
  mSegmentSize = other.mSegmentSize;
  mOwner = other.mOwner;
  mReportedClusterID.strcpy(other.mReportedClusterID);
  mClusterName.strcpy(other.mClusterName);
  mPoolVersion.strcpy(other.mPoolVersion);
  mCanRead = other.mCanRead;
  mCanWrite = other.mCanWrite;
  mCanEnumerate = other.mCanEnumerate;
  mCanDelete = other.mCanDelete;
  mCanPurge = other.mCanPurge;
  mCanExist = other.mCanExist;
  mCanMonitor = other.mCanMonitor;
  mDeletionLogging = other.mDeletionLogging;
  mMGNaming = other.mMGNaming;
  mCapabilityDocument = other.mCapabilityDocument;
  mIsCopy = true;
}

bool ClusterInformation::GetCapability(const char* element, const char* attribute, const char* defaultValue,
                                       KQBasicStringBuffer& value, unsigned char log) {
  // The method either returns true or throws; it never returns false.
  if (mCapabilityDocument.GetAttributeValue(element, attribute, defaultValue, value)) {
    return true;
  }
  KQAttrNotFoundException failure(0);
  failure.addTrace("ClusterInformation.GetCapability(%s,%s,%s,-)", KQStringConversion::toString(element),
                   KQStringConversion::toString(attribute), KQStringConversion::toString(defaultValue));
  // A nonzero log selects the logged throw. The plain throw follows when log is zero, or if the
  // macro returns.
  if (log) {
    KQ_THROW_LOGGED(failure);
  }
  throw failure;
}

bool ClusterInformation::isTrue(const char* element, const char* attribute, const char* defaultValue) {
  KQStringBuffer value;
  // A null default is replaced by "true", so HasCapability("read", nullptr) is passed "true" as
  // its default.
  GetCapability(element, attribute, defaultValue != nullptr ? defaultValue : kTrue, value, 1);
  // Only "true" in any case counts, so "TRUE" gives true but "yes" or "1" gives false.
  return value.strcasecmp(kTrue) == 0;
}

bool ClusterInformation::HasSupport(const char* element, const char* defaultValue) {
  return isTrue(element, kSupportedAttribute, defaultValue);
}

bool ClusterInformation::HasCapability(const char* element, const char* defaultValue) {
  return isTrue(element, kAllowedAttribute, defaultValue);
}

void ClusterInformation::UpdateCapabilities(const char* text, int length) {
  if (!hasText(text, length)) {
    mCapabilityDocument.SetData(nullptr, 0);
    return;
  }
  mCapabilityDocument.SetData(text, length);
  mDeletionLogging = HasSupport("deletionlogging", kFalse);
  KQStringBuffer schemes;
  GetCapability(kBlobNamingElement, kSchemesAttribute, kDefaultScheme, schemes, 1);
  // This is a substring search, so a scheme list containing "MG" anywhere sets the flag; the
  // default "MD5" leaves it false.
  mMGNaming = kq_strstr(schemes.toStringConst(), kMGScheme) != nullptr;
  mCanRead = HasCapability("read", nullptr);
  mCanWrite = HasCapability("write", nullptr);
  mCanEnumerate = HasCapability("clip-enumeration", nullptr);
  mCanDelete = HasCapability("delete", nullptr);
  mCanPurge = HasCapability("purge", nullptr);
  mCanExist = HasCapability("exist", nullptr);
  // Unlike the other capabilities, monitor defaults to false.
  mCanMonitor = HasCapability("monitor", kFalse);
}
