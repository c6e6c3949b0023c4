#include "KVL_KeyAssociation.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "KQAPI_Access.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"
#include "KVL_XSystem.h"
#include "StCriticalSection.h"
#include "StKQHandle.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"
#include "VIM_FastHash.h"

const char KVL_KeyAssociation::sGDFTemplate[] =
    "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n"
    "<vcml version=\"3.0\">\n"
    "<vclipdescription>\n"
    "<meta name=\"retention.period\" value=\"0\"/>\n"
    "<meta name=\"type\" value=\"xam.alias\"/>\n"
    "<meta name=\"name\" value=\"KVL Alien XUID Mapping Clip\"/>\n"
    "<meta name=\"creation.date\" value=\"2007.08.29 16:16:43 GMT\"/>\n"
    "<meta name=\"modification.date\" value=\"2007.08.29 16:16:43 GMT\"/>\n"
    "%s<meta name=\"numfiles\" value=\"0\"/>\n"
    "<meta name=\"totalsize\" value=\"0\"/>\n"
    "<meta name=\"refid\" value=\"DSNNRN7A94HA09O9V3RD75MPM0\"/>\n"
    "<meta name=\"prev.clip\" value=\"\"/>\n"
    "<meta name=\"clip.naming.scheme\" value=\"MD5\"/>\n"
    "<meta name=\"numtags\" value=\"1\"/>\n"
    "<meta name=\"sdk.version\" value=\"4.0.000\"/>\n"
    "</vclipdescription>\n"
    "<vclipcontents>\n"
    "<AssociationTable name=\"%s\">\n"
    "<Association key=\"%s\"/>\n"
    "</AssociationTable>\n"
    "</vclipcontents>\n"
    "</vcml>\n";
const char KVL_KeyAssociation::sAssociationTableName[] = "Alien_XUID_Mapping";
const char KVL_KeyAssociation::sAssociationMMetaFieldXUIDPrefix[] = "xam.alias.xuid";
const char KVL_KeyAssociation::sAssociationMMetaFieldClipIDPrefix[] = "xam.alias.clipid";

static_assert(sizeof(KVL_KeyAssociation::sGDFTemplate) == KVL_KeyAssociation::sGDFTemplateLen,
              "the template's size is part of the length check");

namespace {

const char kPlaceholder[] = "%s";
const char kPoolLinesFormatStart[] = "<meta name=\"creation.poolid\" value=\"";
const char kPoolLinesFormatMiddle[] = "\"/>\n<meta name=\"modification.poolid\" value=\"";
const char kPoolLinesFormatEnd[] = "\"/>\n";
// The pool list's element that names the default pool (the empty pool id).
const char kDefaultPoolName[] = "default";
const char kPoolListDelimiters[] = ",";

// The alias clip id: the content address, then these fixed digits around
// pieces of the address (its head, one character, and its tail after the
// kind letter, which is not repeated).
const int kContentAddressLength = 27;
const char kAliasRawWriteDigits[] = "G4";
const int kAliasHeadLength = 9;
const char kAliasTypeDigit[] = "3";
const int kAliasSingleAt = 12;
const int kAddressKindAt = 13;
const int kAliasIDLength = 53;
static_assert(kAliasIDLength < KVL_KeyAssociation::kAliasClipIDSize, "an alias id fits a clip id buffer");

// The core's error for a clip stored under an id other than the one
// expected.
const int kAliasIdentityChangedCode = -10205;
// Each association's item is read into a buffer of this size when counted.
const int kCountReadSize = 1024;
// Room for the decimal suffix of an association.
const int kSuffixSize = 16;
// A write the cluster refused because another client changed the alias
// clip's mutable items meanwhile is tried again on the clip re-opened, this
// many times more.
const int kConcurrentWriteRetries = 3;
// Locks by alias id: creations of one alias clip in this process run one
// after the other.
const int kAliasLockStripes = 16;
// The write records the previous clip id, as the core does for this option.
const unsigned char kWriteRecordingPrevious = 1;

bool associationLogOn(KQLogging::verbosity_level_t level) { return KQLogging::isDebugLogging(level, KQLogging::APP); }

// An input stream of the call layer, closed on every path.
using StAliasStream = StKQHandle<KQBasicGenericStream, &KQAPI_Access::KQStream_Close>;

// The name of an association's item: entry 1 has no suffix, entry k > 1 the
// suffix k - 1.
std::string associationItem(const char* prefix, int entry) {
  std::string name(prefix);
  if (entry > 1) {
    char suffix[kSuffixSize];
    std::snprintf(suffix, sizeof suffix, "%d", entry - 1);
    name += suffix;
  }
  return name;
}

// Copies the template into out with each placeholder replaced by the next
// part; the caller checked that it fits.
int fillTemplate(const char* text, const char* const (&parts)[3], char* out) {
  int written = 0;
  int part = 0;
  for (const char* at = text; *at != '\0';) {
    if (part < 3 && std::strncmp(at, kPlaceholder, sizeof kPlaceholder - 1) == 0) {
      const size_t length = std::strlen(parts[part]);
      std::memcpy(out + written, parts[part], length);
      written += static_cast<int>(length);
      ++part;
      at += sizeof kPlaceholder - 1;
    } else {
      out[written++] = *at++;
    }
  }
  out[written] = '\0';
  return written;
}

std::string aliasIDOf(const char* address) {
  // The id is cut from fixed places of the address: any other length gives
  // an id no write keeps.
  if (::strnlen(address, kContentAddressLength + 1) != static_cast<size_t>(kContentAddressLength)) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_KeyAssociation] Content address '%s' is not %d characters", address, kContentAddressLength);
    throw VIMOrvalaException(kAliasIdentityChangedCode);
  }
  std::string id(address, kContentAddressLength);
  id += kAliasRawWriteDigits;
  id.append(address, kAliasHeadLength);
  id += kAliasTypeDigit;
  id += address[kAliasSingleAt];
  id.append(address + kAddressKindAt + 1, kContentAddressLength - kAddressKindAt - 1);
  return id;
}

