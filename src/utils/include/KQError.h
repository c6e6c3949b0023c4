/*
 * KQError: the error-code tables and the per-thread last error.
 *
 * The tables turn an error code (taken as a 16-bit signed value) into its
 * symbolic name ("KQ_PARAM_ERR") and its English message. A few retired codes
 * have a message but no name; -10028 has neither.
 *
 * The last error: each thread owns one KQErrorInfo record, created by its
 * first SetError and freed when the thread ends, or when the library is
 * unloaded (the thread key is deleted then, so that threads which outlive
 * the library do not call into it when they end). The internal API fills it
 * from the exception of a failed call and clears it after a successful one.
 * When the thread key cannot be created, GetErrorInfo returns null, SetError
 * and ClearError do nothing, and errno holds the failure code after
 * Initialise (callers report that state with KQ_UNABLE_TO_GET_LAST_ERROR).
 *
 * Thread-safety: thread-safe. Each thread reads and writes only its own
 * record, without locks; the creation and deletion of the thread key, and
 * the list of records that the unload frees, are serialised by sMutex. A record returned by GetErrorInfo must not be
 * handed to another thread.
 */
#ifndef KQERROR_H
#define KQERROR_H

#include <atomic>

#include "KQErrorInfo.h"
#include "KQMutex.h"
#include "KQUtilsExport.h"
#include "kq_threads.h"

class KQException;

// Codes with a symbolic name. 0 ("ENOERR") and 12 ("ENOMEM", the system's
// out-of-memory number) are named in the tables as well.
enum KQErrorCode {
  KQ_INVALID_NAME = -10001,
  KQ_UNKNOWN_OPTION = -10002,
  KQ_NOT_SEND_REQUEST_ERR = -10003,
  KQ_NOT_RECEIVE_REPLY_ERR = -10004,
  KQ_SERVER_ERR = -10005,
  KQ_PARAM_ERR = -10006,
  KQ_PATH_NOT_FOUND_ERR = -10007,
  KQ_DUPLICATE_FILE_ERR = -10010,
  KQ_OPERATION_NOT_SUPPORTED = -10012,
  KQ_ACK_NOT_RCV_ERR = -10013,
  KQ_FILE_NOT_STORED_ERR = -10014,
  KQ_TAG_NOT_FOUND_ERR = -10017,
  KQ_ATTR_NOT_FOUND_ERR = -10018,
  KQ_WRONG_REFERENCE_ERR = -10019,
  KQ_NO_POOL_ERR = -10020,
  KQ_CLIP_NOT_FOUND_ERR = -10021,
  KQ_TAGTREE_ERR = -10022,
  KQ_ISNOT_DIRECTORY_ERR = -10023,
  KQ_UNEXPECTEDTAG_ERR = -10024,
  KQ_TAG_READONLY_ERR = -10025,
  KQ_OUT_OF_BOUNDS_ERR = -10026,
  KQ_FILESYS_ERR = -10027,
  KQ_STACK_DEPTH_ERR = -10029,
  KQ_TAG_HAS_NO_DATA_ERR = -10030,
  KQ_VERSION_ERR = -10031,
  KQ_MULTI_BLOB_ERR = -10032,
  KQ_PROTOCOL_ERR = -10033,
  KQ_NO_SOCKET_AVAIL_ERR = -10034,
  KQ_BLOBIDMISMATCH_ERR = -10036,
  KQ_PROBEPACKET_ERR = -10037,
  KQ_CLIPCLOSED_ERR = -10038,
  KQ_POOLCLOSED_ERR = -10039,
  KQ_BLOBBUSY_ERR = -10040,
  KQ_SERVER_NOTREADY_ERR = -10041,
  KQ_SERVER_NO_CAPACITY_ERR = -10042,
  KQ_DUPLICATE_ID_ERR = -10043,
  KQ_STREAM_VALIDATION_ERR = -10044,
  KQ_STREAM_BYTECOUNT_MISMATCH_ERR = -10045,
  KQ_SOCKET_ERR = -10101,
  KQ_PACKETDATA_ERR = -10102,
  KQ_ACCESSNODE_ERR = -10103,
  KQ_OPCODE_FIELD_ERR = -10151,
  KQ_PACKET_FIELD_MISSING_ERR = -10152,
  KQ_AUTHENTICATION_FAILED_ERR = -10153,
  KQ_UNKNOWN_AUTH_SCHEME_ERR = -10154,
  KQ_UNKNOWN_AUTH_PROTOCOL_ERR = -10155,
  KQ_TRANSACTION_FAILED_ERR = -10156,
  KQ_PROFILECLIPID_NOTFOUND_ERR = -10157,
  KQ_ADVANCED_RETENTION_DISABLED_ERR = -10158,
  KQ_NON_EBR_CLIP_ERR = -10159,
  KQ_EBR_OVERRIDE_ERR = -10160,
  KQ_NO_EBR_EVENT_ERR = -10161,
  KQ_RETENTION_OUT_OF_BOUNDS_ERR = -10162,
  KQ_RETENTION_HOLD_COUNT_ERR = -10163,
  KQ_METADATA_MISMATCH_ERR = -10164,
  KQ_METADATA_CONSTRAINT_ERR = -10165,
  KQ_METADATA_CONCURRENCY_ERR = -10166,
  KQ_RETENTION_VETO_ERR = -10167,
  KQ_HOLD_VETO_ERR = -10168,
  KQ_OPERATION_REQUIRES_MARK = -10201,
  KQ_QUERYCLOSED_ERR = -10202,
  KQ_WRONG_STREAM_ERR = -10203,
  KQ_OPERATION_NOT_ALLOWED = -10204,
  KQ_SDK_INTERNAL_ERR = -10205,
  KQ_OUT_OF_MEMORY_ERR = -10206,
  KQ_OBJECTINUSE_ERR = -10207,
  KQ_NOTYET_OPEN_ERR = -10208,
  KQ_STREAM_ERR = -10209,
  KQ_TAGCLOSED_ERR = -10210,
  KQ_THREAD_ERR = -10211,
  KQ_PROBE_TIME_EXPIRED_ERR = -10212,
  KQ_PROFILECLIPID_WRITE_ERR = -10213,
  KQ_INVALID_XML_ERR = -10214,
  KQ_UNABLE_TO_GET_LAST_ERROR = -10215,
  KQ_LOGGING_CALLBACK_ERR = -10216,
  KQ_MIGRATION_ERR = -10217,
  KQ_COLLOCATION_ERR = -10218,
  KQ_REDIRECTED_ERR = -10219,
  KQ_INVALID_REDIRECT_ERR = -10220,
  KQ_FEDERATED_VER_ERR = -10221,
  KQ_INVALID_FEDERATION_ERR = -10222,
};

