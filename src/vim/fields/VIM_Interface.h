/*
 * VIM_Interface: the dispatch base of every object that stands behind an
 * XSystem or XSet handle (and of the computed-field handlers). One virtual
 * operation per VIM operation, in a fixed order; each default raises
 * VIMInvalidHandleException (1005, empty message), so an exported function
 * that reaches an object whose class does not implement its operation
 * answers 1005.
 *
 * Values: booleans are bool here (the exported functions turn them into the
 * one-byte form); integers are 64-bit; texts are NUL-terminated UTF-8. Text
 * outputs point to kTextSize bytes, XUID outputs to kXUIDSize bytes. Handle
 * outputs receive the new object's handle. An operation writes its outputs
 * only when it succeeds.
 *
 * The class has no data. Thread-safety: that of the implementing class.
 */
#ifndef VIM_INTERFACE_H
#define VIM_INTERFACE_H

#include <stdint.h>

class VIM_Interface {
public:
  // Caller buffers of texts (names, MIME types, strings, datetimes, tokens)
  // and of binary XUIDs.
  static const int kTextSize = 512;
  static const int kXUIDSize = 80;

  // Called on a worker thread with the XAsync handle when an asynchronous
  // operation ends.
  typedef void (*CompletionCallback)(int64_t xasync);

  virtual ~VIM_Interface();

  // Writes the token of status into token; whether the status is known.
  virtual bool getErrorToken(int status, char* token);
  virtual void abandon();
  virtual void close();
  virtual void openFieldIterator(const char* prefix, int64_t* iterator);
  virtual void next(char* name);
  virtual void setFieldAsBinding(const char* name);
  virtual void setFieldAsNonbinding(const char* name);
  virtual void setFieldReadOnlyState(const char* name, bool readOnly);
  virtual void getFieldType(const char* name, char* mimeType);
  virtual void getFieldLength(const char* name, int64_t* length);
  virtual void getFieldBinding(const char* name, bool* binding);
  virtual void getFieldReadOnly(const char* name, bool* readOnly);
  virtual void deleteField(const char* name);
  virtual void createBoolean(const char* name, bool binding, bool value);
  virtual void createInt(const char* name, bool binding, int64_t value);
  virtual void createDouble(const char* name, bool binding, double value);
  virtual void createXUID(const char* name, bool binding, const char* value);
  virtual void createString(const char* name, bool binding, const char* value);
  virtual void createDatetime(const char* name, bool binding, const char* value);
  virtual void setBoolean(const char* name, bool value);
  virtual void setInt(const char* name, int64_t value);
  virtual void setDouble(const char* name, double value);
  virtual void setXUID(const char* name, const char* value);
  virtual void setString(const char* name, const char* value);
  virtual void setDatetime(const char* name, const char* value);
  virtual void getBoolean(const char* name, bool* value);
  virtual void getInt(const char* name, int64_t* value);
  virtual void getDouble(const char* name, double* value);
  virtual void getXUID(const char* name, char* value);
  virtual void getString(const char* name, char* value);
  virtual void getDatetime(const char* name, char* value);
  virtual void createXStream(const char* name, bool binding, const char* mimeType, int64_t* xstream);
  virtual void openXStream(const char* name, const char* mode, int64_t* xstream);
  virtual void read(char* buffer, int64_t length, int64_t* count);
  virtual void write(const char* buffer, int64_t length, int64_t* count);
  virtual void seek(int64_t offset, int64_t whence);
  virtual void tell(int64_t* position);
  virtual void connect(const char* connection, int64_t* handle);
  // 0 when authentication is complete, 1027 when the mechanism needs more
  // data (the reply is then in *xstream).
  virtual int authenticate(const char* input, int64_t inputLength, int64_t* xstream);
  virtual void deleteXSet(const char* xuid);
  virtual void holdXSet(const char* xuid, const char* holdId);
  virtual void releaseXSet(const char* xuid, const char* holdId);
  virtual void accessXSet(const char* xuid, int64_t accessMask, bool* allowed);
  virtual void isXSetRetained(const char* xuid, bool* retained);
  virtual void getXSetAccessTime(const char* xuid, char* datetime);
  virtual void createXSet(const char* mode, int64_t* xset);
  virtual void applyManagementPolicy(bool binding, const char* policy);
  virtual void applyAccessPolicy(bool binding, const char* policy);
  virtual void resetManagementFields();
  virtual void createRetention(bool binding, const char* retention);
  virtual void setRetentionEnabledFlag(const char* retention, bool binding, bool enabled);
  virtual void applyRetentionEnabledPolicy(const char* retention, bool binding, const char* policy);
  virtual void setRetentionDuration(const char* retention, bool binding, int64_t duration);
  virtual void applyRetentionDurationPolicy(const char* retention, bool binding, const char* policy);
  virtual void setRetentionStarttime(const char* retention, bool binding);
  virtual void setBaseRetention(bool binding, int64_t duration);
  virtual void applyBaseRetentionPolicy(bool binding, const char* policy);
  virtual void applyAutoDeletePolicy(bool binding, const char* policy);
  virtual void setAutoDelete(bool binding, bool flag);
  virtual void applyShredPolicy(bool binding, const char* policy);
  virtual void setShred(bool binding, bool flag);
  virtual void applyStoragePolicy(bool binding, const char* policy);
  virtual void getActualRetentionDuration(const char* retention, int64_t* duration);
  virtual void getActualRetentionEnabled(const char* retention, bool* enabled);
  virtual void getActualAutoDelete(bool* flag);
  virtual void getActualShred(bool* flag);
  virtual void openXSet(const char* xuid, const char* mode, int64_t* xset);
  virtual void commit(char* xuid);
  virtual void openExportXStream(int64_t* xstream);
  virtual void openImportXStream(int64_t* xstream);
  virtual void submitJob();
  virtual void haltJob();
  virtual void asyncOpenXSet(const char* xuid, const char* mode, int64_t xopid, CompletionCallback callback,
                             int64_t* xasync);
  virtual void asyncOpenXStream(const char* name, const char* mode, int64_t xopid, CompletionCallback callback,
                                int64_t* xasync);
  virtual void asyncRead(char* buffer, int64_t length, int64_t xopid, CompletionCallback callback, int64_t* xasync);
  virtual void asyncWrite(const char* buffer, int64_t length, int64_t xopid, CompletionCallback callback,
                          int64_t* xasync);
  virtual void asyncClose(int64_t xopid, CompletionCallback callback, int64_t* xasync);
  virtual void asyncCommit(int64_t xopid, CompletionCallback callback, int64_t* xasync);
  virtual void halt();
  virtual void isComplete(bool* complete);
  virtual void getStatus(int* status);
  virtual void getXOPID(int64_t* xopid);
  virtual void getXSet(int64_t* xset);
  virtual void getXUID(char* xuid);
  virtual void getBytesRead(int64_t* count);
  virtual void getBytesWritten(int64_t* count);
};

#endif
