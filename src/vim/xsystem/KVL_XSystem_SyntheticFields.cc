/*
 * Answers the standard ".xsystem.*" computed fields from a table of exact names and name prefixes.
 * standardEntryOf picks the first entry that claims a name. The entry's kind decides both the MIME
 * type and which getter answers; every other getter raises VIMFieldNotFoundException. Fixed
 * answers come from constants, granule flags from KVL_XSystem::isAuthorizedFor, and cluster time
 * from the pool. cache lists names in a fixed order, taking the retention policies from the
 * XSystem at each call.
 */
#include "KVL_XSystem_SyntheticFields.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KQAPI_Access.h"
#include "KVL_FieldNameCache.h"
#include "KVL_XSystem.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"
#include "VIM_Utils.h"

namespace {

constexpr char kXSystemTime[] = ".xsystem.time";
constexpr char kSASLList[] = ".xsystem.auth.SASLmechanism.list";
constexpr char kSASLDefault[] = ".xsystem.auth.SASLmechanism.default";
constexpr char kGranuleList[] = ".xsystem.auth.granule.list";
constexpr char kJobList[] = ".xsystem.job.list";
constexpr char kQueryJob[] = ".xsystem.job.list.xam.job.query";
constexpr char kManagementPolicyList[] = ".xsystem.management.policy.list";
constexpr char kRetentionDurationList[] = ".xsystem.retention.duration.policy.list";
constexpr char kDefaultPolicy[] = "default";

// What a claimed name answers.
enum class StandardKind {
  // Each kind is read by one getter: kTime by getDatetime, kExpiration by getInt, and
  // kSASLDefault, kDefaultPolicy and kRetentionDurationPolicy by getString. All other kinds except
  // kNoValue are read by getBoolean.
  kTime,
  kSASLList,
  kSASLDefault,
  kGranuleList,
  kExpiration,
  kFalse,
  kTrue,
  kJobList,
  kDefaultPolicy,
  kRetentionDurationPolicy,
  kNoValue,  // typed string, but there is nothing to read
};

struct StandardEntry {
  const char* name;
  // True claims the name itself and every name that begins with it; false claims only an exact
  // match.
  bool prefix;
  StandardKind kind;
};

// The first claiming entry wins. The exact ".xsystem.deletion.autodelete" and the prefix
// ".xsystem.deletion.autodelete.policy.list" do not collide, because an exact entry matches only
// the whole name. A prefix also claims its bare list name, so ".xsystem.job.list" has kind
// kJobList and reads false.
const StandardEntry kStandardEntries[] = {
    {kXSystemTime, false, StandardKind::kTime},
    {kSASLList, true, StandardKind::kSASLList},
    {kSASLDefault, false, StandardKind::kSASLDefault},
    {kGranuleList, true, StandardKind::kGranuleList},
    {".xsystem.auth.expiration", false, StandardKind::kExpiration},
    {".xsystem.access", false, StandardKind::kFalse},
    {".xsystem.access.policy.list", false, StandardKind::kNoValue},
    {".xsystem.job.commit.supported", false, StandardKind::kFalse},
    {kJobList, true, StandardKind::kJobList},
    {".xsystem.job.xam.job.query.continuance.supported", false, StandardKind::kFalse},
    {".xsystem.job.xam.job.query.level2.supported", false, StandardKind::kFalse},
    {".xsystem.job.xam.job.query.level1.supported", false, StandardKind::kTrue},
    {".xsystem.deletion.autodelete", false, StandardKind::kFalse},
    {".xsystem.deletion.shred", false, StandardKind::kFalse},
    {".xsystem.management.policy.default", false, StandardKind::kDefaultPolicy},
    {kManagementPolicyList, true, StandardKind::kDefaultPolicy},
    {kRetentionDurationList, true, StandardKind::kRetentionDurationPolicy},
    {".xsystem.deletion.autodelete.policy.list", true, StandardKind::kNoValue},
    {".xsystem.deletion.shred.policy.list", true, StandardKind::kNoValue},
    {".xsystem.storage.policy.list", true, StandardKind::kNoValue},
    {".xsystem.retention.enabled.policy.list", true, StandardKind::kNoValue},
};

// The fixed names listed after the granules and the query job, in order.
const char* const kStandardListedConstants[] = {
    ".xsystem.auth.expiration",
    ".xsystem.access",
    ".xsystem.job.commit.supported",
    ".xsystem.job.xam.job.query.continuance.supported",
    ".xsystem.job.xam.job.query.level2.supported",
    ".xsystem.job.xam.job.query.level1.supported",
    ".xsystem.deletion.autodelete",
    ".xsystem.deletion.shred",
    ".xsystem.management.policy.default",
};

bool standardBeginsWith(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The entry that claims name, or null.
const StandardEntry* standardEntryOf(const char* name) {
  if (name == nullptr) {
    return nullptr;
  }
  for (const StandardEntry& entry : kStandardEntries) {
    if (entry.prefix ? standardBeginsWith(name, entry.name) : std::strcmp(name, entry.name) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

const StandardEntry& standardRequireEntry(const char* name) {
  const StandardEntry* entry = standardEntryOf(name);
  if (entry == nullptr) {
    throw VIMFieldNotFoundException();
  }
  return *entry;
}

// Whether name is list, a dot and item.
bool standardIsListItem(const char* name, const char* list, const char* item) {
  // With list ".xsystem.job.list" and item "xam.job.query", the name
  // ".xsystem.job.list.xam.job.query" matches, while ".xsystem.job.listx" fails at the dot test.
  const size_t listLength = std::strlen(list);
  return std::strncmp(name, list, listLength) == 0 && name[listLength] == '.' &&
         std::strcmp(name + listLength + 1, item) == 0;
}

const char* standardMimeTypeOf(StandardKind kind) {
  switch (kind) {
    case StandardKind::kTime:
      return kXamMimeDatetime;
    case StandardKind::kExpiration:
      return kXamMimeInt;
    case StandardKind::kSASLDefault:
    case StandardKind::kDefaultPolicy:
    case StandardKind::kRetentionDurationPolicy:
    case StandardKind::kNoValue:
      return kXamMimeString;
    // The list kinds and the fixed flags (kSASLList, kGranuleList, kJobList, kFalse, kTrue) are
    // booleans.
    default:
      return kXamMimeBoolean;
  }
}

void standardAddListItem(KVL_FieldNameCache* cache, const char* list, const char* item) {
  char name[VIM_Interface::kTextSize];
  // snprintf returns the length it needed, so a result of sizeof(name) or more means the name was
  // cut.
  const int written = snprintf(name, sizeof(name), "%s.%s", list, item);
  // A name that does not fit no operation could take: it is not shown.
  if (written > 0 && written < static_cast<int>(sizeof(name))) {
    cache->addField(name);
  }
}

}  // namespace

// The first mechanism is also the value of ".xsystem.auth.SASLmechanism.default".
const char* const KVL_XSystem_SyntheticFields::kSASLMechanisms[] = {"ANONYMOUS", "PLAIN"};
const int KVL_XSystem_SyntheticFields::kSASLMechanismCount =
    sizeof(kSASLMechanisms) / sizeof(kSASLMechanisms[0]);

// Each name is listed under ".xsystem.auth.granule.list", and its bit is what getBoolean passes to
// isAuthorizedFor.
const KVL_XSystem_SyntheticFields::Granule KVL_XSystem_SyntheticFields::kGranules[] = {
    {"read", KVL_XSystem::kGranuleRead},
    {"write-application", KVL_XSystem::kGranuleWriteApplication},
    {"write-system", KVL_XSystem::kGranuleWriteSystem},
    {"create", KVL_XSystem::kGranuleCreate},
    {"delete", KVL_XSystem::kGranuleDelete},
    {"job", KVL_XSystem::kGranuleJob},
    {"job-commit", KVL_XSystem::kGranuleJobCommit},
    {"hold", KVL_XSystem::kGranuleHold},
    {"retention-event", KVL_XSystem::kGranuleRetentionEvent},
};
const int KVL_XSystem_SyntheticFields::kGranuleCount = sizeof(kGranules) / sizeof(kGranules[0]);

KVL_XSystem_SyntheticFields::KVL_XSystem_SyntheticFields(KVL_XSystem* xsystem) : mXSystem(xsystem) {}

KVL_XSystem_SyntheticFields::~KVL_XSystem_SyntheticFields() {}

bool KVL_XSystem_SyntheticFields::isMapped(const char* name) { return standardEntryOf(name) != nullptr; }

void KVL_XSystem_SyntheticFields::cache(KVL_FieldNameCache* cache) {
  // The SASL names come before the authentication check, so they are listed even for an XSystem
  // without a pool.
  for (const char* mechanism : kSASLMechanisms) {
    standardAddListItem(cache, kSASLList, mechanism);
  }
  cache->addField(kSASLDefault);
  if (!mXSystem->isAuthenticated() || mXSystem->getPool() == nullptr) {
    return;
  }
  cache->addField(kXSystemTime);
  for (const Granule& granule : kGranules) {
    standardAddListItem(cache, kGranuleList, granule.name);
  }
  cache->addField(kQueryJob);
  for (const char* name : kStandardListedConstants) {
    cache->addField(name);
  }
  // The management policy list shows one item, named by the call layer's default attribute
  // constant. Any name under that list reads "default" regardless.
  standardAddListItem(cache, kManagementPolicyList, KQAPI_Access::sCapability_ATTR_KQ_DEFAULT);
  std::vector<std::string> policies;
  // The retention duration items are rebuilt from the XSystem at every listing, so the list
  // follows the active policies.
  mXSystem->buildActivePolicyList(policies);
  for (const std::string& policy : policies) {
    standardAddListItem(cache, kRetentionDurationList, policy.c_str());
  }
}

void KVL_XSystem_SyntheticFields::getFieldType(const char* name, char* mimeType) {
  const char* type = standardMimeTypeOf(standardRequireEntry(name).kind);
  std::memcpy(mimeType, type, std::strlen(type) + 1);
}

void KVL_XSystem_SyntheticFields::getFieldLength(const char* name, int64_t* length) {
  const StandardKind kind = standardRequireEntry(name).kind;
  const char* type = standardMimeTypeOf(kind);
  // The pointers are compared, not the texts; this holds because standardMimeTypeOf returns these
  // very constants.
  if (type == kXamMimeBoolean) {
    *length = 1;
  } else if (type == kXamMimeInt) {
    *length = 8;
  } else {
    // Strings and datetimes are measured by reading them. So the time's length queries the
    // cluster, and a kNoValue name raises whatever its getString raises.
    char text[kTextSize] = {};
    if (kind == StandardKind::kTime) {
      getDatetime(name, text);
    } else {
      getString(name, text);
    }
    *length = static_cast<int64_t>(std::strlen(text));
  }
}

void KVL_XSystem_SyntheticFields::getBoolean(const char* name, bool* value) {
  switch (standardRequireEntry(name).kind) {
    // Only the listed mechanisms read true. ".xsystem.auth.SASLmechanism.list.PLAIN" is true,
    // while ".xsystem.auth.SASLmechanism.list.GSSAPI" is claimed by the prefix but reads false.
    case StandardKind::kSASLList:
      *value = false;
      for (const char* mechanism : kSASLMechanisms) {
        if (standardIsListItem(name, kSASLList, mechanism)) {
          *value = true;
        }
      }
      return;
    case StandardKind::kGranuleList:
      // A granule name reads the XSystem's authorization for its bit. Any other name under the
      // list, the bare list name among them, reads false.
      for (const Granule& granule : kGranules) {
        if (standardIsListItem(name, kGranuleList, granule.name)) {
          *value = mXSystem->isAuthorizedFor(granule.bit);
          return;
        }
      }
      *value = false;
      return;
    case StandardKind::kJobList:
      *value = std::strcmp(name, kQueryJob) == 0;
      return;
    case StandardKind::kFalse:
      *value = false;
      return;
    case StandardKind::kTrue:
      *value = true;
      return;
    // Kinds of another type raise not-found rather than a type error.
    default:
      throw VIMFieldNotFoundException();
  }
}

void KVL_XSystem_SyntheticFields::getInt(const char* name, int64_t* value) {
  // Expiration is the only int field, and it always reads -1.
  if (standardRequireEntry(name).kind != StandardKind::kExpiration) {
    throw VIMFieldNotFoundException();
  }
  *value = -1;
}

void KVL_XSystem_SyntheticFields::getString(const char* name, char* value) {
  const char* text = nullptr;
  switch (standardRequireEntry(name).kind) {
    case StandardKind::kSASLDefault:
      // The first listed mechanism, "ANONYMOUS".
      text = kSASLMechanisms[0];
      break;
    case StandardKind::kDefaultPolicy:
      // Every claimed management policy name, the default and any list item alike, reads
      // "default".
      text = kDefaultPolicy;
      break;
    case StandardKind::kRetentionDurationPolicy: {
      // The policy's name follows the list's name and one separator; the
      // bare list name names no policy.
      const size_t listLength = sizeof(kRetentionDurationList) - 1;
      if (name[listLength] == '\0') {
        throw VIMFieldNotFoundException();
      }
      // For ".xsystem.retention.duration.policy.list.gold" the text is "gold"; the single byte
      // after the list name is skipped as the separator.
      text = name + listLength + 1;
      break;
    }
    default:
      throw VIMFieldNotFoundException();
  }
  // Names, and so the texts taken from them, fit kTextSize bytes.
  std::memcpy(value, text, std::strlen(text) + 1);
}

void KVL_XSystem_SyntheticFields::getDatetime(const char* name, char* value) {
  if (standardRequireEntry(name).kind != StandardKind::kTime) {
    throw VIMFieldNotFoundException();
  }
  char text[kTextSize] = {};
  // Carries the buffer size into the call.
  int length = sizeof(text);
  KQAPI_Access::KQPool_GetClusterTime(mXSystem->getPool(), text, &length);
  // Forces a terminator in case the core filled the whole buffer.
  text[sizeof(text) - 1] = '\0';
  // Rewrites the cluster's text in place into the XAM datetime form before it is copied out.
  VIM_Utils::convertToXamDatetime(text);
  std::memcpy(value, text, std::strlen(text) + 1);
}
