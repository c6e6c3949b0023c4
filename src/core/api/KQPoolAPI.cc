/*
 * Implements the pool-level entry points: opening and closing pools, the pool's profile clip and
 * its metadata, the last-error record, and text lookups for versions, cluster time and
 * capabilities. Most entry points run their body inside a KQAPIFrame wrapper and check handles and
 * buffers first; on failure they add a trace line and, for text output, zero the caller's length.
 * The pool stores the id of its profile clip, and every change to that clip follows one order.
 * profileClipToChange opens or creates the clip, the change is made, writeAndClose writes it under
 * a new id, and pool->setClip swaps the new id in for the old one. Opening a pool loads profile
 * metadata from that clip when there is one.
 */
#include "KQPoolAPI.h"

#include <limits.h>
#include <string.h>

#include "ConnectionManager.h"
#include "KQAPIFrame.h"
#include "KQClip.h"
#include "KQClipGuid.h"
#include "KQConstStringBuffer.h"
#include "KQCore.h"
#include "KQError.h"
#include "KQException.h"
#include "KQMonitor.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQXMLCodec.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

// Longest capability name, in bytes.
constexpr size_t kMaxCapabilityNameBytes = 63;
// UTF-8 bytes one Latin-1 character can take, with room to spare.
constexpr int kUtf8BytesPerCharacter = 6;
// Bytes of the buffer supports_pdm reads the capability into.
constexpr int kCapabilityTextBytes = 256;

// The item of the profile clip that holds the stored clip id.
const char kProfileClipItem[] = "profile.clip";

// Closes a clip of this file's work without letting its close hide the
// failure that ends the work.
void closeQuietly(KQClip* clip) {
  // A null clip, meaning the failure came before the clip was opened, is skipped. Error paths
  // close with flag 0, while the success paths in this file close with 1.
  if (clip != nullptr) {
    clip->Close(0);
  }
}

// The name a new profile clip is given.
const char kProfileClipName[] = "ProfileClip";

// The profile clip to change: the pool's, opened as a tree, with its
// retention period made the pool's fixed maximum unless it has a class or
// that period; or a new one with that period when the pool has none.
// oldId is the pool's profile clip id (empty for none).
KQClip* profileClipToChange(KQPool* pool, KQClipGuid& oldId) {
  try {
    // getClip fills oldId with the stored id. Only the not-found error is turned into "no clip"
    // (an empty id); every other error propagates.
    pool->getClip(oldId);
  } catch (KQGenericException& e) {
    if (e.getErrorCode() != KQ_PROFILECLIPID_NOTFOUND_ERR) {
      throw;
    }
    oldId = KQClipGuid();
  }
  // Read before any clip is opened, so a failure here needs no cleanup.
  const long maximum = static_cast<long>(pool->getFixedRetentionMaximum());
  KQClip* clip = nullptr;
  try {
    // With no stored clip, a new one is created and given the maximum period at once.
    if (oldId.isEmpty()) {
      KQStringBuffer name(kProfileClipName);
      clip = KQClip::Create(pool, &name);
      clip->SetRetentionPeriod(maximum);
      return clip;
    }
    clip = KQClip::Open(pool, oldId, KQClip::kTreeMode);
    const bool hasClass = clip->GetMetaAttribute("retention.class", 0, "meta") != nullptr;
    const char* period = clip->GetMetaAttribute("retention.period", 0, "meta");
    // Example with a maximum of 60: a stored period of 30 is reset to 60, a class with no period
    // is left alone, and a clip with neither gets 60.
    if ((!hasClass && period == nullptr) ||
        (period != nullptr && KQStringConversion::stringToKQLong(period, 0) != maximum)) {
      clip->SetRetentionPeriod(maximum);
    }
    return clip;
  } catch (...) {
    closeQuietly(clip);
    throw;
  }
}

// Writes the changed profile clip and closes it (clip is then null); the
// id it was written under.
KQClipGuid writeAndClose(KQClip*& clip) {
  // Write runs while the caller still holds clip, so a throwing Write leaves it for the caller's
  // catch to close. The pointer is cleared before Close, so a throwing Close is never followed by
  // a second close.
  KQClipGuid newId = clip->Write(nullptr, 1);
  KQClip* written = clip;
  clip = nullptr;
  written->Close(1);
  return newId;
}

