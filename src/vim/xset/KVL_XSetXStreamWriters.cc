// The XSet's claims of writing XStreams: which thread opened which field for
// writing, so that the same thread's second opening is refused before it
// meets the field tag's lock.
#include <string.h>

#include "KVL_XSet.h"
#include "KVL_XSet_XStream.h"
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

void KVL_XSet::assertNoXStreamOpen(const char* name) const {
  if (countXStreamWriters(name) > 0) {
    throw VIMFieldInUseException();
  }
  // A reader is known only as a clip user holding the field's tag.
  for (KVL_XSetClipUser* user : mClipUsers) {
    const auto* stream = dynamic_cast<const KVL_XSet_XStream*>(user);
    if (stream != nullptr && strcmp(stream->fieldName(), name) == 0) {
      throw VIMFieldInUseException();
    }
  }
}
