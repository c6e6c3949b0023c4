/*
 * Keeps an ordered list of retention class names with their periods stored as text, and walks it
 * with a cursor. The put methods add name and period pairs. Lookup compares names exactly and with
 * case, and classAt builds a new KQRetentionClass that the caller owns. The walk keeps mPosition
 * and mLastMove under a mutex shared by all contexts, so getNextClass and getPreviousClass can
 * turn around after each other or after getFirstClass and getLastClass.
 */
#include "KQRetentionClassContext.h"

#include <errno.h>

#include "KQException.h"
#include "KQRetentionClass.h"
#include "KQStringConversion.h"
#include "StCriticalSection.h"
#include "kqos.h"

// One mutex for every context; it is held around reads and writes of the walk state.
KQMutex KQRetentionClassContext::sMutex;

KQRetentionClassContext::KQRetentionClassContext() : mPosition(0), mLastMove(kNoMove) {}

// The class list is copied as is; the walk state is read under the shared mutex so that a walk
// running on the source is not seen half-updated.
KQRetentionClassContext::KQRetentionClassContext(const KQRetentionClassContext& other)
    : mClasses(other.mClasses), mPosition(0), mLastMove(kNoMove) {
  StCriticalSection guard(&sMutex);
  mPosition = other.mPosition;
  mLastMove = other.mLastMove;
}

KQRetentionClassContext::~KQRetentionClassContext() {}

// ---- Filling -----------------------------------------------------------------------------

void KQRetentionClassContext::putNameValue(const char* name, const char* interval) {
  try {
    if (name == nullptr) {
      KQParameterException failure(0);
      failure.SetMessage("NULL name not allowed");
      KQ_THROW_LOGGED(failure);
    }
    if (interval == nullptr) {
      KQParameterException failure(0);
      failure.SetMessage("NULL retention period not allowed");
      KQ_THROW_LOGGED(failure);
    }
    // Converted only to check that the text is a number; the value is discarded and the text
    // itself is stored.
    KQStringConversion::stringToKQLong(interval, 0);
    // A negative result from put is reported as out of memory.
    if (mClasses.put(name, interval) < 0) {
      KQOutOfMemException failure(ENOMEM);
      KQ_THROW_LOGGED(failure);
    }
  } catch (KQException& e) {
    e.addTrace("KQRetentionClassContext.putNameValue(%s, %s)", KQStringConversion::toString(name),
               KQStringConversion::toString(interval));
    throw;
  }
}

void KQRetentionClassContext::putNameValue(const char* name, long period) {
  try {
    if (name == nullptr) {
      KQParameterException failure(0);
      KQ_THROW_LOGGED(failure);
    }
    char text[KQStringConversion::kKQLongTextSize];
    // Stored as text like the other overload, so lookups return the same kind of period either
    // way.
    KQStringConversion::KQLongToString(period, text);
    if (mClasses.put(name, text) < 0) {
      KQOutOfMemException failure(ENOMEM);
      KQ_THROW_LOGGED(failure);
    }
  } catch (KQException& e) {
    e.addTrace("KQRetentionClassContext.putNameValue(%s, %s)", KQStringConversion::toString(name),
               KQStringConversion::toString(static_cast<KQLong>(period)));
    throw;
  }
}

// ---- Lookup ------------------------------------------------------------------------------

int KQRetentionClassContext::findClass(const char* name) const {
  // Linear scan; the first exact match wins, so with duplicate names the earlier one is found.
  for (int i = 0; i < mClasses.size(); ++i) {
    if (kq_strcmp(mClasses.getName(i), name) == 0) {
      return i;
    }
  }
  return -1;
}

// A null name is never contained, rather than an error.
bool KQRetentionClassContext::isContained(const char* name) const { return name != nullptr && findClass(name) >= 0; }

bool KQRetentionClassContext::validateClassName(const char* name) const { return isContained(name); }

KQRetentionClass* KQRetentionClassContext::getClass(const char* name) const {
  try {
    if (name == nullptr) {
      KQParameterException failure(0);
      KQ_THROW_LOGGED(failure);
    }
    // The period is read from the very slot the name was found in: a lookup
    // that ignored case would hand out the period of "A" for "a".
    const int index = findClass(name);
    if (index < 0) {
      KQInvalidNameException failure(0);
      failure.SetMessage("The class %s does not exist", name);
      KQ_THROW_LOGGED(failure);
    }
    return classAt(index);
  } catch (KQException& e) {
    e.addTrace("KQRetentionClassContext.getClass(%s)", KQStringConversion::toString(name));
    throw;
  }
}

KQRetentionClass* KQRetentionClassContext::classAt(int index) const {
  // Any index out of range, including every index on an empty list, gives null rather than an
  // exception.
  if (index < 0 || index >= mClasses.size()) {
    return nullptr;
  }
  return new KQRetentionClass(mClasses.getName(index), mClasses.getValue(index));
}

// ---- Walking -----------------------------------------------------------------------------

KQRetentionClass* KQRetentionClassContext::getFirstClass() {
  {
    StCriticalSection guard(&sMutex);
    // mPosition is left one past the class returned, the form getNextClass and getPreviousClass
    // expect.
    mPosition = 1;
    mLastMove = kFirst;
  }
  return classAt(0);
}

KQRetentionClass* KQRetentionClassContext::getLastClass() {
  const int count = mClasses.size();
  {
    StCriticalSection guard(&sMutex);
    // One past the last class, so a getNextClass after this returns null.
    mPosition = count;
    mLastMove = kLast;
  }
  return classAt(count - 1);
}

// With three classes, getFirstClass returns 0 and leaves 1; getNextClass returns 1 and leaves 2;
// getPreviousClass returns 0 and leaves -1; getNextClass then adds 2 back to 1, returns 1 and
// leaves 2.
KQRetentionClass* KQRetentionClassContext::getNextClass() {
  int index;
  {
    StCriticalSection guard(&sMutex);
    if (mLastMove == kPrevious) {
      // After a step back, mPosition sits one below the class just given, so 2 moves it to the
      // class after that.
      mPosition += 2;
    }
    index = mPosition;
    mPosition = index + 1;
    mLastMove = kNext;
  }
  return classAt(index);
}

// After a step back, mPosition is the index the next step back returns; after any other move it is
// one past the class last given, hence the subtraction of 2.
KQRetentionClass* KQRetentionClassContext::getPreviousClass() {
  StCriticalSection guard(&sMutex);
  const int count = mClasses.size();
  // Just after the first class has been given there is nothing before it.
  if (mPosition <= 1 && (mLastMove == kFirst || mLastMove == kLast || mLastMove == kNext)) {
    return nullptr;
  }
  if (count == 0 || mPosition < 0) {
    return nullptr;
  }
  int index;
  // On a context never walked, stepping back starts at the last class.
  if (mPosition == 0 && mLastMove == kNoMove) {
    index = count - 1;
  } else if (mPosition >= count) {
    // From past the end, e.g. after getLastClass on three classes (mPosition 3), the class before
    // the last, index 1, is returned.
    index = count - 2;
  } else if (mLastMove != kPrevious) {
    index = mPosition - 2;
  } else {
    index = mPosition;
  }
  // Turning back after a step past the end of a one-class list lands before
  // its first class: there is nothing there.
  if (index < 0) {
    return nullptr;
  }
  KQRetentionClass* found = classAt(index);
  // Leaves mPosition at the next index to return when stepping back again, or -1 after index 0,
  // which the mPosition < 0 check then turns into null.
  mPosition = index - 1;
  mLastMove = kPrevious;
  return found;
}