// Whether a profile-clip failure keeps its own code: the cluster's protocol,
// authentication and version answers; others become a write failure.
bool keepsItsCode(int code) {
  // The middle term is a range: any code whose value lies between those two bounds also keeps its
  // own code.
  return code == KQ_OPERATION_NOT_ALLOWED ||
         (code >= KQ_TRANSACTION_FAILED_ERR && code <= KQ_PACKET_FIELD_MISSING_ERR) || code == KQ_SERVER_NOTREADY_ERR ||
         code == KQ_PROTOCOL_ERR || code == KQ_VERSION_ERR || code == KQ_SERVER_ERR;
}

}  // namespace

KQPool* _KQPool_Open(const char* connectionString, unsigned char xam) {
  // Declared outside the lambda so the failure handler can close a pool that opened but whose
  // metadata step then failed.
  KQPool* pool = nullptr;
  return KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireText(connectionString, "Connection string is NULL", "Connection string is invalid");
        KQConstStringBuffer text(connectionString);
        pool = KQPool::Open(&text, xam);
        // Runs before the pool is returned, so callers get a pool that already carries its profile
        // metadata.
        process_profile_metadata(pool);
        return pool;
      },
      [&](KQException& e) {
        if (pool != nullptr) {
          pool->Close(0);
        }
        e.addTrace("_KQPool_Open(%s)", KQAPIFrame::traceArg(connectionString));
      });
}

// Same as the two-argument form with xam set to 0.
KQPool* _KQPool_Open(const char* connectionString) { return _KQPool_Open(connectionString, 0); }

void _KQPool_Close(KQPool* pool) {
  KQAPIFrame::tolerantClose(pool, [](KQPool* open) {
    open->Close(1);
    // The counts are read after this pool's Close. Closing the last pool while no monitor is open
    // cleans up the shared connection manager.
    if (KQPool::GetNumOpenPools() + KQMonitor::GetNumOpenMonitors() == 0) {
      ConnectionManager::GetInstance()->cleanUp();
    }
  });
}

// Does nothing when the lookup fails or the pool has no profile clip; only a found id leads to
// opening the clip.
void process_profile_metadata(KQPool* pool) {
  KQClipGuid id;
  try {
    pool->getClip(id);
  } catch (KQGenericException&) {
    // The cluster's answer (no profile clip, or the retries ran out): the
    // pool opens with the metadata it has.
    return;
  }
  if (id.isEmpty()) {
    return;
  }
  KQClip* clip = nullptr;
  // Inside the swallowed block, clip stays non-null only if Open succeeded and a later step threw,
  // and closeQuietly below then closes it. On success it is cleared before Close, so the clip is
  // never closed twice.
  KQAPIFrame::swallowed([&] {
    clip = KQClip::Open(pool, id, KQClip::kTreeMode);
    clip->GetPoolMetadata(pool);
    KQClip* done = clip;
    clip = nullptr;
    done->Close(1);
    KQError::ClearError();
  });
  closeQuietly(clip);
}

// The caller's buffer receives at most KQObjectGuid::kMaxIDLength bytes plus the terminator. The
// text comes from the profile clip's profile.clip item.
void _KQPool_GetClipID(KQPool* pool, char* buffer) {
  KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(pool, "Pool reference is NULL");
    if (buffer == nullptr) {
      KQAPIFrame::raise<KQParameterException>("Content address is NULL");
    }
    KQClipGuid id;
    pool->getClip(id);
    // Here an empty id is an internal error, whereas process_profile_metadata simply returns on
    // one.
    if (id.isEmpty()) {
      throw KQSDKInternalException(0);
    }
    KQClip* clip = KQClip::Open(pool, id, KQClip::kTreeMode);
    try {
      KQStringBuffer name(kProfileClipItem);
      KQStringBuffer value;
      clip->GetMetaData(name, value);
      if (value.isEmpty()) {
        KQAPIFrame::raise<KQProfileClipIDNotFoundException>(nullptr);
      }
      // The item is the cluster's text: it is copied only when it fits what
      // callers are told to provide.
      if (value.strlen() > KQObjectGuid::kMaxIDLength) {
        KQAPIFrame::raise<KQOutOfBoundsException>("The stored content address is too long");
      }
      // Copying strlen + 1 bytes includes the terminator.
      kq_memcpy(buffer, value.toStringConst(), static_cast<size_t>(value.strlen()) + 1);
    } catch (...) {
      closeQuietly(clip);
      throw;
    }
    // Outside the try, so a failing Close is not followed by closeQuietly.
    clip->Close(1);
  });
}