void raiseInvalid(const char* message) {
  VIMInvalidParamException e;
  e.setMessage("%s", message);
  throw e;
}

// A key or value of kValueSize characters or more is read back cut by every
// lookup, so an association holding one could never be found.
void requireStorable(const char* operation, const char* what, const char* text) {
  if (text == nullptr) {
    VIMInvalidParamException e;
    e.setMessage("KVL_KeyAssociation::%s - %s is NULL", operation, what);
    throw e;
  }
  if (::strnlen(text, KVL_KeyAssociation::kValueSize) >= static_cast<size_t>(KVL_KeyAssociation::kValueSize)) {
    VIMInvalidParamException e;
    e.setMessage("KVL_KeyAssociation::%s - %s size too long", operation, what);
    throw e;
  }
}

// Reads a mutable item of up to size bytes; the full length with its
// terminator goes to fullLength.
void readItem(KQClip* clip, const std::string& name, int size, char* buffer, int* fullLength) {
  *fullLength = size;
  buffer[0] = '\0';
  KQAPI_Access::KQClip_GetMutableAttribute(clip, name.c_str(), size, buffer, fullLength);
}

KQMutex& aliasLock(const char (&aliasClipID)[KVL_KeyAssociation::kAliasClipIDSize]) {
  static KQMutex stripes[kAliasLockStripes];
  const uint32_t hash =
      VIM_FastHash::getHash(aliasClipID, static_cast<unsigned>(::strnlen(aliasClipID, sizeof aliasClipID)));
  return stripes[hash % kAliasLockStripes];
}

// The pool ids of the capability's "pools" list, "default" read as the
// empty pool id; a cluster that lists none, or has no list, gives the empty
// pool id alone. Any other failure passes on.
void readPoolList(KVL_XSystem* xsystem, const char* capability, KVL_SmartStringArray& poolIDs) {
  KQStringBuffer name(capability);
  KQStringBuffer attribute(KQAPI_Access::sCapability_ATTR_KQ_POOLS);
  KQStringBuffer list;
  try {
    KQAPI_Access::KQPool_GetCapability(xsystem->getPool(), name, attribute, list);
  } catch (const VIMFieldNotFoundException&) {
    if (associationLogOn(KQLogging::LEVEL_DEBUG)) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                     "[KVL_KeyAssociation] No '%s' pool list: the default pool alone", capability);
    }
    list.clear();
  }
  try {
    KVL_SmartStringArray pieces(list.toStringConst(), kPoolListDelimiters);
    for (int i = 0; i < pieces.size(); ++i) {
      const char* piece = pieces[i]->toStringConst();
      std::unique_ptr<KQStringBuffer> id(new KQStringBuffer(std::strcmp(piece, kDefaultPoolName) == 0 ? "" : piece));
      poolIDs.push_back(id.get());
      id.release();
    }
    if (pieces.size() == 0) {
      std::unique_ptr<KQStringBuffer> id(new KQStringBuffer(""));
      poolIDs.push_back(id.get());
      id.release();
    }
  } catch (KQException& e) {
    KQAPI_Access::throwConvertedException(e);
  }
}

}  // namespace