class KQUTILS_API KQError {
public:
  // The code's symbolic name, or null for a code without one. Constant text.
  static const char* GetErrorString(short code);
  // The code's English message (UTF-8), or null for a code without one.
  // Constant text.
  static const char* GetMessageString(short code);

  // Makes sure the thread key exists; non-zero when it does. When it cannot
  // be created, errno holds the reason.
  static int Initialise();
  // The calling thread's record (owned by the thread), or null when the
  // thread has none or the thread key cannot be created.
  static KQErrorInfo* GetErrorInfo();
  // Replaces the calling thread's record with one built from e. Never throws;
  // texts that cannot be obtained are left null, except the message, which
  // falls back to the table message or "error=<code>".
  static void SetError(KQException& e);
  // Releases the record's texts and zeroes every field; the record stays
  // attached to the thread.
  static void ClearError();
  // The thread key's destructor: releases a record and its texts when its
  // thread ends. Null is ignored. Only for records that SetError made.
  static void DestroyError(void* record);

  KQError() = delete;

private:
  // Deletes the key and frees the records at unload.
  class StKeyLifetime;
  static StKeyLifetime sKeyLifetime;

  // Holds each thread's KQErrorInfo.
  static kq_key_t sErrorKey;
  // 1 while sErrorKey exists; read without a lock, written under sMutex.
  static std::atomic<int> sInitialised;
  // Serialises the creation and deletion of sErrorKey and guards the list of
  // records.
  static KQMutex sMutex;
};

#endif