// A null value deletes the attribute. Name and value are each limited to KQCore::GetAttribLimit
// bytes, and the name must pass KQValidUTF8ForName.
void _KQPoolClip_SetAttribute(KQPool* pool, const char* name, const char* value) {
  KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(pool, "Pool reference is NULL");
    KQClipGuid oldId;
    // Opened before the arguments are checked, so every later failure reaches the catch below,
    // which closes the clip.
    KQClip* clip = profileClipToChange(pool, oldId);
    try {
      const int limit = KQCore::GetAttribLimit();
      KQAPIFrame::requireText(name, "Attribute name is NULL", "Attribute name is invalid");
      const size_t nameBytes = strlen(name);
      // Example with a limit of 100: a 100-byte name passes, and a 101-byte name raises.
      if (nameBytes > static_cast<size_t>(limit)) {
        KQAPIFrame::raise<KQOutOfBoundsException>("Attribute name is invalid. Exceeds limit");
      }
      if (!KQValidUTF8ForName(name, static_cast<int>(nameBytes))) {
        KQAPIFrame::raise<KQInvalidNameException>(nullptr);
      }
      KQStringBuffer dataName(name);
      if (value != nullptr) {
        if (strlen(value) > static_cast<size_t>(limit)) {
          KQAPIFrame::raise<KQOutOfBoundsException>("Attribute value is invalid. Exceeds limit");
        }
        KQStringBuffer dataValue(value);
        clip->SetProfileMetadata(dataName, dataValue);
      } else {
        clip->DeleteProfileMetadata(dataName);
      }
      // writeAndClose clears clip, so if setClip throws, closeQuietly in the catch does nothing.
      pool->setClip(writeAndClose(clip), oldId);
    } catch (...) {
      closeQuietly(clip);
      throw;
    }
  });
}

void _KQPool_SetClipID(KQPool* pool, const char* clipID) {
  KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(pool, "Pool reference is NULL");
    if (clipID == nullptr) {
      KQAPIFrame::raise<KQParameterException>("Content address is NULL");
    }
    // An empty id is written without parsing. A non-empty one must parse as a KQObjectGuid, and
    // the parse error's message is replaced.
    if (clipID[0] != 0) {
      try {
        // Built only for its validation and then discarded.
        KQObjectGuid checked(clipID);
      } catch (KQParameterException& e) {
        e.SetMessage("%s", "Content address is invalid");
        throw;
      }
    }
    KQClipGuid oldId;
    KQClipGuid newId;
    KQClip* clip = nullptr;
    try {
      clip = profileClipToChange(pool, oldId);
      clip->SetMetaData(kProfileClipItem, clipID);
      newId = writeAndClose(clip);
    } catch (KQException& e) {
      closeQuietly(clip);
      // Codes listed by keepsItsCode pass through unchanged; any other KQException becomes a
      // profile-clip-id write failure.
      if (keepsItsCode(e.getErrorCode())) {
        throw;
      }
      KQ_THROW_LOGGED(KQProfileClipIDWriteException(0));
    }
    // Outside the try, so errors from setClip keep their own codes.
    pool->setClip(newId, oldId);
  });
}

void _KQPool_Authenticate(KQPool* pool, const char* name, const char* secret) {
  // A null pool is ignored without raising anything.
  if (pool != nullptr) {
    pool->authenticate(name, secret);
  }
}

int _KQPool_GetLastError() {
  // A distinct code means the error store could not be initialised; 0 means no error is recorded.
  if (KQError::Initialise() == 0) {
    return KQ_UNABLE_TO_GET_LAST_ERROR;
  }
  KQErrorInfo* record = KQError::GetErrorInfo();
  return record != nullptr ? record->errorCode : 0;
}

