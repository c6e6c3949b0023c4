/*
 * KVL_SyntheticField: a computed-field set, an object that claims a family
 * of field names and answers the field operations for them from the state
 * of its object instead of from stored fields. A container asks its map
 * (KVL_SyntheticFieldMap) before it looks at its stored fields, so a name a
 * set claims shadows a stored field of that name.
 *
 * Defaults for the field operations (empty messages): getFieldBinding
 * false; getFieldReadOnly true; setFieldReadOnlyState accepts only the state
 * the set already reports, else 1014; every setter and the binding setters
 * 1014; every getter and openXStream 1013; getFieldType and getFieldLength
 * 1002 (every concrete set answers these two itself); createXStream 1005.
 * Everything else keeps VIM_Interface's 1005, deleteField and the creates
 * among them (a container hands a create of a claimed name to the setter).
 *
 * A set runs with its container's mutex held: it must not call a locking
 * operation of that container (such a call is refused with 1016).
 *
 * Ownership: a set holds its object, never owning it; the map owns the set.
 * Thread-safety: that of the concrete set; the container serialises calls.
 */
#ifndef KVL_SYNTHETICFIELD_H
#define KVL_SYNTHETICFIELD_H

#include "VIM_Interface.h"

class KVL_FieldNameCache;

class KVL_SyntheticField : public VIM_Interface {
public:
  ~KVL_SyntheticField() override;

  void setFieldAsBinding(const char* name) override;
  void setFieldAsNonbinding(const char* name) override;
  void setFieldReadOnlyState(const char* name, bool readOnly) override;
  void getFieldType(const char* name, char* mimeType) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getFieldBinding(const char* name, bool* binding) override;
  void getFieldReadOnly(const char* name, bool* readOnly) override;
  void setBoolean(const char* name, bool value) override;
  void setInt(const char* name, int64_t value) override;
  void setDouble(const char* name, double value) override;
  void setXUID(const char* name, const char* value) override;
  void setString(const char* name, const char* value) override;
  void setDatetime(const char* name, const char* value) override;
  void getBoolean(const char* name, bool* value) override;
  void getInt(const char* name, int64_t* value) override;
  void getDouble(const char* name, double* value) override;
  void getXUID(const char* name, char* value) override;
  void getString(const char* name, char* value) override;
  void getDatetime(const char* name, char* value) override;
  void createXStream(const char* name, bool binding, const char* mimeType, int64_t* xstream) override;
  void openXStream(const char* name, const char* mode, int64_t* xstream) override;

  // Whether the set claims name.
  virtual bool isMapped(const char* name) = 0;
  // Adds the names the set shows now (KVL_FieldNameCache::addField).
  virtual void cache(KVL_FieldNameCache* cache) = 0;
};

#endif
