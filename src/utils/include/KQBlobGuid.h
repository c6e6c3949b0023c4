/*
 * KQBlobGuid: the identifier of a blob (kind character 'x'); see
 * KQObjectGuid.
 *
 * Thread-safety: an identifier is used by one thread at a time.
 */
#ifndef KQBLOBGUID_H
#define KQBLOBGUID_H

#include "KQObjectGuid.h"
#include "KQUtilsExport.h"

class KQUTILS_API KQBlobGuid : public KQObjectGuid {
public:
  KQBlobGuid();
  // KQObjectGuid::SetID(id).
  explicit KQBlobGuid(const char* id);
  virtual ~KQBlobGuid();

  virtual char GetTypeChar() const;
};

#endif
