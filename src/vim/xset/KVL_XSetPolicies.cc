#include "KVL_XSet.h"

const char KVL_XSet::kPrevFieldPrefix[] = "vnd.kvlorvala.hidden.prev.";

// Until the policy operations are built, each answers as the base does.

void KVL_XSet::applyManagementPolicy(bool binding, const char* policy) {
  VIM_Interface::applyManagementPolicy(binding, policy);
}
void KVL_XSet::applyAccessPolicy(bool binding, const char* policy) { VIM_Interface::applyAccessPolicy(binding, policy); }
void KVL_XSet::resetManagementFields() { VIM_Interface::resetManagementFields(); }
void KVL_XSet::createRetention(bool binding, const char* retention) {
  VIM_Interface::createRetention(binding, retention);
}
void KVL_XSet::setRetentionEnabledFlag(const char* retention, bool binding, bool enabled) {
  VIM_Interface::setRetentionEnabledFlag(retention, binding, enabled);
}
void KVL_XSet::applyRetentionEnabledPolicy(const char* retention, bool binding, const char* policy) {
  VIM_Interface::applyRetentionEnabledPolicy(retention, binding, policy);
}
void KVL_XSet::setRetentionDuration(const char* retention, bool binding, int64_t duration) {
  VIM_Interface::setRetentionDuration(retention, binding, duration);
}
void KVL_XSet::applyRetentionDurationPolicy(const char* retention, bool binding, const char* policy) {
  VIM_Interface::applyRetentionDurationPolicy(retention, binding, policy);
}
void KVL_XSet::setRetentionStarttime(const char* retention, bool binding) {
  VIM_Interface::setRetentionStarttime(retention, binding);
}
void KVL_XSet::setBaseRetention(bool binding, int64_t duration) { VIM_Interface::setBaseRetention(binding, duration); }
void KVL_XSet::applyBaseRetentionPolicy(bool binding, const char* policy) {
  VIM_Interface::applyBaseRetentionPolicy(binding, policy);
}
void KVL_XSet::applyAutoDeletePolicy(bool binding, const char* policy) {
  VIM_Interface::applyAutoDeletePolicy(binding, policy);
}
void KVL_XSet::setAutoDelete(bool binding, bool flag) { VIM_Interface::setAutoDelete(binding, flag); }
void KVL_XSet::applyShredPolicy(bool binding, const char* policy) { VIM_Interface::applyShredPolicy(binding, policy); }
void KVL_XSet::setShred(bool binding, bool flag) { VIM_Interface::setShred(binding, flag); }
void KVL_XSet::applyStoragePolicy(bool binding, const char* policy) {
  VIM_Interface::applyStoragePolicy(binding, policy);
}
void KVL_XSet::getActualRetentionDuration(const char* retention, int64_t* duration) {
  VIM_Interface::getActualRetentionDuration(retention, duration);
}
void KVL_XSet::getActualRetentionEnabled(const char* retention, bool* enabled) {
  VIM_Interface::getActualRetentionEnabled(retention, enabled);
}
void KVL_XSet::getActualAutoDelete(bool* flag) { VIM_Interface::getActualAutoDelete(flag); }
void KVL_XSet::getActualShred(bool* flag) { VIM_Interface::getActualShred(flag); }
