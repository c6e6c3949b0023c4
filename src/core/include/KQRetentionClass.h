/*
 * KQRetentionClass: one retention class of a cluster, a name that stands for
 * a retention period. The period is kept as the cluster gave it, in seconds
 * as decimal text. Handed out by KQRetentionClassContext.
 *
 * Ownership: a class owns copies of its texts; whoever receives a new one
 * deletes it.
 *
 * Thread-safety: immutable after construction; any thread may read it.
 */
#ifndef KQRETENTIONCLASS_H
#define KQRETENTIONCLASS_H

#include "KQCoreExport.h"
#include "KQStringBuffer.h"

class KQCORE_API KQRetentionClass {
public:
  // Copies both texts.
  KQRetentionClass(const char* name, const char* interval);
  KQRetentionClass(const KQRetentionClass& other);
  virtual ~KQRetentionClass();

  const KQBasicStringBuffer& getName() const { return mName; }
  // The period in seconds, as decimal text.
  const KQBasicStringBuffer& getInterval() const { return mInterval; }

  KQRetentionClass& operator=(const KQRetentionClass&) = delete;

private:
  KQStringBuffer mName;
  KQStringBuffer mInterval;
};

#endif
