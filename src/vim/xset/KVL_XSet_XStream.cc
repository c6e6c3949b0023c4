// Placeholder until the XSet's stream is built: every opening is refused.
#include "KVL_XSet_XStream.h"

#include "KVL_XSet.h"
#include "VIM_Exceptions.h"

KVL_XSet_XStream::KVL_XSet_XStream(KVL_XSet* xset, KQTag* tag, bool binding, bool readOnly, bool)
    : KVL_XStream_Instance(xset, xset != nullptr ? xset->getIndirection() : nullptr, readOnly, 0),
      mTag(tag),
      mSequenceNumber(0),
      mXSet(xset),
      mBinding(binding),
      mName(),
      mSize(0),
      mSegmentSize(kDefaultSegmentSize),
      mSegmentBase(0) {
  throw VIMNotSupportedException();
}

KVL_XSet_XStream::~KVL_XSet_XStream() = default;

void KVL_XSet_XStream::close() { KVL_XStream_Instance::close(); }
void KVL_XSet_XStream::closeDerivedObjectActions() {}
void KVL_XSet_XStream::reset() { throw VIMNotSupportedException(); }
void KVL_XSet_XStream::seek(int64_t offset, int32_t whence, bool checkReadMode) {
  KVL_XStream_Instance::seek(offset, whence, checkReadMode);
}
int64_t KVL_XSet_XStream::write(const char*, int64_t) { throw VIMNotSupportedException(); }
int64_t KVL_XSet_XStream::read(char*, int64_t) { throw VIMNotSupportedException(); }
const char* KVL_XSet_XStream::getName() { return mName; }
int64_t KVL_XSet_XStream::getSize() { return mSize; }
void KVL_XSet_XStream::detachFromClips() noexcept {}
