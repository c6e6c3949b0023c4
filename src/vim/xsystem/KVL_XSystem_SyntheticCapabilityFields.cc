/*
 * Exposes each pool capability attribute listed in the table as a read-only string field named
 * kNamePrefix, capability, a dot, then attribute. capabilityFieldEntryOf resolves a name to its
 * table entry, and every getter first requires one. getString then asks the pool through
 * KQAPI_Access, and getFieldLength measures that same answer. A missing pool, or a capability the
 * call layer reports as not found, yields kNotFoundValue. Every other exception from the call
 * layer passes out of getString.
 */
#include "KVL_XSystem_SyntheticCapabilityFields.h"

#include <cstdio>
#include <cstring>

#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "KVL_FieldNameCache.h"
#include "KVL_XSystem.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"

namespace {

// One field: the capability the call layer is asked for, and the attribute read from it. The field
// name joins the two with a dot after kNamePrefix.
struct CapabilityFieldEntry {
  const char* capability;
  const char* attribute;
};

// In listing order.
const CapabilityFieldEntry kCapabilityFieldEntries[] = {
    {"blobnaming", "supported-schemes"},
    {"clip-enumeration", "allowed"},
    {"clip-enumeration", "pools"},
    {"compliance", "mode"},
    {"compliance", "ebr"},
    {"compliance", "retention-hold"},
    {"compliance", "min-max"},
    {"delete", "allowed"},
    {"delete", "pools"},
    {"deletionlogging", "supported"},
    {"exist", "allowed"},
    {"exist", "pools"},
    {"monitor", "allowed"},
    {"poolmappings", "pools"},
    {"poolmappings", "profiles"},
    {"privileged-delete", "allowed"},
    {"privileged-delete", "pools"},
    {"purge", "allowed"},
    {"purge", "pools"},
    {"read", "allowed"},
    {"read", "pools"},
    {"retention", "default"},
    {"retention", "fixedminimum"},
    {"retention", "fixedmaximum"},
    {"retention", "variableminimum"},
    {"retention", "variablemaximum"},
    {"retention-hold", "allowed"},
    {"retention-hold", "pools"},
    {"write", "allowed"},
    {"write", "pools"},
};

// The entry whose field name is name, or null.
const CapabilityFieldEntry* capabilityFieldEntryOf(const char* name) {
  if (name == nullptr) {
    return nullptr;
  }
  // Only names under kNamePrefix can match; the rest of the name is then compared against each
  // entry.
  const size_t prefixLength = std::strlen(KVL_XSystem_SyntheticCapabilityFields::kNamePrefix);
  if (std::strncmp(name, KVL_XSystem_SyntheticCapabilityFields::kNamePrefix, prefixLength) != 0) {
    return nullptr;
  }
  const char* rest = name + prefixLength;
  for (const CapabilityFieldEntry& entry : kCapabilityFieldEntries) {
    const size_t capabilityLength = std::strlen(entry.capability);
    // The dot test keeps a capability from matching a longer one that begins with it. For
    // "retention-hold.allowed", the entry "retention" agrees on nine bytes, but the next byte is
    // '-', so the loop moves on to the "retention-hold" entries.
    if (std::strncmp(rest, entry.capability, capabilityLength) == 0 && rest[capabilityLength] == '.' &&
        std::strcmp(rest + capabilityLength + 1, entry.attribute) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

// Turns an unclaimed name into VIMFieldNotFoundException, for every getter.
const CapabilityFieldEntry& capabilityFieldRequireEntry(const char* name) {
  const CapabilityFieldEntry* entry = capabilityFieldEntryOf(name);
  if (entry == nullptr) {
    throw VIMFieldNotFoundException();
  }
  return *entry;
}

}  // namespace

const char KVL_XSystem_SyntheticCapabilityFields::kNamePrefix[] = "kvlorvala.capabilities.";
const char KVL_XSystem_SyntheticCapabilityFields::kNotFoundValue[] = "KQ_ATTR_NOT_FOUND";
const int KVL_XSystem_SyntheticCapabilityFields::kFieldCount =
    sizeof(kCapabilityFieldEntries) / sizeof(kCapabilityFieldEntries[0]);

KVL_XSystem_SyntheticCapabilityFields::KVL_XSystem_SyntheticCapabilityFields(KVL_XSystem* xsystem)
    : mXSystem(xsystem) {}

KVL_XSystem_SyntheticCapabilityFields::~KVL_XSystem_SyntheticCapabilityFields() {}

bool KVL_XSystem_SyntheticCapabilityFields::isMapped(const char* name) {
  return capabilityFieldEntryOf(name) != nullptr;
}

void KVL_XSystem_SyntheticCapabilityFields::cache(KVL_FieldNameCache* cache) {
  // Without authentication or a pool nothing is listed, although isMapped still claims the names.
  if (!mXSystem->isAuthenticated() || mXSystem->getPool() == nullptr) {
    return;
  }
  for (const CapabilityFieldEntry& entry : kCapabilityFieldEntries) {
    char name[kTextSize];
    // Builds the same name form that capabilityFieldEntryOf accepts.
    snprintf(name, sizeof(name), "%s%s.%s", kNamePrefix, entry.capability, entry.attribute);
    cache->addField(name);
  }
}

void KVL_XSystem_SyntheticCapabilityFields::getFieldType(const char* name, char* mimeType) {
  capabilityFieldRequireEntry(name);
  std::memcpy(mimeType, kXamMimeString, sizeof(kXamMimeString));
}

void KVL_XSystem_SyntheticCapabilityFields::getFieldLength(const char* name, int64_t* length) {
  // The length is that of the text getString would hand out. So measuring costs a call to the
  // pool, and an unreported capability measures as kNotFoundValue.
  char value[kTextSize] = {};
  getString(name, value);
  *length = static_cast<int64_t>(std::strlen(value));
}

void KVL_XSystem_SyntheticCapabilityFields::getString(const char* name, char* value) {
  const CapabilityFieldEntry& entry = capabilityFieldRequireEntry(name);
  char text[kTextSize] = {};
  // The whole local buffer is copied out afterwards, so the caller's buffer must hold kTextSize
  // bytes.
  getCapability(entry.capability, entry.attribute, &text);
  std::memcpy(value, text, sizeof(text));
}

void KVL_XSystem_SyntheticCapabilityFields::getCapability(const char* capability, const char* attribute,
                                                          char (*value)[kTextSize]) {
  KQPool* pool = mXSystem->getPool();
  if (pool == nullptr) {
    std::memcpy(*value, kNotFoundValue, sizeof(kNotFoundValue));
    return;
  }
  KQStringBuffer capabilityName(capability);
  KQStringBuffer attributeName(attribute);
  KQStringBuffer found;
  try {
    KQAPI_Access::KQPool_GetCapability(pool, capabilityName, attributeName, found);
  } catch (const VIMFieldNotFoundException&) {
    std::memcpy(*value, kNotFoundValue, sizeof(kNotFoundValue));
    return;
  }
  // The call layer hands out at most kCapabilityValueSize - 1 bytes.
  static_assert(KQAPI_Access::kCapabilityValueSize <= kTextSize, "a capability value fits a XAM text");
  const char* text = found.toStringConst();
  // A null answer reads as empty text. The copy is capped at kTextSize - 1 bytes so the terminator
  // always fits.
  const size_t length = text != nullptr ? strnlen(text, kTextSize - 1) : 0;
  std::memcpy(*value, text != nullptr ? text : "", length);
  (*value)[length] = '\0';
}
