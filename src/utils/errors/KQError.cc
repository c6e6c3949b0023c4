// The error-code tables and the per-thread last-error record.
#include "KQError.h"

#include <errno.h>
#include <limits.h>

#include <exception>

#include "../exceptions/KQTraceSeparator.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringConversion.h"
#include "StCriticalSection.h"
#include "kqos.h"

namespace {

struct ErrorEntry {
  short code;
  // Null for a retired code that keeps only its message.
  const char* name;
  const char* message;
};

// A named code: the enumerator and its name are spelled once.
#define KQ_ERROR_ROW(code, message) \
  { code, #code, message }

// -10028 has neither name nor message and is absent.
const ErrorEntry kErrorTable[] = {
    {0, "ENOERR", "no error"},
    {12, "ENOMEM", "Out of memory"},
    KQ_ERROR_ROW(KQ_INVALID_NAME, "The name is not valid XML"),
    KQ_ERROR_ROW(KQ_UNKNOWN_OPTION, "KQ_SetIntOption/GetIntOption: unknown option name"),
    KQ_ERROR_ROW(KQ_NOT_SEND_REQUEST_ERR, "Error sending a request to the server"),
    KQ_ERROR_ROW(KQ_NOT_RECEIVE_REPLY_ERR, "Error receiving reply from the server"),
    KQ_ERROR_ROW(KQ_SERVER_ERR, "The server reported an error from the operation"),
    KQ_ERROR_ROW(KQ_PARAM_ERR, "Wrong parameter detected"),
    KQ_ERROR_ROW(KQ_PATH_NOT_FOUND_ERR, "Path does not correspond to a file/directory on the local system"),
    {-10008, nullptr, "SDK 2.0: no longer used"},
    {-10009, nullptr, "SDK 2.0: no longer used"},
    KQ_ERROR_ROW(KQ_DUPLICATE_FILE_ERR, "Duplicate Blob already exist on server"),
    {-10011, nullptr, "SDK 2.0: no longer used"},
    KQ_ERROR_ROW(KQ_OPERATION_NOT_SUPPORTED, "Operation not (yet) supported (eg. on flat O-Clip)"),
    KQ_ERROR_ROW(KQ_ACK_NOT_RCV_ERR, "Write acknowledge not received"),
    KQ_ERROR_ROW(KQ_FILE_NOT_STORED_ERR, "Blob could not be stored on write or could not be found on import"),
    {-10015, nullptr, "SDK 2.0: no longer used"},
    {-10016, nullptr, "SDK 2.0: no longer used"},
    KQ_ERROR_ROW(KQ_TAG_NOT_FOUND_ERR, "Tag in O-Clip description not found"),
    KQ_ERROR_ROW(KQ_ATTR_NOT_FOUND_ERR, "Attribute with that name not found"),
    KQ_ERROR_ROW(KQ_WRONG_REFERENCE_ERR, "We're Getting an invalid reference"),
    KQ_ERROR_ROW(KQ_NO_POOL_ERR, "No connection with any pool"),
    KQ_ERROR_ROW(KQ_CLIP_NOT_FOUND_ERR, "Clip GDF is not found in the pool"),
    KQ_ERROR_ROW(KQ_TAGTREE_ERR, "An error in the tagtree was discovered"),
    KQ_ERROR_ROW(KQ_ISNOT_DIRECTORY_ERR, "We expect a path to a directory, but it's a file"),
    KQ_ERROR_ROW(KQ_UNEXPECTEDTAG_ERR, "We expected either a 'file' or 'folder' tag"),
    KQ_ERROR_ROW(KQ_TAG_READONLY_ERR, "Some tags cannot be changed!"),
    KQ_ERROR_ROW(KQ_OUT_OF_BOUNDS_ERR, "the options parameter is out of bounds"),
    KQ_ERROR_ROW(KQ_FILESYS_ERR, "file system error occurred (eg. fopen on unknown file)"),
    KQ_ERROR_ROW(KQ_STACK_DEPTH_ERR, "max depth of enclosing tags is reached"),
    KQ_ERROR_ROW(KQ_TAG_HAS_NO_DATA_ERR, "tag should have a blob"),
    KQ_ERROR_ROW(KQ_VERSION_ERR, "Clip version mismatch"),
    KQ_ERROR_ROW(KQ_MULTI_BLOB_ERR, "The tag already has data associated with it"),
    KQ_ERROR_ROW(KQ_PROTOCOL_ERR, "Unknown protocol option"),
    KQ_ERROR_ROW(KQ_NO_SOCKET_AVAIL_ERR, "No new socket is available for the transaction"),
    {-10035, nullptr, "SDK 2.0: no longer used"},
    KQ_ERROR_ROW(KQ_BLOBIDMISMATCH_ERR, "BlobID mismatch between client & server, blob corrupt?"),
    KQ_ERROR_ROW(KQ_PROBEPACKET_ERR, "SDK 2.0: no longer used"),
    KQ_ERROR_ROW(KQ_CLIPCLOSED_ERR, "The KQClip this object belongs to is already closed (java only)"),
    KQ_ERROR_ROW(KQ_POOLCLOSED_ERR, "The KQPool this object belongs to is already closed (java only)"),
    KQ_ERROR_ROW(KQ_BLOBBUSY_ERR, "The blob on the server is busy and cannot be read or written to"),
    KQ_ERROR_ROW(KQ_SERVER_NOTREADY_ERR, "The server is not yet ready to process your request"),
    KQ_ERROR_ROW(KQ_SERVER_NO_CAPACITY_ERR, "The server has no capacity to store this data"),
    KQ_ERROR_ROW(KQ_DUPLICATE_ID_ERR, "Duplicate sequence IDs detected."),
    KQ_ERROR_ROW(KQ_STREAM_VALIDATION_ERR, "Detected a generic stream usage error"),
    KQ_ERROR_ROW(KQ_STREAM_BYTECOUNT_MISMATCH_ERR, "Detected a mismatch in the generic stream bytecount"),
    KQ_ERROR_ROW(KQ_SOCKET_ERR, "Error on network socket"),
    KQ_ERROR_ROW(KQ_PACKETDATA_ERR, "Wrong data in packet"),
    KQ_ERROR_ROW(KQ_ACCESSNODE_ERR, "No Access Node can be found"),
    KQ_ERROR_ROW(KQ_OPCODE_FIELD_ERR, "The Query Opcode field is missing from the packet"),
    KQ_ERROR_ROW(KQ_PACKET_FIELD_MISSING_ERR, "The packet field is missing"),
    KQ_ERROR_ROW(KQ_AUTHENTICATION_FAILED_ERR, "Authentication failed"),
    KQ_ERROR_ROW(KQ_UNKNOWN_AUTH_SCHEME_ERR, "Unknown authentication scheme"),
    KQ_ERROR_ROW(KQ_UNKNOWN_AUTH_PROTOCOL_ERR, "Unknown authentication protocol"),
    KQ_ERROR_ROW(KQ_TRANSACTION_FAILED_ERR, "Transaction on the server failed"),
    KQ_ERROR_ROW(KQ_PROFILECLIPID_NOTFOUND_ERR, "Clip ID not found"),
    KQ_ERROR_ROW(KQ_ADVANCED_RETENTION_DISABLED_ERR, "Compliance feature not supported"),
    KQ_ERROR_ROW(KQ_NON_EBR_CLIP_ERR, "Attempt to trigger an ebr event on a non-ebr clip"),
    KQ_ERROR_ROW(KQ_EBR_OVERRIDE_ERR, "Attempt to set ebr information a second time"),
    KQ_ERROR_ROW(KQ_NO_EBR_EVENT_ERR, "Attempt to delete a clip which is waiting under ebr"),
    KQ_ERROR_ROW(KQ_RETENTION_OUT_OF_BOUNDS_ERR, "Attempt to set a retention period outside min/max range"),
    KQ_ERROR_ROW(KQ_RETENTION_HOLD_COUNT_ERR, "Attempt to set more holds than allowed"),
    KQ_ERROR_ROW(KQ_METADATA_MISMATCH_ERR, "Mutable metadata mismatch found"),
    KQ_ERROR_ROW(KQ_METADATA_CONSTRAINT_ERR, "Mutable metadata constraint error found"),
    KQ_ERROR_ROW(KQ_METADATA_CONCURRENCY_ERR, "Server detected a concurrency error."),
    KQ_ERROR_ROW(KQ_RETENTION_VETO_ERR, "Operation failed: Object under retention."),
    KQ_ERROR_ROW(KQ_HOLD_VETO_ERR, "Operation failed: Object under hold."),
    KQ_ERROR_ROW(KQ_OPERATION_REQUIRES_MARK, "The application requires marker support but stream does not provide it"),
    KQ_ERROR_ROW(KQ_QUERYCLOSED_ERR, "The KQQuery for this object is already closed (Java only)"),
    KQ_ERROR_ROW(KQ_WRONG_STREAM_ERR, "Method expects an input stream and Gets an output stream or vice-versa"),
    KQ_ERROR_ROW(KQ_OPERATION_NOT_ALLOWED, "The use of this operation is restricted"),
    KQ_ERROR_ROW(KQ_SDK_INTERNAL_ERR, "An SDK internal programming error was detected"),
    KQ_ERROR_ROW(KQ_OUT_OF_MEMORY_ERR, "System ran out of memory"),
    KQ_ERROR_ROW(KQ_OBJECTINUSE_ERR, "Can't close object because it's still in use"),
    KQ_ERROR_ROW(KQ_NOTYET_OPEN_ERR, "The object is not yet opened"),
    KQ_ERROR_ROW(KQ_STREAM_ERR, "An error in the generic stream occurred"),
    KQ_ERROR_ROW(KQ_TAGCLOSED_ERR, "The KQTag for this object is already closed (Java only)"),
    KQ_ERROR_ROW(KQ_THREAD_ERR, "Error creating background thread"),
    KQ_ERROR_ROW(KQ_PROBE_TIME_EXPIRED_ERR, "The probe limit time was reached"),
    KQ_ERROR_ROW(KQ_PROFILECLIPID_WRITE_ERR, "Unable to store the profile clip ID"),
    KQ_ERROR_ROW(KQ_INVALID_XML_ERR, "The specified string is not valid XML"),
    KQ_ERROR_ROW(KQ_UNABLE_TO_GET_LAST_ERROR, "There was an error with the error reporting system"),
    KQ_ERROR_ROW(KQ_LOGGING_CALLBACK_ERR, "An error in the application's registered logging callback occurred"),
    KQ_ERROR_ROW(KQ_MIGRATION_ERR, "A write error occurred during migration."),
    KQ_ERROR_ROW(KQ_COLLOCATION_ERR, "Encountered and error during collocation."),
    KQ_ERROR_ROW(KQ_REDIRECTED_ERR,
                 "Can"
                 "\xEF\xBF\xBD"
                 "t continue current operation because server issued a valid redirect but it could not be honored."),
    KQ_ERROR_ROW(
        KQ_INVALID_REDIRECT_ERR,
        "Server issued a redirect either without providing a redirect packet or redirected to an ineligible cluster."),
    KQ_ERROR_ROW(KQ_FEDERATED_VER_ERR, "Detected federated version different than original."),
    KQ_ERROR_ROW(KQ_INVALID_FEDERATION_ERR, "The federation being used does not have any active members."),
};

#undef KQ_ERROR_ROW

const char kNoErrorName[] = "-----";
// Room for "error=" and a 64-bit decimal number.
const int kCodeMessageSize = 32;
// Room beyond the message and id texts for " (transid='", "')" and the NUL.
const size_t kTransIdDecorationRoom = 50;

const ErrorEntry* findEntry(short code) {
  for (const ErrorEntry& entry : kErrorTable) {
    if (entry.code == code) {
      return &entry;
    }
  }
  return nullptr;
}

// Releases the texts and zeroes every field; the record itself stays.
void clearRecord(KQErrorInfo* info) {
  kq_free(info->trace);
  kq_free(info->message);
  kq_free(info->errorName);
  kq_memset(info, 0, sizeof(*info));
}

// A text from the exception, or null when fetching it throws: a failure while
// recording an error must not replace the error being recorded.
template <typename Fetch>
char* fetchOrNull(Fetch fetch) {
  try {
    return fetch();
  } catch (const KQException&) {
  } catch (const std::exception&) {
  }
  return nullptr;
}

// Table lookups for an exception's code. A code outside the 16-bit range
// is in neither table: cut to 16 bits it would borrow another code's texts.
bool fitsTables(int code) { return code >= SHRT_MIN && code <= SHRT_MAX; }

const char* tableName(int code) {
  return fitsTables(code) ? KQError::GetErrorString(static_cast<short>(code)) : nullptr;
}

const char* tableMessage(int code) {
  return fitsTables(code) ? KQError::GetMessageString(static_cast<short>(code)) : nullptr;
}

// The message for a code whose exception carries none: the table message, or
// "error=<code>".
char* fallbackMessage(int code) {
  const char* message = tableMessage(code);
  if (message != nullptr) {
    return kq_strdup(message);
  }
  char text[kCodeMessageSize];
  if (kq_snprintf(text, sizeof(text), "error=%ld", static_cast<long>(code)) < 0) {
    return nullptr;
  }
  return kq_strdup(text);
}

// message followed by " (transid='id')" in a new block, or null when the
// block cannot be allocated.
char* withTransId(const char* message, const char* id) {
  size_t size = kq_strlen(message) + kq_strlen(id) + kTransIdDecorationRoom;
  char* text = static_cast<char*>(kq_malloc(size));
  if (text != nullptr) {
    kq_snprintf(text, size, "%s (transid='%s')", message, id);
  }
  return text;
}

// A thread's record as allocated: the record first (the thread key holds its
// address), then the links of the list of every live record, which lets the
// library free them all when it is unloaded.
struct LinkedRecord {
  KQErrorInfo info;
  LinkedRecord* previous;
  LinkedRecord* next;
};

LinkedRecord* asLinked(void* record) { return reinterpret_cast<LinkedRecord*>(record); }

// The live records, and whether the library is being unloaded; both guarded
// by KQError's mutex.
LinkedRecord* sLiveRecords = nullptr;
bool sUnloaded = false;

void linkRecord(LinkedRecord* record) {
  record->previous = nullptr;
  record->next = sLiveRecords;
  if (sLiveRecords != nullptr) {
    sLiveRecords->previous = record;
  }
  sLiveRecords = record;
}

void unlinkRecord(LinkedRecord* record) {
  if (record->previous != nullptr) {
    record->previous->next = record->next;
  } else {
    sLiveRecords = record->next;
  }
  if (record->next != nullptr) {
    record->next->previous = record->previous;
  }
}

void freeRecord(LinkedRecord* record) {
  clearRecord(&record->info);
  kq_free(record);
}

}  // namespace

// At unload the thread key is deleted: a thread that outlives the library
// must not end by calling DestroyError, whose code is gone by then. Deleting
// the key runs no destructor, so the records still attached to threads are
// freed here.
class KQError::StKeyLifetime {
public:
  StKeyLifetime() = default;
  ~StKeyLifetime() {
    StCriticalSection guard(&sMutex);
    sUnloaded = true;
    if (sInitialised.load(std::memory_order_relaxed) == 0) {
      return;
    }
    sInitialised.store(0, std::memory_order_release);
    kq_key_delete(sErrorKey);
    while (sLiveRecords != nullptr) {
      LinkedRecord* record = sLiveRecords;
      sLiveRecords = record->next;
      freeRecord(record);
    }
  }
  StKeyLifetime(const StKeyLifetime&) = delete;
  StKeyLifetime& operator=(const StKeyLifetime&) = delete;
};

kq_key_t KQError::sErrorKey;
std::atomic<int> KQError::sInitialised(0);
// Built in this order and destroyed in reverse: the key and the records go
// before the mutex that guards them.
KQMutex KQError::sMutex;
KQError::StKeyLifetime KQError::sKeyLifetime;

const char* KQError::GetErrorString(short code) {
  const ErrorEntry* entry = findEntry(code);
  return entry != nullptr ? entry->name : nullptr;
}

const char* KQError::GetMessageString(short code) {
  const ErrorEntry* entry = findEntry(code);
  return entry != nullptr ? entry->message : nullptr;
}

int KQError::Initialise() {
  int initialised = sInitialised.load(std::memory_order_acquire);
  if (initialised != 0) {
    return initialised;
  }
  StCriticalSection guard(&sMutex);
  initialised = sInitialised.load(std::memory_order_relaxed);
  if (initialised == 0 && !sUnloaded) {
    int result = kq_key_create(&sErrorKey, DestroyError);
    if (result != 0) {
      errno = result;
    } else {
      initialised = 1;
      sInitialised.store(initialised, std::memory_order_release);
    }
  }
  return initialised;
}

KQErrorInfo* KQError::GetErrorInfo() {
  if (!Initialise()) {
    return nullptr;
  }
  return static_cast<KQErrorInfo*>(kq_getspecific(sErrorKey));
}

void KQError::SetError(KQException& e) {
  if (!Initialise()) {
    return;
  }
  KQErrorInfo* info = static_cast<KQErrorInfo*>(kq_getspecific(sErrorKey));
  if (info != nullptr) {
    clearRecord(info);
  } else {
    LinkedRecord* record = static_cast<LinkedRecord*>(kq_calloc(1, sizeof(LinkedRecord)));
    // A record the key does not hold would never be freed.
    if (record != nullptr && kq_setspecific(sErrorKey, &record->info) != 0) {
      kq_free(record);
      record = nullptr;
    }
    if (record == nullptr) {
      KQLogging::Debug("errorkey not found");
      return;
    }
    {
      StCriticalSection guard(&sMutex);
      linkRecord(record);
    }
    info = &record->info;
  }

  int code = e.getErrorCode();
  info->errorCode = code;
  info->systemError = e.getSystemError();
  info->errorClass = static_cast<int16_t>(e.getErrorClass());
  info->trace = fetchOrNull([&e] { return e.GetTraceString(kTraceSeparator); });
  info->message = fetchOrNull([&e] { return e.GetMessageString(); });

  if (info->message == nullptr) {
    info->message = fallbackMessage(code);
  }
  const char* name = tableName(code);
  info->errorName = kq_strdup(name != nullptr ? name : kNoErrorName);

  char* transId = fetchOrNull([&e] { return e.GetTransIDString(); });
  if (transId != nullptr) {
    if (info->message != nullptr) {
      char* decorated = withTransId(info->message, transId);
      if (decorated != nullptr) {
        kq_free(info->message);
        info->message = decorated;
      }
    }
    kq_free(transId);
  }

  // Message and trace may hold outside text: the log writer formats the line
  // a second time, so their '%' are doubled.
  try {
    KQLogging::Debug("Exception errorcode=%ld, syserror=%ld message='%s'\n   trace='%s'", static_cast<long>(code),
                     static_cast<long>(info->systemError), KQStringConversion::removePercent(info->message),
                     KQStringConversion::removePercent(info->trace));
  } catch (const KQException&) {
  }
}

void KQError::ClearError() {
  KQErrorInfo* info = GetErrorInfo();
  if (info != nullptr) {
    clearRecord(info);
  }
}

void KQError::DestroyError(void* record) {
  if (record == nullptr) {
    return;
  }
  StCriticalSection guard(&sMutex);
  if (sUnloaded) {
    // Freed with the others at unload.
    return;
  }
  unlinkRecord(asLinked(record));
  freeRecord(asLinked(record));
}
