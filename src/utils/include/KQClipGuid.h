/*
 * KQClipGuid: the identifier of a clip (kind character 'e'); see
 * KQObjectGuid.
 *
 * Thread-safety: an identifier is used by one thread at a time.
 */
#ifndef KQCLIPGUID_H
#define KQCLIPGUID_H

#include "KQObjectGuid.h"
#include "KQUtilsExport.h"

class KQUTILS_API KQClipGuid : public KQObjectGuid {
public:
  KQClipGuid();
  // KQObjectGuid::SetID(id).
  explicit KQClipGuid(const char* id);
  virtual ~KQClipGuid();

  virtual char GetTypeChar() const;
};

#endif
