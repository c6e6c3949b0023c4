/*
 * KVL_XSet_SyntheticPolicyFields: the XSet's retention, hold, deletion and
 * policy fields, computed from its policy manager (KVL_XSet_PolicyManager)
 * and, for the two deletion switches, from the hidden stored fields behind
 * them (KVL_XSet_SyntheticOrvalaFields).
 *
 * Claimed names: every name that begins with ".xset.retention",
 * ".xset.deletion" or ".xset.hold" (plain text prefixes: a name that only
 * continues one of them is claimed too), and exactly
 * ".xset.management.policy", ".xset.access.policy" and
 * ".xset.storage.policy". Every one answers read-only; which have a value
 * and a binding answer follows the manager's state (the table in the .cc);
 * a value or binding answer whose condition does not hold is 1013, and so
 * is every answer for a claimed name the table does not know.
 *
 * A hold list name, ".xset.hold.list" followed by a separator and a hold
 * id, reads back that id, held or not; the bare ".xset.hold.list" reads the
 * empty text.
 *
 * Setting: only the deletion switches, as booleans and by their binding,
 * each through the XSet to its hidden stored field (made binding when
 * missing), although they answer read-only. Every other set is 1014.
 *
 * Ownership: holds its XSet, never owning it; owns the two
 * retention list names built by its constructor.
 * Thread-safety: runs under the XSet's container mutex and reaches the XSet
 * only through operations that take no lock.
 */
#ifndef KVL_XSET_SYNTHETICPOLICYFIELDS_H
#define KVL_XSET_SYNTHETICPOLICYFIELDS_H

#include <stdint.h>

#include "KQStringBuffer.h"
#include "KVL_SyntheticField.h"

class KVL_XSet;

class KVL_XSet_SyntheticPolicyFields : public KVL_SyntheticField {
public:
  static const char kRetentionListField[];        // ".xset.retention.list"
  static const char kRetentionListBaseSuffix[];   // ".base"
  static const char kRetentionListEventSuffix[];  // ".event"
  static const char kHoldField[];                 // ".xset.hold"
  static const char kHoldListField[];             // ".xset.hold.list"
  static const char kAutoDeleteField[];           // ".xset.deletion.autodelete"
  static const char kShredField[];                // ".xset.deletion.shred"
  static const char kManagementPolicyField[];     // ".xset.management.policy"
  // The hidden stored fields behind the deletion switches.
  static const char kHiddenAutoDeleteField[];  // "kvlorvala.hidden.xset.deletion.autodelete"
  static const char kHiddenShredField[];       // "kvlorvala.hidden.xset.deletion.shred"

  explicit KVL_XSet_SyntheticPolicyFields(KVL_XSet* xset);
  ~KVL_XSet_SyntheticPolicyFields() override;

  bool isMapped(const char* name) override;
  // In this order: the base fields while base retention is enabled, the
  // event fields while the event retention exists (each while it has a
  // value), ".xset.hold", the deletion switches that can be read,
  // ".xset.management.policy", then a hold list name for each hold id of
  // the binding clip.
  void cache(KVL_FieldNameCache* cache) override;

  void getFieldType(const char* name, char* mimeType) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getFieldBinding(const char* name, bool* binding) override;
  void getBoolean(const char* name, bool* value) override;
  void getInt(const char* name, int64_t* value) override;
  void getString(const char* name, char* value) override;
  void getDatetime(const char* name, char* value) override;
  void setBoolean(const char* name, bool value) override;
  void setFieldAsBinding(const char* name) override;
  void setFieldAsNonbinding(const char* name) override;

private:
  KVL_XSet* mXSet;
  // ".xset.retention.list.base" and ".xset.retention.list.event".
  KQStringBuffer mBaseListName;
  KQStringBuffer mEventListName;
};

#endif
