/*
 * KVL_XSystem_SyntheticFields: the XAM-standard computed fields of an
 * XSystem (".xsystem.*"): cluster time, SASL mechanisms, access granules,
 * jobs, and the policy lists. Every field is read-only and not binding;
 * every setter raises 1014, a getter of another type 1013.
 *
 * Claimed names: the exact names and the name prefixes of the table in the
 * .cc; a prefix claims every name that begins with it. Values of the
 * granule fields come from KVL_XSystem::isAuthorizedFor, the cluster time
 * and the retention policy names from the XSystem's pool, at every request.
 *
 * Listing: the SASL names always; everything else only while the XSystem is
 * authenticated and has a pool.
 *
 * Ownership: holds its XSystem, never owning it.
 * Thread-safety: no state of its own beyond constants; runs under the
 * XSystem's container mutex.
 */
#ifndef KVL_XSYSTEM_SYNTHETICFIELDS_H
#define KVL_XSYSTEM_SYNTHETICFIELDS_H

#include <stdint.h>

#include "KVL_SyntheticField.h"

class KVL_XSystem;

class KVL_XSystem_SyntheticFields : public KVL_SyntheticField {
public:
  // The mechanisms of SASL authentication, in listing order.
  static const char* const kSASLMechanisms[];
  static const int kSASLMechanismCount;
  // The access granules and the bit each stands for in isAuthorizedFor.
  struct Granule {
    const char* name;
    int64_t bit;
  };
  static const Granule kGranules[];
  static const int kGranuleCount;

  explicit KVL_XSystem_SyntheticFields(KVL_XSystem* xsystem);
  ~KVL_XSystem_SyntheticFields() override;

  bool isMapped(const char* name) override;
  void cache(KVL_FieldNameCache* cache) override;

  void getFieldType(const char* name, char* mimeType) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getBoolean(const char* name, bool* value) override;
  void getInt(const char* name, int64_t* value) override;
  void getString(const char* name, char* value) override;
  void getDatetime(const char* name, char* value) override;

private:
  KVL_XSystem* mXSystem;
};

#endif