KQBasicGenericStream* KVL_KeyAssociation::buildAliasClipStreamFromKey(KVL_XSystem*, const char* key, const char* poolID,
                                                                      char (&aliasClipID)[kAliasClipIDSize],
                                                                      char* buffer, int* length) {
  if (key == nullptr) {
    raiseInvalid("KVL_KeyAssociation::buildAliasClipStreamFromKey - Key is NULL");
  }
  const std::string pool = poolID != nullptr ? poolID : "";
  const std::string poolLines =
      pool.empty() ? std::string() : kPoolLinesFormatStart + pool + kPoolLinesFormatMiddle + pool + kPoolLinesFormatEnd;
  const long long limit = length != nullptr ? *length : sMAX_BUFFER;
  const long long needed = static_cast<long long>(poolLines.size()) +
                           static_cast<long long>(std::strlen(sAssociationTableName)) +
                           static_cast<long long>(std::strlen(key)) + sGDFTemplateLen;
  if (needed >= limit || (buffer == nullptr && needed >= sMAX_BUFFER)) {
    raiseInvalid("KVL_KeyAssociation::buildAliasClipStreamFromKey - Key size too long");
  }
  std::unique_ptr<char[]> scratch;
  char* out = buffer;
  if (out == nullptr) {
    scratch.reset(new (std::nothrow) char[sMAX_BUFFER]);
    if (!scratch) throw VIMOutOfMemoryException();
    out = scratch.get();
  }
  const char* const parts[3] = {poolLines.c_str(), sAssociationTableName, key};
  const int written = fillTemplate(sGDFTemplate, parts, out);
  if (length != nullptr) *length = written;

  StAliasStream stream(KQAPI_Access::KQStream_CreateBufferForInput(out, static_cast<unsigned long>(written)));
  if (stream.get() == nullptr) throw VIMOutOfMemoryException();
  char address[kAliasClipIDSize] = {};
  KQAPI_Access::KQStream_CalcClipID(stream.get(), written, address);
  const std::string id = aliasIDOf(address);
  std::memcpy(aliasClipID, id.c_str(), kAliasIDLength + 1);

  if (associationLogOn(KQLogging::LEVEL_DBG1)) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_KeyAssociation] Built mapping clip: %s (pool: '%s')",
                   aliasClipID, pool.c_str());
  }
  if (buffer == nullptr) return nullptr;
  return stream.release();
}

int KVL_KeyAssociation::getNumOfExistingAssociations(KQClip* clip) {
  char value[kCountReadSize];
  for (int count = 0; count < kMaxAssociations; ++count) {
    int length = 0;
    try {
      readItem(clip, associationItem(sAssociationMMetaFieldXUIDPrefix, count + 1), kCountReadSize, value, &length);
    } catch (const VIM_Exception&) {
      return count;
    }
    if (value[0] == '\0') return count;
  }
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                 "[KVL_KeyAssociation] Mapping clip holds %d associations or more: counted no further",
                 kMaxAssociations);
  return kMaxAssociations;
}

int KVL_KeyAssociation::getNumOfExistingAssociations(KVL_XSystem* xsystem, char* clipID) {
  try {
    StKQClip clip(KQAPI_Access::KQClip_Open(xsystem->getPool(), clipID));
    return getNumOfExistingAssociations(clip.get());
  } catch (const VIM_Exception&) {
    return 0;
  }
}

void KVL_KeyAssociation::getWritePoolID(KVL_XSystem* xsystem, char (&poolID)[kValueSize]) {
  poolID[0] = '\0';
  try {
    KQStringBuffer id;
    KQAPI_Access::KQPool_GetPoolIDForWrite(xsystem->getPool(), id);
    std::strncpy(poolID, id.toStringConst(), sizeof poolID - 1);
    poolID[sizeof poolID - 1] = '\0';
  } catch (const VIM_Exception& e) {
    poolID[0] = '\0';
    if (associationLogOn(KQLogging::LEVEL_DEBUG)) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                     "[KVL_KeyAssociation] No write pool id (status %d): the default pool", e.getStatus());
    }
  }
}

