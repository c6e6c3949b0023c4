/*
 * KQRetentionClassContext: the retention classes of a cluster, in the order
 * the cluster listed them, with a position for walking them forwards and
 * backwards (the cluster layer fills it, KQPool::getRetClassContext hands
 * out a new one). Names are compared exactly, case included, both when a
 * class is looked up and when its period is fetched: "a" and "A" are two
 * classes.
 *
 * Walking: getFirstClass / getLastClass start at either end; getNextClass /
 * getPreviousClass step on, and a first step without a start begins at the
 * first / last class. Turning round returns the neighbour of the class
 * returned last; a step past either end returns none.
 *
 * Ownership: every class handed out is new and belongs to the caller.
 *
 * Thread-safety: the position and the last move of every list are changed
 * under one class-wide mutex (sMutex), so lists may be walked from several
 * threads. The classes are written only while the list is filled, before it
 * is handed out; filling needs external synchronisation.
 */
#ifndef KQRETENTIONCLASSCONTEXT_H
#define KQRETENTIONCLASSCONTEXT_H

#include "KQCoreExport.h"
#include "KQHashMap.h"
#include "KQMutex.h"

class KQRetentionClass;

class KQCORE_API KQRetentionClassContext {
public:
  KQRetentionClassContext();
  // Copies the classes, the position and the last move.
  KQRetentionClassContext(const KQRetentionClassContext& other);
  virtual ~KQRetentionClassContext();

  // Adds a class with its period as decimal text (a second class of the same
  // name is a further entry). KQParameterException "NULL name not allowed",
  // "NULL retention period not allowed", or "Not a valid KQLong value" for
  // an interval that is not a decimal 64-bit number; the list is then
  // unchanged.
  void putNameValue(const char* name, const char* interval);
  // The same with the period as a number; a null name is a
  // KQParameterException without message.
  void putNameValue(const char* name, long period);

  // Whether a class of exactly this name is listed.
  bool isContained(const char* name) const;
  bool validateClassName(const char* name) const;
  int getNumClasses() const { return mClasses.size(); }

  // A new class of exactly this name (the first such). A null name is a
  // KQParameterException without message, an unlisted one
  // KQInvalidNameException "The class %s does not exist".
  KQRetentionClass* getClass(const char* name) const;

  // A new class, or null at the end of the walk or for an empty list.
  KQRetentionClass* getFirstClass();
  KQRetentionClass* getLastClass();
  KQRetentionClass* getNextClass();
  KQRetentionClass* getPreviousClass();

  KQRetentionClassContext& operator=(const KQRetentionClassContext&) = delete;

private:
  enum LastMove { kNoMove = 0, kFirst = 1, kLast = 2, kNext = 3, kPrevious = 4 };

  // The slot of the first class of exactly this name, -1 when none.
  int findClass(const char* name) const;
  // A new class for the slot, null outside the list.
  KQRetentionClass* classAt(int index) const;

  KQHashMap mClasses;
  // Guarded by sMutex.
  int mPosition;
  LastMove mLastMove;

  static KQMutex sMutex;
};

#endif
