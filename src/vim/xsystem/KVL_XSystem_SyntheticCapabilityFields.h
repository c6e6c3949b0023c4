/*
 * KVL_XSystem_SyntheticCapabilityFields: the pool's capabilities as
 * read-only string fields "kvlorvala.capabilities.<capability>.<attribute>"
 * (exactly the 30 combinations of the table in the .cc). Each read asks
 * the cluster's capability document through the call layer.
 *
 * A capability the cluster does not report reads as the text
 * kNotFoundValue, as does every capability of an XSystem without a pool.
 * Any other failure of the call layer (a lost connection, a closed pool) is
 * raised as it is, so that it never reads as an absent capability.
 *
 * Listing: the 30 names, only while the XSystem is authenticated and has a
 * pool.
 *
 * Ownership: holds its XSystem, never owning it.
 * Thread-safety: no state of its own; runs under the XSystem's container
 * mutex.
 */
#ifndef KVL_XSYSTEM_SYNTHETICCAPABILITYFIELDS_H
#define KVL_XSYSTEM_SYNTHETICCAPABILITYFIELDS_H

#include <stdint.h>

#include "KVL_SyntheticField.h"

class KVL_XSystem;

class KVL_XSystem_SyntheticCapabilityFields : public KVL_SyntheticField {
public:
  static const char kNamePrefix[];
  static const char kNotFoundValue[];
  // Number of names the set claims.
  static const int kFieldCount;

  explicit KVL_XSystem_SyntheticCapabilityFields(KVL_XSystem* xsystem);
  ~KVL_XSystem_SyntheticCapabilityFields() override;

  bool isMapped(const char* name) override;
  void cache(KVL_FieldNameCache* cache) override;

  void getFieldType(const char* name, char* mimeType) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getString(const char* name, char* value) override;

  // The attribute's value as the cluster reports it, or kNotFoundValue.
  void getCapability(const char* capability, const char* attribute, char (*value)[kTextSize]);

private:
  KVL_XSystem* mXSystem;
};

#endif