void KVL_KeyAssociation::getReadPoolIDs(KVL_XSystem* xsystem, KVL_SmartStringArray& poolIDs) {
  readPoolList(xsystem, KQAPI_Access::sCapability_KQ_READ, poolIDs);
}

void KVL_KeyAssociation::getDeletePoolIDs(KVL_XSystem* xsystem, KVL_SmartStringArray& poolIDs) {
  readPoolList(xsystem, KQAPI_Access::sCapability_KQ_DELETE, poolIDs);
}

void KVL_KeyAssociation::createAlias(KVL_XSystem* xsystem, const char* key, const char* value) {
  requireStorable("createAlias", "Key", key);
  requireStorable("createAlias", "Value", value);
  char poolID[kValueSize];
  getWritePoolID(xsystem, poolID);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[sMAX_BUFFER]);
  if (!buffer) throw VIMOutOfMemoryException();
  int length = sMAX_BUFFER;
  char aliasID[kAliasClipIDSize] = {};
  StAliasStream built(buildAliasClipStreamFromKey(xsystem, key, poolID, aliasID, buffer.get(), &length));
  if (built.get() == nullptr) throw VIMOutOfMemoryException();
  KQPool* pool = xsystem->getPool();

  // Held across the cluster traffic of this one alias clip, and never with
  // another lock of ours: a second creator in this process then finds what
  // the first wrote.
  StCriticalSection serialised(&aliasLock(aliasID));
  for (int attempt = 0;; ++attempt) {
    StAliasStream fresh(
        attempt == 0 ? nullptr
                     : KQAPI_Access::KQStream_CreateBufferForInput(buffer.get(), static_cast<unsigned long>(length)));
    KQBasicGenericStream* stream = attempt == 0 ? built.get() : fresh.get();
    try {
      const bool exists = KQAPI_Access::KQClip_Exists(pool, aliasID);
      if (!exists && stream == nullptr) throw VIMOutOfMemoryException();
      StKQClip clip(exists ? KQAPI_Access::KQClip_Open(pool, aliasID)
                           : KQAPI_Access::KQClip_RawOpen(pool, aliasID, stream));
      const int count = getNumOfExistingAssociations(clip.get());
      if (count > 0) {
        // The pair already the newest: the lookup answers it as it is.
        char stored[kValueSize];
        int storedLength = 0;
        readItem(clip.get(), associationItem(sAssociationMMetaFieldXUIDPrefix, count), kValueSize, stored,
                 &storedLength);
        if (storedLength <= kValueSize && std::strcmp(stored, key) == 0) {
          readItem(clip.get(), associationItem(sAssociationMMetaFieldClipIDPrefix, count), kValueSize, stored,
                   &storedLength);
          if (storedLength <= kValueSize && std::strcmp(stored, value) == 0) {
            if (associationLogOn(KQLogging::LEVEL_DBG1)) {
              KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP,
                             "[KVL_KeyAssociation] Mapping clip holds the association already: %s (pool: '%s')",
                             aliasID, poolID);
            }
            return;
          }
        }
      }
      if (count >= kMaxAssociations) {
        VIMOperationNotAllowedException full;
        full.setMessage("KVL_KeyAssociation::createAlias - Mapping clip holds %d associations", count);
        throw full;
      }
      KQAPI_Access::KQClip_SetMutableAttribute(
          clip.get(), associationItem(sAssociationMMetaFieldClipIDPrefix, count + 1).c_str(), value);
      KQAPI_Access::KQClip_SetMutableAttribute(
          clip.get(), associationItem(sAssociationMMetaFieldXUIDPrefix, count + 1).c_str(), key);
      KQAPI_Access::KQClip_SetTestModeExempt(clip.get(), true);
      // Another process adding to the same alias clip meanwhile makes the
      // cluster refuse the write instead of one association replacing the
      // other.
      KQAPI_Access::KQClip_SetVerifyMutableMetadata(clip.get(), true);
      char written[kAliasClipIDSize] = {};
      KQAPI_Access::KQClip_Write(clip.get(), written, kWriteRecordingPrevious);
      if (std::strcmp(written, aliasID) != 0) {
        // Lookups derive the id from the key: an alias stored under another
        // one is never found.
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                       "[KVL_KeyAssociation] Mapping clip %s written as %s (pool: '%s')", aliasID, written, poolID);
        throw VIMOrvalaException(kAliasIdentityChangedCode);
      }
      if (associationLogOn(KQLogging::LEVEL_DBG1)) {
        KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP,
                       "[KVL_KeyAssociation] Mapping clip created: %s (pool: '%s')", written, poolID);
      }
      return;
    } catch (const VIMMutableMetadataConcurrencyException&) {
      if (attempt >= kConcurrentWriteRetries) throw;
      if (associationLogOn(KQLogging::LEVEL_DEBUG)) {
        KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                       "[KVL_KeyAssociation] Mapping clip %s changed meanwhile: read again", aliasID);
      }
    }
  }
}

