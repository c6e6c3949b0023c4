// The XSet's claims of writing XStreams: which thread opened which field for
// writing, so that the same thread's second opening is refused before it
// meets the field tag's lock.
#include "KVL_XSet.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"

std::thread::id KVL_XSet::claimXStreamWriter(const char* name) {
  if (name == nullptr) {
    throw VIMInvalidParamException();
  }
  const std::thread::id self = std::this_thread::get_id();
  StCriticalSection guard(&mXStreamWritersMutex);
  for (const XStreamWriterClaim& claim : mXStreamWriters) {
    if (claim.opener == self && claim.name == name) {
      throw VIMFieldInUseException();
    }
  }
  mXStreamWriters.push_back(XStreamWriterClaim{name, self});
  return self;
}

void KVL_XSet::releaseXStreamWriter(const char* name, std::thread::id opener) noexcept {
  if (name == nullptr) {
    return;
  }
  StCriticalSection guard(&mXStreamWritersMutex);
  for (auto it = mXStreamWriters.begin(); it != mXStreamWriters.end(); ++it) {
    if (it->opener == opener && it->name == name) {
      mXStreamWriters.erase(it);
      return;
    }
  }
}

int KVL_XSet::countXStreamWriters(const char* name) const {
  if (name == nullptr) {
    return 0;
  }
  StCriticalSection guard(&mXStreamWritersMutex);
  int count = 0;
  for (const XStreamWriterClaim& claim : mXStreamWriters) {
    if (claim.name == name) {
      ++count;
    }
  }
  return count;
}
