#include "KVL_XSet.h"
#include "VIM_Exceptions.h"

// Placeholder bodies: replaced by the XSet's lifecycle code.
KVL_XSet::KVL_XSet(KVL_XSystem*, const KVL_XUID&, const char*, bool)
    : KVL_FieldContainer(kType), mXSystem(nullptr), mPool(nullptr), mBindingClip(nullptr), mNonbindingClip(nullptr), mBindingClipID{},
      mNonbindingClipID{}, mMappingClipID{}, mClosed(false), mAbandoned(false),
      mRetentionPolicyValueInvalid(false), mAutoDeletePolicyValueInvalid(false), mShredPolicyValueInvalid(false) {
  throw VIMNotSupportedException();
}
void KVL_XSet::deleteXSet() { throw VIMNotSupportedException(); }
void KVL_XSet::access(int64_t, bool*) { throw VIMNotSupportedException(); }
KQClip* KVL_XSet::openMappedClip(const KVL_XUID&, char (&)[kClipIDSize]) { throw VIMXSetInaccessibleException(); }
