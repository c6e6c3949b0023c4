/*
 * Supplies the default answers of a computed-field set. Its names read as nonbinding and
 * read-only, so every write is refused with the read-only exception. Typed reads and stream opens
 * report the field as not found, and the type and length queries throw the out-of-memory exception
 * unless a concrete set answers them.
 */
#include "KVL_SyntheticField.h"

#include "VIM_Exceptions.h"

KVL_SyntheticField::~KVL_SyntheticField() {}

void KVL_SyntheticField::setFieldAsBinding(const char*) { throw VIMReadOnlyFieldException(); }

void KVL_SyntheticField::setFieldAsNonbinding(const char*) { throw VIMReadOnlyFieldException(); }

// Reads the state through getFieldReadOnly so a subclass's own answer is honoured. Asking for the
// state already reported, such as true against the default true, succeeds and changes nothing.
void KVL_SyntheticField::setFieldReadOnlyState(const char* name, bool readOnly) {
  bool current = true;
  getFieldReadOnly(name, &current);
  if (current != readOnly) {
    throw VIMReadOnlyFieldException();
  }
}

// Every concrete set overrides both queries; these defaults only mark them unanswered.
void KVL_SyntheticField::getFieldType(const char*, char*) { throw VIMOutOfMemoryException(); }

void KVL_SyntheticField::getFieldLength(const char*, int64_t*) { throw VIMOutOfMemoryException(); }

void KVL_SyntheticField::getFieldBinding(const char*, bool* binding) { *binding = false; }

void KVL_SyntheticField::getFieldReadOnly(const char*, bool* readOnly) { *readOnly = true; }

void KVL_SyntheticField::setBoolean(const char*, bool) { throw VIMReadOnlyFieldException(); }

void KVL_SyntheticField::setInt(const char*, int64_t) { throw VIMReadOnlyFieldException(); }

void KVL_SyntheticField::setDouble(const char*, double) { throw VIMReadOnlyFieldException(); }

void KVL_SyntheticField::setXUID(const char*, const char*) { throw VIMReadOnlyFieldException(); }

void KVL_SyntheticField::setString(const char*, const char*) { throw VIMReadOnlyFieldException(); }

void KVL_SyntheticField::setDatetime(const char*, const char*) { throw VIMReadOnlyFieldException(); }

void KVL_SyntheticField::getBoolean(const char*, bool*) { throw VIMFieldNotFoundException(); }

void KVL_SyntheticField::getInt(const char*, int64_t*) { throw VIMFieldNotFoundException(); }

void KVL_SyntheticField::getDouble(const char*, double*) { throw VIMFieldNotFoundException(); }

void KVL_SyntheticField::getXUID(const char*, char*) { throw VIMFieldNotFoundException(); }

void KVL_SyntheticField::getString(const char*, char*) { throw VIMFieldNotFoundException(); }

void KVL_SyntheticField::getDatetime(const char*, char*) { throw VIMFieldNotFoundException(); }

// Creating a stream under a claimed name is refused as an invalid handle, unlike opening one,
// which reports not found.
void KVL_SyntheticField::createXStream(const char*, bool, const char*, int64_t*) {
  throw VIMInvalidHandleException();
}

void KVL_SyntheticField::openXStream(const char*, const char*, int64_t*) { throw VIMFieldNotFoundException(); }
