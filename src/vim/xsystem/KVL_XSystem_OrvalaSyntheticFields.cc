/*
 * Serves a fixed table of vendor field names for the XSystem, each mapped to a pool or global core
 * option, pool information, the log settings, the core's test mode, the registered application
 * text or the pool's profile clip. Every accessor finds the entry by exact name, checks the
 * entry's MIME type against the call and then dispatches on its kind, so the table alone decides
 * which names exist, their types and where their values live. cache lists the names only once the
 * XSystem is authenticated and has a pool. The object keeps only the XSystem pointer; the log
 * settings and application registration are reached through static calls.
 */
#include "KVL_XSystem_OrvalaSyntheticFields.h"

#include <cstring>

#include "KQAPI_Access.h"
#include "KQAPI_AccessUnits.h"
#include "KQCore.h"
#include "KQError.h"
#include "KQStringBuffer.h"
#include "KVL_FieldNameCache.h"
#include "KVL_XSystem.h"
#include "KVL_XSystem_SyntheticLogSettings.h"
#include "KVL_XUID.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"

namespace {

// The order matters: vendorIsPoolInformation treats every kind from kCapacity through
// kReplicaAddress as pool information, so inserting a kind inside that run makes it read-only.
enum class VendorKind {
  kPoolOption,
  kGlobalOption,
  kCapacity,
  kFreeSpace,
  kClusterID,
  kClusterName,
  kClusterVersion,
  kReplicaAddress,
  kEmbeddedMaxSize,
  kTestMode,
  kApplicationName,
  kApplicationVersion,
  kProfileXSet,
  kLogLevel,
  kLogVerbosity,
  kLogPath,
};

// One row of the field table; type points at one of the shared MIME-type constants, which the
// accessors compare by address, not by text.
struct VendorEntry {
  const char* name;
  VendorKind kind;
  const char* type;    // one of the XAM MIME types
  const char* option;  // the core option of an option field
};

// In listing order (the conditional names are listed by cache itself).
const VendorEntry kVendorEntries[] = {
    {"kvlorvala.buffersize", VendorKind::kPoolOption, kXamMimeInt, "buffersize"},
    {"kvlorvala.timeout", VendorKind::kPoolOption, kXamMimeInt, "timeout"},
    {"kvlorvala.retrycount", VendorKind::kGlobalOption, kXamMimeInt, "retrycount"},
    {"kvlorvala.retrysleep", VendorKind::kGlobalOption, kXamMimeInt, "retrysleep"},
    {"kvlorvala.maxconnections", VendorKind::kGlobalOption, kXamMimeInt, "maxconnections"},
    {"kvlorvala.enable.multicluster.failover", VendorKind::kPoolOption, kXamMimeBoolean, "multiclusterfailover"},
    {"kvlorvala.default.collision.avoidance", VendorKind::kPoolOption, kXamMimeBoolean, "collisionavoidance"},
    {"kvlorvala.prefetch.size", VendorKind::kPoolOption, kXamMimeInt, "prefetchsize"},
    {"kvlorvala.cluster.non.avail.time", VendorKind::kGlobalOption, kXamMimeInt, "clusternonavailtime"},
    {"kvlorvala.probe.limit", VendorKind::kGlobalOption, kXamMimeInt, "probetimelimit"},
    {"kvlorvala.embedded.data.threshold", VendorKind::kGlobalOption, kXamMimeInt, "embedding_threshold"},
    {"kvlorvala.embedded.data.maxsize", VendorKind::kEmbeddedMaxSize, kXamMimeInt, nullptr},
    {"kvlorvala.open.strategy", VendorKind::kGlobalOption, kXamMimeInt, "openstrategy"},
    {"kvlorvala.multicluster.read.strategy", VendorKind::kGlobalOption, kXamMimeInt, "multicluster_read_strategy"},
    {"kvlorvala.multicluster.write.strategy", VendorKind::kGlobalOption, kXamMimeInt, "multicluster_write_strategy"},
    {"kvlorvala.multicluster.delete.strategy", VendorKind::kGlobalOption, kXamMimeInt,
     "multicluster_delete_strategy"},
    {"kvlorvala.multicluster.exists.strategy", VendorKind::kGlobalOption, kXamMimeInt,
     "multicluster_exists_strategy"},
    {"kvlorvala.multicluster.query.strategy", VendorKind::kGlobalOption, kXamMimeInt, "multicluster_query_strategy"},
    {"kvlorvala.multicluster.read.clusters", VendorKind::kGlobalOption, kXamMimeInt, "multicluster_read_clusters"},
    {"kvlorvala.multicluster.write.clusters", VendorKind::kGlobalOption, kXamMimeInt, "multicluster_write_clusters"},
    {"kvlorvala.multicluster.delete.clusters", VendorKind::kGlobalOption, kXamMimeInt,
     "multicluster_delete_clusters"},
    {"kvlorvala.multicluster.exists.clusters", VendorKind::kGlobalOption, kXamMimeInt,
     "multicluster_exists_clusters"},
    {"kvlorvala.multicluster.query.clusters", VendorKind::kGlobalOption, kXamMimeInt, "multicluster_query_clusters"},
    {".xsystem.log.level", VendorKind::kLogLevel, kXamMimeInt, nullptr},
    {".xsystem.log.verbosity", VendorKind::kLogVerbosity, kXamMimeInt, nullptr},
    {".xsystem.log.path", VendorKind::kLogPath, kXamMimeString, nullptr},
    {"kvlorvala.xam.vim.test.mode", VendorKind::kTestMode, kXamMimeBoolean, nullptr},
    {"kvlorvala.poolinfo.capacity", VendorKind::kCapacity, kXamMimeInt, nullptr},
    {"kvlorvala.poolinfo.freeSpace", VendorKind::kFreeSpace, kXamMimeInt, nullptr},
    {"kvlorvala.poolinfo.clusterID", VendorKind::kClusterID, kXamMimeString, nullptr},
    {"kvlorvala.poolinfo.clusterName", VendorKind::kClusterName, kXamMimeString, nullptr},
    {"kvlorvala.poolinfo.version", VendorKind::kClusterVersion, kXamMimeString, nullptr},
    {"kvlorvala.poolinfo.replicaAddress", VendorKind::kReplicaAddress, kXamMimeString, nullptr},
    {"kvlorvala.application.name", VendorKind::kApplicationName, kXamMimeString, nullptr},
    {"kvlorvala.application.version", VendorKind::kApplicationVersion, kXamMimeString, nullptr},
    {"kvlorvala.profile.xset", VendorKind::kProfileXSet, kXamMimeXUID, nullptr},
};

// Linear strcmp scan over the table; a null or unknown name yields null rather than throwing.
const VendorEntry* vendorEntryOf(const char* name) {
  if (name == nullptr) {
    return nullptr;
  }
  for (const VendorEntry& entry : kVendorEntries) {
    if (std::strcmp(name, entry.name) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

// Unknown names raise 1013 here, so every accessor below can assume a table row.
const VendorEntry& vendorRequireEntry(const char* name) {
  const VendorEntry* entry = vendorEntryOf(name);
  if (entry == nullptr) {
    throw VIMFieldNotFoundException();
  }
  return *entry;
}

// Example: kClusterName lies between kCapacity and kReplicaAddress, so it counts; kEmbeddedMaxSize
// lies before kCapacity and does not.
bool vendorIsPoolInformation(VendorKind kind) { return kind >= VendorKind::kCapacity && kind <= VendorKind::kReplicaAddress; }

// The pool a pool option needs: 1013 without one.
KQPool* vendorRequirePool(KVL_XSystem* xsystem) {
  KQPool* pool = xsystem->getPool();
  if (pool == nullptr) {
    throw VIMFieldNotFoundException();
  }
  return pool;
}

// Pool options need a connected pool (1013 otherwise); global options are read without one.
int vendorGetOption(KVL_XSystem* xsystem, const VendorEntry& entry) {
  if (entry.kind == VendorKind::kPoolOption) {
    return KQAPI_Access::KQPool_GetIntOption(vendorRequirePool(xsystem), entry.option);
  }
  return KQAPI_Access::KQPool_GetGlobalOption(entry.option);
}

// Same split as vendorGetOption: only pool options require the pool.
void vendorSetOption(KVL_XSystem* xsystem, const VendorEntry& entry, int value) {
  if (entry.kind == VendorKind::kPoolOption) {
    KQAPI_Access::KQPool_SetIntOption(vendorRequirePool(xsystem), entry.option, value);
  } else {
    KQAPI_Access::KQPool_SetGlobalOption(entry.option, value);
  }
}

// Zeroing first means any field the core leaves unwritten reads as 0 or an empty, terminated text.
void vendorPoolInfo(KVL_XSystem* xsystem, KQPoolInfo* info) {
  std::memset(info, 0, sizeof(*info));
  KQAPI_Access::KQPool_GetPoolInfoStructure(xsystem->getPool(), info);
}

// The registered application name or version, cut to what is shown.
void vendorApplicationText(VendorKind kind, char* value) {
  KQStringBuffer text;
  if (kind == VendorKind::kApplicationName) {
    KQAPI_Access::KQPool_GetRegisteredApplicationName(text);
  } else {
    KQAPI_Access::KQPool_GetRegisteredApplicationVersion(text);
  }
  // The buffer size passed is one past kMaxApplicationTextBytes, leaving room for the terminator
  // after the longest text shown.
  KQAPI_AccessUnits::copyCut(value, KVL_XSystem_OrvalaSyntheticFields::kMaxApplicationTextBytes + 1,
                             text.toStringConst());
}

// Statuses of a profile-clip read that mean the pool has no profile XSet:
// the cluster names none, the item is missing or empty, the clip is gone.
bool vendorIsProfileAbsent(int status) {
  // A profile-clip read failing with any of these statuses is reported as "no profile" by
  // readProfileClipID; every other status passes on.
  return status == VIMFieldNotFoundException::kStatus || status == VIMXSetInaccessibleException::kStatus ||
         status == KQ_PROFILECLIPID_NOTFOUND_ERR || status == KQ_SDK_INTERNAL_ERR;
}

}  // namespace

// Counts every row, including the names cache lists only conditionally.
const int KVL_XSystem_OrvalaSyntheticFields::kFieldCount = sizeof(kVendorEntries) / sizeof(kVendorEntries[0]);

KVL_XSystem_OrvalaSyntheticFields::KVL_XSystem_OrvalaSyntheticFields(KVL_XSystem* xsystem) : mXSystem(xsystem) {
  // The log settings are reached through static calls, so constructing another instance resets
  // values an earlier one set.
  KVL_XSystem_SyntheticLogSettings::resetToDefaults();
}

KVL_XSystem_OrvalaSyntheticFields::~KVL_XSystem_OrvalaSyntheticFields() {}

bool KVL_XSystem_OrvalaSyntheticFields::isMapped(const char* name) { return vendorEntryOf(name) != nullptr; }

void KVL_XSystem_OrvalaSyntheticFields::cache(KVL_FieldNameCache* cache) {
  // Before authentication or connect the listing adds no vendor name at all.
  if (!mXSystem->isAuthenticated() || mXSystem->getPool() == nullptr) {
    return;
  }
  for (const VendorEntry& entry : kVendorEntries) {
    switch (entry.kind) {
      case VendorKind::kTestMode:
        // The test-mode name appears only while the core reports test mode on.
        if (KQCore::isTestModeEnabled()) {
          cache->addField(entry.name);
        }
        break;
      case VendorKind::kApplicationName:
      case VendorKind::kApplicationVersion: {
        char text[kTextSize] = {};
        vendorApplicationText(entry.kind, text);
        // Application name and version are listed only once some text has been registered.
        if (text[0] != '\0') {
          cache->addField(entry.name);
        }
        break;
      }
      case VendorKind::kProfileXSet: {
        // Listed only when the pool names a profile clip; a listing shows
        // what can be read and never fails for it.
        char clipID[KVL_XUID::kClipIDBufferSize] = {};
        try {
          if (readProfileClipID(clipID) && clipID[0] != '\0') {
            cache->addField(entry.name);
          }
        } catch (const VIM_Exception&) {
        }
        break;
      }
      default:
        cache->addField(entry.name);
    }
  }
}

// Copies the type text with its terminator; unknown names raise 1013 before anything is written.
void KVL_XSystem_OrvalaSyntheticFields::getFieldType(const char* name, char* mimeType) {
  const char* type = vendorRequireEntry(name).type;
  std::memcpy(mimeType, type, std::strlen(type) + 1);
}

void KVL_XSystem_OrvalaSyntheticFields::getFieldLength(const char* name, int64_t* length) {
  const VendorEntry& entry = vendorRequireEntry(name);
  // Fixed sizes for fixed types; only string fields are read to measure them, so their length is
  // the current text's byte count without terminator.
  if (entry.type == kXamMimeInt) {
    *length = 8;
  } else if (entry.type == kXamMimeBoolean) {
    *length = 1;
  } else if (entry.type == kXamMimeXUID) {
    *length = kXUIDSize;
  } else {
    char text[kTextSize] = {};
    getString(name, text);
    *length = static_cast<int64_t>(std::strlen(text));
  }
}

// Pool information and the embedded max size are read-only; setInt and setString refuse the others
// of their kinds by their own rules.
void KVL_XSystem_OrvalaSyntheticFields::getFieldReadOnly(const char* name, bool* readOnly) {
  const VendorKind kind = vendorRequireEntry(name).kind;
  *readOnly = vendorIsPoolInformation(kind) || kind == VendorKind::kEmbeddedMaxSize;
}

void KVL_XSystem_OrvalaSyntheticFields::getBoolean(const char* name, bool* value) {
  const VendorEntry& entry = vendorRequireEntry(name);
  // A name of another type answers 1013, like an unknown name.
  if (entry.type != kXamMimeBoolean) {
    throw VIMFieldNotFoundException();
  }
  if (entry.kind == VendorKind::kTestMode) {
    *value = KQCore::isTestModeEnabled() != 0;
  } else {
    *value = vendorGetOption(mXSystem, entry) != 0;
  }
}

// Pool and global options reach the default branch; the two pool-information integers come from
// one pool-info read.
void KVL_XSystem_OrvalaSyntheticFields::getInt(const char* name, int64_t* value) {
  const VendorEntry& entry = vendorRequireEntry(name);
  if (entry.type != kXamMimeInt) {
    throw VIMFieldNotFoundException();
  }
  switch (entry.kind) {
    case VendorKind::kCapacity:
    case VendorKind::kFreeSpace: {
      KQPoolInfo info;
      vendorPoolInfo(mXSystem, &info);
      *value = entry.kind == VendorKind::kCapacity ? info.capacity : info.freeSpace;
      return;
    }
    case VendorKind::kEmbeddedMaxSize:
      *value = kEmbeddedDataMaxSize;
      return;
    case VendorKind::kLogLevel:
      *value = KVL_XSystem_SyntheticLogSettings::getLevel();
      return;
    case VendorKind::kLogVerbosity:
      *value = KVL_XSystem_SyntheticLogSettings::getVerbosity();
      return;
    default:
      *value = static_cast<int64_t>(vendorGetOption(mXSystem, entry));
  }
}

// The string kinds left after log path and application text are the four pool-information texts.
void KVL_XSystem_OrvalaSyntheticFields::getString(const char* name, char* value) {
  const VendorEntry& entry = vendorRequireEntry(name);
  if (entry.type != kXamMimeString) {
    throw VIMFieldNotFoundException();
  }
  if (entry.kind == VendorKind::kLogPath) {
    KVL_XSystem_SyntheticLogSettings::getPath(value);
    return;
  }
  if (entry.kind == VendorKind::kApplicationName || entry.kind == VendorKind::kApplicationVersion) {
    vendorApplicationText(entry.kind, value);
    return;
  }
  KQPoolInfo info;
  vendorPoolInfo(mXSystem, &info);
  // The last arm catches kReplicaAddress, the only string kind not named earlier in the chain.
  const char* text = entry.kind == VendorKind::kClusterID     ? info.clusterID
                     : entry.kind == VendorKind::kClusterName ? info.clusterName
                     : entry.kind == VendorKind::kClusterVersion
                         ? info.clusterVersion
                         : info.replicaAddresses;
  // The record's texts are terminated and shorter than kTextSize.
  std::memcpy(value, text, std::strlen(text) + 1);
}

// Every failure to produce the profile XUID (non-profile name, no pool, absent profile,
// unconvertible id) answers 1013.
void KVL_XSystem_OrvalaSyntheticFields::getXUID(const char* name, char* value) {
  if (vendorRequireEntry(name).kind != VendorKind::kProfileXSet) {
    throw VIMFieldNotFoundException();
  }
  char clipID[KVL_XUID::kClipIDBufferSize] = {};
  // False means no pool or an absent profile; other read failures pass on with their status.
  if (!readProfileClipID(clipID)) {
    throw VIMFieldNotFoundException();
  }
  char binary[KVL_XUID::kXUIDSize];
  try {
    KVL_XUID(clipID, true).getXUID(binary);
  } catch (const VIM_Exception&) {
    // An id no XUID can carry is no profile XSet an application could open.
    throw VIMFieldNotFoundException();
  }
  std::memcpy(value, binary, sizeof(binary));
}

// Boolean options are stored by the core as integers 1 and 0.
void KVL_XSystem_OrvalaSyntheticFields::setBoolean(const char* name, bool value) {
  const VendorEntry& entry = vendorRequireEntry(name);
  if (entry.type != kXamMimeBoolean) {
    throw VIMFieldNotFoundException();
  }
  if (entry.kind == VendorKind::kTestMode) {
    KQCore::setTestMode(value ? 1 : 0);
  } else {
    vendorSetOption(mXSystem, entry, value ? 1 : 0);
  }
}

void KVL_XSystem_OrvalaSyntheticFields::setInt(const char* name, int64_t value) {
  const VendorEntry& entry = vendorRequireEntry(name);
  // Pool-information integers fall to the default branch and answer 1013, not the read-only
  // status.
  switch (entry.kind) {
    case VendorKind::kEmbeddedMaxSize:
      throw VIMReadOnlyFieldException();
    case VendorKind::kLogLevel:
      KVL_XSystem_SyntheticLogSettings::setLevel(value);
      return;
    case VendorKind::kLogVerbosity:
      KVL_XSystem_SyntheticLogSettings::setVerbosity(value);
      return;
    case VendorKind::kPoolOption:
    case VendorKind::kGlobalOption:
      // A boolean option set through setInt answers 1013, as a type mismatch.
      if (entry.type == kXamMimeInt) {
        // The core's options are 32-bit: the low half is passed on.
        vendorSetOption(mXSystem, entry, static_cast<int>(static_cast<uint32_t>(value)));
        return;
      }
      throw VIMFieldNotFoundException();
    default:
      throw VIMFieldNotFoundException();
  }
}

void KVL_XSystem_OrvalaSyntheticFields::setString(const char* name, const char* value) {
  // Every non-writable name, including option and pool-information names of other types, answers
  // the read-only status here.
  switch (vendorRequireEntry(name).kind) {
    case VendorKind::kApplicationName:
      KQAPI_Access::KQPool_RegisterApplicationName(value);
      return;
    case VendorKind::kApplicationVersion:
      KQAPI_Access::KQPool_RegisterApplicationVersion(value);
      return;
    case VendorKind::kLogPath:
      KVL_XSystem_SyntheticLogSettings::setPath(value);
      return;
    default:
      throw VIMReadOnlyFieldException();
  }
}

void KVL_XSystem_OrvalaSyntheticFields::setXUID(const char* name, const char* value) {
  // Any name other than the profile XSet is refused as read-only, whatever its type.
  if (vendorRequireEntry(name).kind != VendorKind::kProfileXSet) {
    throw VIMReadOnlyFieldException();
  }
  // Any conversion or core failure in this block is reported as 1005 (not supported), hiding its
  // own status.
  try {
    const KVL_XUID xuid(value, false);
    char clipID[KVL_XUID::kClipIDBufferSize] = {};
    // A valid XUID contributes the clip id it carries; otherwise its bytes are tried as a clip
    // id's text.
    if (xuid.isValid()) {
      xuid.extractClipID(clipID);
    } else {
      // Not an XUID: the bytes are taken as a clip id's text (1029 when no
      // terminator lies within a clip id's buffer).
      xuid.getAsClipID(clipID);
    }
    KQAPI_Access::KQPool_SetClipID(mXSystem->getPool(), clipID);
  } catch (const VIM_Exception&) {
    throw VIMNotSupportedException();
  }
}

// Fills clipID only on success; true with an empty id is possible, which is why cache also checks
// the first byte.
bool KVL_XSystem_OrvalaSyntheticFields::readProfileClipID(char* clipID) {
  KQPool* pool = mXSystem->getPool();
  // Unconnected: no profile, without raising.
  if (pool == nullptr) {
    return false;
  }
  char id[KVL_XUID::kClipIDBufferSize] = {};
  try {
    KQAPI_Access::KQPool_GetClipID(pool, id);
  } catch (const VIM_Exception& e) {
    if (vendorIsProfileAbsent(e.getStatus())) {
      return false;
    }
    throw;
  }
  // The whole buffer is copied, so clipID must be at least KVL_XUID::kClipIDBufferSize bytes.
  std::memcpy(clipID, id, sizeof(id));
  return true;
}
