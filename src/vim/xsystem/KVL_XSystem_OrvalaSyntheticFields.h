/*
 * KVL_XSystem_OrvalaSyntheticFields: the vendor computed fields of an
 * XSystem: the core's global and pool options ("kvlorvala.*"), the pool
 * information, the registered application, the pool's profile XSet, the
 * core's test mode, and the VIM's logging fields ".xsystem.log.level",
 * ".xsystem.log.verbosity" and ".xsystem.log.path" (process-wide settings,
 * KVL_XSystem_SyntheticLogSettings). It claims exactly the 36 names of the
 * table in the .cc and no prefix.
 *
 * Options: an int reads the core's 32-bit value widened with its sign and
 * sets the low 32 bits of the given value; a boolean reads "not 0" and sets
 * 1 or 0. A pool option needs the XSystem's pool (without one: 1013); a
 * global option works with or without. The core applies its own bounds.
 *
 * Read-only: the six pool-information fields and
 * "kvlorvala.embedded.data.maxsize". Setting an int pool-information field
 * raises 1013, a string one 1014.
 *
 * Profile XSet: reads the XUID of the pool's profile clip. A pool without a
 * profile clip (or without a pool) answers 1013; any other failure of the
 * call layer, a lost connection among them, is raised as it is. A failed
 * change raises 1032.
 *
 * Constructing the set resets the logging settings to the core's defaults
 * for every XSystem of the process.
 *
 * Ownership: holds its XSystem, never owning it.
 * Thread-safety: no state of its own besides the logging settings, which
 * guard themselves; runs under the XSystem's container mutex.
 */
#ifndef KVL_XSYSTEM_ORVALASYNTHETICFIELDS_H
#define KVL_XSYSTEM_ORVALASYNTHETICFIELDS_H

#include <stdint.h>

#include "KVL_SyntheticField.h"

class KVL_XSystem;

class KVL_XSystem_OrvalaSyntheticFields : public KVL_SyntheticField {
public:
  // The value of "kvlorvala.embedded.data.maxsize".
  static constexpr int64_t kEmbeddedDataMaxSize = 102400;
  // The longest registered application name or version shown, in bytes.
  static constexpr int kMaxApplicationTextBytes = 510;
  // Number of names the set claims.
  static const int kFieldCount;

  // Resets the process's logging settings (see above).
  explicit KVL_XSystem_OrvalaSyntheticFields(KVL_XSystem* xsystem);
  ~KVL_XSystem_OrvalaSyntheticFields() override;

  bool isMapped(const char* name) override;
  void cache(KVL_FieldNameCache* cache) override;

  void getFieldType(const char* name, char* mimeType) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getFieldReadOnly(const char* name, bool* readOnly) override;
  void getBoolean(const char* name, bool* value) override;
  void getInt(const char* name, int64_t* value) override;
  void getString(const char* name, char* value) override;
  void getXUID(const char* name, char* value) override;
  void setBoolean(const char* name, bool value) override;
  void setInt(const char* name, int64_t value) override;
  void setString(const char* name, const char* value) override;
  void setXUID(const char* name, const char* value) override;

private:
  // The profile clip's id into clipID (65 bytes); false when the pool has
  // none (or there is no pool). Other failures are raised.
  bool readProfileClipID(char* clipID);

  KVL_XSystem* mXSystem;
};

#endif
