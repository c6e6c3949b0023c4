// Stand-ins for the event and hold members of the policy manager until their
// own units are part of the library; each is weak, so the unit that defines
// the member takes its place at link time. Delete this file once
// KVL_XSet_PolicyManagerEvent.cc and KVL_XSet_PolicyManagerHolds.cc are in.
#include "KVL_XSet_PolicyManager.h"
#include "VIM_Exceptions.h"

#define KVL_POLICY_PENDING __attribute__((weak))

KVL_POLICY_PENDING void KVL_XSet_PolicyManager::readEventRetentionState(KQClip*) {}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::resetEventFields() {}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::applyEventRetentionState() {}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::removeBindingEventRetentionFields() {}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::removeNonbindingEventRetentionFields() {}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::createRetention(bool, const char*) {
  throw VIMNotSupportedException();
}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::setRetentionEnabled(const char*, bool, bool) {
  throw VIMNotSupportedException();
}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::setRetentionDuration(const char*, bool, int64_t) {
  throw VIMNotSupportedException();
}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::applyRetentionDurationPolicy(const char*, bool, const char*) {
  throw VIMNotSupportedException();
}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::applyRetentionDurationPolicyDuringImport(const char*, bool,
                                                                                         const char*) {
  throw VIMNotSupportedException();
}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::setRetentionStarttime(const char*, bool) {
  throw VIMNotSupportedException();
}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::setRetentionStarttimeDuringImport(const char*, bool, const char*) {
  throw VIMNotSupportedException();
}

KVL_POLICY_PENDING void KVL_XSet_PolicyManager::readHoldRetentionState(KQClip*) {}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::removeRetentionHolds(KQClip*) {}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::applyHold(const char*) { throw VIMNotSupportedException(); }
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::releaseHold(const char*) { throw VIMNotSupportedException(); }
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::applyManagementPolicy(bool, const char*) {
  throw VIMNotSupportedException();
}
KVL_POLICY_PENDING void KVL_XSet_PolicyManager::applyRetentionEnabledPolicy(const char*, bool, const char*) {
  throw VIMNotSupportedException();
}