void _KQPool_GetLastErrorInfo(KQErrorInfo* info) {
  if (KQError::Initialise() == 0) {
    if (info != nullptr) {
      memset(info, 0, sizeof(*info));
      info->errorCode = KQ_UNABLE_TO_GET_LAST_ERROR;
    }
    return;
  }
  if (info == nullptr) {
    return;
  }
  KQErrorInfo* record = KQError::GetErrorInfo();
  // With no record, or a zero code, the whole struct is zeroed, so callers can test errorCode
  // alone.
  if (record == nullptr || record->errorCode == 0) {
    memset(info, 0, sizeof(*info));
    return;
  }
  info->errorCode = record->errorCode;
  info->systemError = record->systemError;
  info->trace = record->trace;
  info->message = record->message;
  info->errorName = record->errorName;
  info->errorClass = record->errorClass;
}

void _KQPool_SetLastError(int code) {
  // Code 0 clears the record. Any other code stores a generic exception carrying that code and a
  // trace line.
  if (code == 0) {
    KQError::ClearError();
    return;
  }
  KQGenericException error(code);
  error.addTrace("KQPool_SetLastError(%s)", KQAPIFrame::traceArg(code));
  KQError::SetError(error);
}

void _KQPool_GetComponentVersion(int component, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireTextOut(size, buffer, ioLen, "version");
        KQStringBuffer version;
        KQCore::GetComponentVersion(component, version);
        KQAPIFrame::deliverText(version, size, buffer, ioLen, type);
      },
      [&](KQException& e) {
        e.addTrace("_KQPool_GetComponentVersion(%s,%s,-,%s,-)", KQAPIFrame::traceArg(component),
                   KQAPIFrame::traceArg(size), KQAPIFrame::traceArg(ioLen));
        // Runs after the trace line, so the caller never sees a stale length after a failure.
        KQAPIFrame::zeroLength(ioLen);
      });
}

void _KQPool_GetClusterTime(KQPool* pool, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireHandle(pool, "Unable to reference pool for storing time - pool reference is NULL");
        KQAPIFrame::requireTextOut(size, buffer, ioLen, "time");
        KQStringBuffer text;
        long seconds = 0;
        pool->GetClusterTime(-1, text, seconds);
        // Only the text form of the time is delivered; the seconds value filled above is not
        // passed out.
        KQAPIFrame::deliverText(text, size, buffer, ioLen, type);
      },
      [&](KQException& e) {
        e.addTrace("_KQPool_GetClusterTime(-,%s,-,%s,-)", KQAPIFrame::traceArg(size), KQAPIFrame::traceArg(ioLen));
        KQAPIFrame::zeroLength(ioLen);
      });
}

void _KQPool_GetCapabilityHelper(KQPool* pool, const char* name, const char* attribute, int size, char* buffer,
                                 int* ioLen, RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireHandle(pool, "Pool reference is NULL");
        KQAPIFrame::requireText(name, "Capability name is NULL", "Capability name is invalid - the name is too short");
        // The name must be 1 to kMaxCapabilityNameBytes bytes: a 63-byte name passes and a 64-byte
        // name raises.
        if (strlen(name) > kMaxCapabilityNameBytes) {
          KQAPIFrame::raise<KQParameterException>("Capability name is invalid - the name is too long.");
        }
        KQAPIFrame::requireText(attribute, "Capability attribute name is NULL",
                                "Capability attribute name is invalid - the name is too short");
        KQAPIFrame::requireTextOut(size, buffer, ioLen, "capability value");
        KQConstStringBuffer capability(name);
        KQConstStringBuffer attributeName(attribute);
        KQStringBuffer value;
        pool->GetCapability(&capability, &attributeName, -1, value, 1);
        KQAPIFrame::deliverText(value, size, buffer, ioLen, type);
      },
      [&](KQException& e) {
        e.addTrace("_KQPool_GetCapabilityHelper(-,%s,%s,%s,-,%s,-)", KQAPIFrame::traceArg(name),
                   KQAPIFrame::traceArg(attribute), KQAPIFrame::traceArg(size), KQAPIFrame::traceArg(ioLen));
        KQAPIFrame::zeroLength(ioLen);
      });
}