void KVL_KeyAssociation::getAliasedValue(KVL_XSystem* xsystem, const char* key, char* value, int* valueLen,
                                         char (*aliasClipID)[kAliasClipIDSize]) {
  if (valueLen == nullptr || value == nullptr || *valueLen <= 0 || *valueLen > kValueSize) {
    raiseInvalid("KVL_KeyAssociation::getAliasedValue - Invalid value pointer or value length");
  }
  const int size = *valueLen;
  KVL_SmartStringArray pools;
  getReadPoolIDs(xsystem, pools);
  for (int p = 0; p < pools.size(); ++p) {
    const char* poolID = pools[p]->toStringConst();
    char aliasID[kAliasClipIDSize] = {};
    buildAliasClipStreamFromKey(xsystem, key, poolID, aliasID, nullptr, nullptr);
    KQClip* opened = nullptr;
    try {
      opened = KQAPI_Access::KQClip_Open(xsystem->getPool(), aliasID);
    } catch (const VIMXSetInaccessibleException&) {
      continue;
    }
    StKQClip clip(opened);
    bool found = false;
    try {
      // The newest association first: the first one of the key answers.
      for (int entry = getNumOfExistingAssociations(clip.get()); entry >= 1 && !found; --entry) {
        char stored[kValueSize];
        int storedLength = 0;
        readItem(clip.get(), associationItem(sAssociationMMetaFieldXUIDPrefix, entry), kValueSize, stored,
                 &storedLength);
        // A stored key longer than the buffer was cut: it is not this one.
        if (storedLength > kValueSize || std::strcmp(stored, key) != 0) continue;
        int full = size;
        readItem(clip.get(), associationItem(sAssociationMMetaFieldClipIDPrefix, entry), size, value, &full);
        *valueLen = full;
        found = true;
      }
    } catch (const VIM_Exception& e) {
      value[0] = '\0';
      *valueLen = 0;
      if (associationLogOn(KQLogging::LEVEL_DEBUG)) {
        KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                       "[KVL_KeyAssociation] Mapping clip %s not read (status %d)", aliasID, e.getStatus());
      }
    }
    if (found) {
      if (associationLogOn(KQLogging::LEVEL_DBG1)) {
        KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP,
                       "[KVL_KeyAssociation] Found mapping clip : %s (pool '%s')", aliasID, poolID);
      }
      if (aliasClipID != nullptr) std::memcpy(*aliasClipID, aliasID, sizeof aliasID);
      return;
    }
  }
  value[0] = '\0';
  *valueLen = 0;
  throw VIMXSetInaccessibleException();
}

void KVL_KeyAssociation::deleteAliases(KVL_XSystem* xsystem, const char* key) {
  requireStorable("deleteAliases", "Key", key);
  KVL_SmartStringArray pools;
  getDeletePoolIDs(xsystem, pools);
  std::exception_ptr first;
  for (int p = 0; p < pools.size(); ++p) {
    const char* poolID = pools[p]->toStringConst();
    char aliasID[kAliasClipIDSize] = {};
    // With the key checked no pool id makes the descriptor too long (the
    // whole list arrives in KQAPI_Access::kCapabilityValueSize bytes), so no
    // pool stops the loop here.
    buildAliasClipStreamFromKey(xsystem, key, poolID, aliasID, nullptr, nullptr);
    try {
      KQAPI_Access::KQClip_Delete(xsystem->getPool(), aliasID);
      if (associationLogOn(KQLogging::LEVEL_DBG1)) {
        KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP,
                       "[KVL_KeyAssociation] Deleted mapping clip : %s (pool '%s')", aliasID, poolID);
      }
    } catch (const VIMXSetInaccessibleException&) {
      // The alias lives in one of the pools: none here is no failure.
      if (associationLogOn(KQLogging::LEVEL_DBG1)) {
        KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_KeyAssociation] No mapping clip %s (pool '%s')",
                       aliasID, poolID);
      }
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[KVL_KeyAssociation] Mapping clip %s (pool '%s') not deleted (status %d)", aliasID, poolID,
                     e.getStatus());
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}
