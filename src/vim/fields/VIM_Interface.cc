/*
 * Gives every VIM_Interface operation except the destructor a default body that throws
 * VIMInvalidHandleException. This covers field access, XStreams, XSet management and retention,
 * jobs, and the asynchronous operations.
 */
#include "VIM_Interface.h"

#include "VIM_Exceptions.h"

// Every default refuses: a class answers only the operations it overrides.

VIM_Interface::~VIM_Interface() {}

// The result is declared bool, but this default never produces one: throwing is its only outcome.
bool VIM_Interface::getErrorToken(int, char*) { throw VIMInvalidHandleException(); }
// An object that overrides neither abandon nor close cannot be ended through this interface; both
// answer the invalid-handle error.
void VIM_Interface::abandon() { throw VIMInvalidHandleException(); }
void VIM_Interface::close() { throw VIMInvalidHandleException(); }
// Each default ignores its arguments, so a null name or output pointer raises the same exception
// as a valid one, and nothing is written through the pointer.
void VIM_Interface::openFieldIterator(const char*, int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::next(char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::setFieldAsBinding(const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::setFieldAsNonbinding(const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::setFieldReadOnlyState(const char*, bool) { throw VIMInvalidHandleException(); }
void VIM_Interface::getFieldType(const char*, char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getFieldLength(const char*, int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getFieldBinding(const char*, bool*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getFieldReadOnly(const char*, bool*) { throw VIMInvalidHandleException(); }
void VIM_Interface::deleteField(const char*) { throw VIMInvalidHandleException(); }
// The create and set families change no field before refusing; a caller sees the same state as
// before the call.
void VIM_Interface::createBoolean(const char*, bool, bool) { throw VIMInvalidHandleException(); }
void VIM_Interface::createInt(const char*, bool, int64_t) { throw VIMInvalidHandleException(); }
void VIM_Interface::createDouble(const char*, bool, double) { throw VIMInvalidHandleException(); }
void VIM_Interface::createXUID(const char*, bool, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::createString(const char*, bool, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::createDatetime(const char*, bool, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::setBoolean(const char*, bool) { throw VIMInvalidHandleException(); }
void VIM_Interface::setInt(const char*, int64_t) { throw VIMInvalidHandleException(); }
void VIM_Interface::setDouble(const char*, double) { throw VIMInvalidHandleException(); }
void VIM_Interface::setXUID(const char*, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::setString(const char*, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::setDatetime(const char*, const char*) { throw VIMInvalidHandleException(); }
// The get defaults leave the output buffer or pointer untouched, so a caller must not read it
// after the exception.
void VIM_Interface::getBoolean(const char*, bool*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getInt(const char*, int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getDouble(const char*, double*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getXUID(const char*, char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getString(const char*, char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getDatetime(const char*, char*) { throw VIMInvalidHandleException(); }
// No handle is written into *handle here, so whatever the caller put there beforehand stays as it
// was.
void VIM_Interface::createXStream(const char*, bool, const char*, int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::openXStream(const char*, const char*, int64_t*) { throw VIMInvalidHandleException(); }
// The count and position outputs of the stream operations are not written by these defaults.
void VIM_Interface::read(char*, int64_t, int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::write(const char*, int64_t, int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::seek(int64_t, int64_t) { throw VIMInvalidHandleException(); }
void VIM_Interface::tell(int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::connect(const char*, int64_t*) { throw VIMInvalidHandleException(); }
// Like getErrorToken, the int result of this default is never produced.
int VIM_Interface::authenticate(const char*, int64_t, int64_t*) { throw VIMInvalidHandleException(); }
// The XSet management defaults change no retention, hold or access state before refusing.
void VIM_Interface::deleteXSet(const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::holdXSet(const char*, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::releaseXSet(const char*, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::accessXSet(const char*, int64_t, bool*) { throw VIMInvalidHandleException(); }
void VIM_Interface::isXSetRetained(const char*, bool*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getXSetAccessTime(const char*, char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::createXSet(const char*, int64_t*) { throw VIMInvalidHandleException(); }
// The policy and retention setters make no change before refusing, so a failed call leaves every
// setting as it was.
void VIM_Interface::applyManagementPolicy(bool, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::applyAccessPolicy(bool, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::resetManagementFields() { throw VIMInvalidHandleException(); }
void VIM_Interface::createRetention(bool, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::setRetentionEnabledFlag(const char*, bool, bool) { throw VIMInvalidHandleException(); }
void VIM_Interface::applyRetentionEnabledPolicy(const char*, bool, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::setRetentionDuration(const char*, bool, int64_t) { throw VIMInvalidHandleException(); }
void VIM_Interface::applyRetentionDurationPolicy(const char*, bool, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::setRetentionStarttime(const char*, bool) { throw VIMInvalidHandleException(); }
void VIM_Interface::setBaseRetention(bool, int64_t) { throw VIMInvalidHandleException(); }
void VIM_Interface::applyBaseRetentionPolicy(bool, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::applyAutoDeletePolicy(bool, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::setAutoDelete(bool, bool) { throw VIMInvalidHandleException(); }
void VIM_Interface::applyShredPolicy(bool, const char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::setShred(bool, bool) { throw VIMInvalidHandleException(); }
void VIM_Interface::applyStoragePolicy(bool, const char*) { throw VIMInvalidHandleException(); }
// The actual-value queries write nothing through their output pointers.
void VIM_Interface::getActualRetentionDuration(const char*, int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getActualRetentionEnabled(const char*, bool*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getActualAutoDelete(bool*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getActualShred(bool*) { throw VIMInvalidHandleException(); }
void VIM_Interface::openXSet(const char*, const char*, int64_t*) { throw VIMInvalidHandleException(); }
// The commit default writes nothing into the caller's buffer.
void VIM_Interface::commit(char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::openExportXStream(int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::openImportXStream(int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::submitJob() { throw VIMInvalidHandleException(); }
void VIM_Interface::haltJob() { throw VIMInvalidHandleException(); }
// The asynchronous defaults throw before any work starts, so the callback is never invoked and no
// operation handle is written.
void VIM_Interface::asyncOpenXSet(const char*, const char*, int64_t, CompletionCallback, int64_t*) {
  throw VIMInvalidHandleException();
}
void VIM_Interface::asyncOpenXStream(const char*, const char*, int64_t, CompletionCallback, int64_t*) {
  throw VIMInvalidHandleException();
}
void VIM_Interface::asyncRead(char*, int64_t, int64_t, CompletionCallback, int64_t*) {
  throw VIMInvalidHandleException();
}
void VIM_Interface::asyncWrite(const char*, int64_t, int64_t, CompletionCallback, int64_t*) {
  throw VIMInvalidHandleException();
}
void VIM_Interface::asyncClose(int64_t, CompletionCallback, int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::asyncCommit(int64_t, CompletionCallback, int64_t*) { throw VIMInvalidHandleException(); }
// The halt and status queries of an asynchronous operation share the same refusal, and write
// nothing through their output pointers.
void VIM_Interface::halt() { throw VIMInvalidHandleException(); }
void VIM_Interface::isComplete(bool*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getStatus(int*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getXOPID(int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getXSet(int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getXUID(char*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getBytesRead(int64_t*) { throw VIMInvalidHandleException(); }
void VIM_Interface::getBytesWritten(int64_t*) { throw VIMInvalidHandleException(); }