// Narrow-character wrapper. It converts name and attribute to UTF-8 and asks the helper for a
// UTF-8 value in a scratch block sized from the caller's character count. It then converts that
// value back into buffer.
void _KQPool_GetCapability(KQPool* pool, const char* name, const char* attribute, char* buffer, int* ioLen) {
  const int characters = KQStringConversion::get_length(ioLen);
  const unsigned char allowInvalid = KQCore::isReadOfInvalidXMLAllowed();
  // The UTF-8 form of a value that fills the caller's buffer; saturated,
  // since the caller's size can be any int.
  const int utf8Bytes = characters > INT_MAX / kUtf8BytesPerCharacter ? INT_MAX : kUtf8BytesPerCharacter * characters;
  void* block = nullptr;
  // With a null buffer no scratch block is allocated, and the helper receives null as its value
  // buffer.
  if (buffer != nullptr) {
    buffer[0] = 0;
    block = kq_malloc(static_cast<size_t>(utf8Bytes));
    if (block == nullptr) {
      KQAPIFrame::raise<KQOutOfMemException>(nullptr);
    }
  }
  StMalloc utf8Value(block);
  StMalloc utf8Name(name != nullptr ? KQStringConversion::convert_from_char(name, allowInvalid) : nullptr);
  StMalloc utf8Attribute(attribute != nullptr ? KQStringConversion::convert_from_char(attribute, allowInvalid)
                                              : nullptr);
  char* value = static_cast<char*>(utf8Value.Get());
  _KQPool_GetCapabilityHelper(pool, static_cast<const char*>(utf8Name.Get()),
                              static_cast<const char*>(utf8Attribute.Get()), utf8Bytes, value, ioLen,
                              KQ_RETURN_CHARACTERS);
  KQStringConversion::convert_to_char(value, buffer, characters, allowInvalid);
  KQError::ClearError();
}

unsigned char supports_pdm(KQPool* pool) {
  // Zero-filled so that strcmp stops inside the buffer even if nothing is written.
  char text[kCapabilityTextBytes] = {};
  int length = kCapabilityTextBytes;
  _KQPool_GetCapability(pool, "profile-metadata", "allowed", text, &length);
  // Support counts only when no error is recorded, the length is positive and the text is exactly
  // "true".
  return _KQPool_GetLastError() == 0 && length > 0 && strcmp(text, "true") == 0 ? 1 : 0;
}

void _KQPoolClip_GetIndexAttribute(KQPool* pool, int index, int nameSize, char* nameBuffer, int* nameLen, int valueSize,
                                   char* valueBuffer, int* valueLen, RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireHandle(pool, "Pool reference is NULL");
        // The support check comes before the argument checks, so a pool without profile metadata
        // raises "not allowed" whatever the arguments are.
        if (!supports_pdm(pool)) {
          KQAPIFrame::raise<KQNotAllowedException>(nullptr);
        }
        if (nameLen == nullptr) {
          KQAPIFrame::raise<KQParameterException>(
              "Unable to read buffer size for storing attribute name - size pointer is NULL");
        }
        if (valueLen == nullptr) {
          KQAPIFrame::raise<KQParameterException>(
              "Unable to read buffer size for storing attribute value - size pointer is NULL");
        }
        if (*nameLen < 0 || nameSize < 0) {
          KQAPIFrame::raise<KQParameterException>("Buffer size for storing attribute name is invalid");
        }
        if (*valueLen < 0 || valueSize < 0) {
          KQAPIFrame::raise<KQParameterException>("Buffer size for storing attribute value is invalid");
        }
        if (nameBuffer == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Buffer for storing attribute name is NULL");
        }
        if (valueBuffer == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Buffer for storing attribute value is NULL");
        }
        KQStringBuffer name;
        KQStringBuffer value;
        // A negative index is rejected before the pool is asked; an index past the last attribute
        // shows up as a 0 return.
        if (index < 0 || pool->GetProfileMetadataByIndex(index, name, value) == 0) {
          KQAPIFrame::raise<KQOutOfBoundsException>("Attribute index is invalid");
        }
        KQAPIFrame::deliverPair(name, value, nameSize, nameBuffer, nameLen, valueSize, valueBuffer, valueLen, type);
      },
      [&](KQException& e) {
        KQAPIFrame::failIndexGetter(e, "_KQPoolClip_GetIndexAttribute(-,%s,%s,-,%s,%s,-,%s,-)", index, nameSize,
                                    nameLen, valueSize, valueLen);
      });
}
