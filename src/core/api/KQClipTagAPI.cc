/*
 * Flat entry points to create, open, write, copy, delete and close clips, to create, copy, migrate
 * and navigate tags, and to stream blob data through tags. Each one checks its handles in a fixed
 * order, raising through KQAPIFrame, and then forwards to KQClip, KQTag or the pool's cluster
 * cloud. The functions that name a stored clip share requireStoredClip, which checks the pool and
 * then parses the ID. The create functions keep the new object outside their work lambda so that
 * the failure handler can close it.
 */
#include "KQClipTagAPI.h"

#include <string.h>

#include <string>

#include "KQAPIFrame.h"
#include "KQAPIHandles.h"
#include "KQClip.h"
#include "ClusterCloud.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KQTag.h"
#include "KQXMLTag.h"
#include "kqos.h"

namespace {

const char kParentIsNull[] = "Parent tag reference is NULL";
const char kClipIDIsNull[] = "Content address is NULL";

// Bit 0 of a delete's options: the privileged delete, which must give a
// reason.
const long kPrivilegedDelete = 1;
// Separator of the names in kCustomMetadataVariable.
const char kCustomMetadataSeparator = ',';

// The pool and clip id checks of the functions that name a stored clip, in
// their order; the id read (KQParameterException when it is no id).
KQClipGuid requireStoredClip(const KQPool* pool, const char* clipID, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE()) {
  // file and line are passed on, so a failure is logged at the caller's position rather than here.
  requirePool(pool, file, line);
  if (clipID == nullptr) {
    KQAPIFrame::raise<KQParameterException>(kClipIDIsNull, file, line);
  }
  // The ID text is parsed by KQClipGuid, which raises KQParameterException when the text is not an
  // ID.
  return KQClipGuid(clipID);
}

// The top tag is copied only together with its children, and only when it
// has some. The tag's own internal steps (busy marker set) are not held to
// this.
void requireCopyableTopTag(const KQTag* tag, int options) {
  // Tags that are busy or are not the top tag are never refused here.
  if (tag->mBusy || !tag->isTopTag()) {
    return;
  }
  if ((options & KQTag::kCopyChildren) == 0) {
    KQAPIFrame::raise<KQNotSupportedException>("Can't copy toptag without children");
  }
  if (tag->getNode()->GetFirstChild() == nullptr) {
    KQAPIFrame::raise<KQNotSupportedException>("Can't copy toptag that does not have children");
  }
}

// A tag handle the navigation or clip gave, or null, passed through.
template <class Navigate>
KQTag* navigate(KQTag* tag, Navigate step) {
  // Whatever the step returns, null included, goes back to the caller unchanged.
  return KQAPIFrame::untraced([&] {
    requireTag(tag);
    return step(tag);
  });
}

}  // namespace

// ---- Clips -----------------------------------------------------------------------

void copy_clip_id_out(char const* id, char* buffer) {
  // The id is bounded by its type today; the check keeps the caller's
  // buffer safe should a longer text ever arrive here.
  const size_t length = strnlen(id, KQObjectGuid::kMaxIDLength + 1);
  // strnlen stops one byte past the limit, so an overlong ID is caught without reading further. On
  // success the copy takes length + 1 bytes, so the caller's buffer needs kMaxIDLength + 1 bytes.
  if (length > static_cast<size_t>(KQObjectGuid::kMaxIDLength)) {
    KQAPIFrame::raise<KQOutOfBoundsException>("Content address is too long");
  }
  kq_memcpy(buffer, id, length + 1);
}

void AddEnvironmentMetaData(KQClip* clip) {
  const char* list = kq_getenv(kCustomMetadataVariable);
  if (list == nullptr) {
    return;
  }
  // A private copy: the environment may change under the clip's work.
  const std::string names(list);
  size_t start = 0;
  for (;;) {
    const size_t end = names.find(kCustomMetadataSeparator, start);
    // Example: "X,Y" finds the comma at 1 and takes "X", moves start to 2, then finds no comma and
    // takes "Y". Empty pieces between adjacent commas are looked up as well.
    const std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const char* value = kq_getenv(name.c_str());
    // Only names whose variable is set become description items; the others are skipped without
    // failing.
    if (value != nullptr) {
      clip->SetMetaData(name.c_str(), value);
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
}

KQClip* _KQClip_Create(KQPool* pool, char const* name) {
  KQClip* clip = nullptr;
  return KQAPIFrame::traced(
      [&] {
        requirePool(pool);
        if (name != nullptr) {
          KQStringBuffer text(name);
          clip = KQClip::Create(pool, &text);
        } else {
          clip = KQClip::Create(pool, nullptr);
        }
        // If adding the environment items fails, the handler still closes the clip that was just
        // created.
        AddEnvironmentMetaData(clip);
        return clip;
      },
      [&](KQException& e) {
        e.addTrace("_KQClip_Create(-,%s)", KQAPIFrame::traceArg(name));
        // A clip left open would keep its pool in use for good.
        if (clip != nullptr) {
          clip->Close(0);
        }
      });
}

KQClip* _KQClip_Open(KQPool* pool, char const* clipID, int mode) {
  return KQAPIFrame::untraced([&] {
    KQClipGuid id = requireStoredClip(pool, clipID);
    // The mode is cast to KQClip::ClipOpenMode without a range check.
    return KQClip::Open(pool, id, static_cast<KQClip::ClipOpenMode>(mode));
  });
}

KQClip* _KQClip_RawOpen(KQPool* pool, char const* clipID, KQBasicGenericStream* stream, long /*options*/) {
  return KQAPIFrame::untraced([&] {
    KQClipGuid id = requireStoredClip(pool, clipID);
    // The stream is checked after the pool and ID, and the options argument is not used.
    requireStream(stream);
    KQClip* clip = KQClip::RawOpen(pool, id, stream);
    clip->SetRawOpened();
    return clip;
  });
}

void _KQClip_Close(KQClip* clip) {
  KQAPIFrame::tolerantClose(clip, [](KQClip* open) { open->Close(1); });
}

void _KQClip_Write(KQClip* clip, char* clipIDOut, unsigned char flag) {
  KQAPIFrame::untraced([&] {
    requireClip(clip);
    const KQClipGuid written = clip->Write(nullptr, flag);
    // The output pointer is optional here: a null pointer writes the clip and discards its ID.
    if (clipIDOut != nullptr) {
      copy_clip_id_out(written.toString(), clipIDOut);
    }
  });
}

// This overload always passes flag 1.
void _KQClip_Write(KQClip* clip, char* clipIDOut) { _KQClip_Write(clip, clipIDOut, 1); }

void _KQClip_RawRead(KQClip* clip, KQBasicGenericStream* stream) {
  KQAPIFrame::untraced([&] {
    requireClip(clip);
    requireStream(stream);
    clip->RawRead(stream);
  });
}

KQTag* _KQClip_FetchNext(KQClip* clip) {
  return KQAPIFrame::untraced([&] {
    requireClip(clip);
    return clip->FetchNext();
  });
}

KQTag* _KQClip_GetTopTag(KQClip* clip) {
  return KQAPIFrame::untraced([&] {
    requireClip(clip);
    return clip->GetTopTag();
  });
}

int _KQClip_GetNumBlobs(KQClip* clip) {
  return KQAPIFrame::untraced([&] {
    requireClip(clip);
    return static_cast<int>(clip->GetNumBlobs());
  });
}

int _KQClip_GetNumTags(KQClip* clip) {
  return KQAPIFrame::untraced([&] {
    requireClip(clip);
    return static_cast<int>(clip->GetNumTags());
  });
}

long _KQClip_GetTotalSize(KQClip* clip) {
  return KQAPIFrame::untraced([&] {
    requireClip(clip);
    return clip->GetTotalSize();
  });
}

unsigned char _KQClip_IsModified(KQClip* clip) {
  return KQAPIFrame::untraced([&] {
    requireClip(clip);
    // Reads the clip's mModified field directly and turns any nonzero value into 1.
    return static_cast<unsigned char>(clip->mModified != 0 ? 1 : 0);
  });
}

KQPool* _KQClip_GetPoolRef(KQClip* clip) {
  return KQAPIFrame::untraced([&] {
    requireClip(clip);
    return clip->GetPool();
  });
}

void _KQClip_GetClipID(KQClip* clip, char* clipIDOut) {
  KQAPIFrame::untraced([&] {
    requireClip(clip);
    // Unlike _KQClip_Write, this function requires the output pointer.
    if (clipIDOut == nullptr) {
      KQAPIFrame::raise<KQParameterException>("Content address pointer is NULL");
    }
    copy_clip_id_out(clip->GetClipID().toString(), clipIDOut);
  });
}

unsigned char _KQClip_Exists(KQPool* pool, char const* clipID) {
  return KQAPIFrame::untraced([&] {
    KQClipGuid id = requireStoredClip(pool, clipID);
    return static_cast<unsigned char>(KQClip::Exists(pool, id) ? 1 : 0);
  });
}

void _KQClip_Purge(KQPool* pool, char const* clipID) {
  KQAPIFrame::untraced([&] {
    KQClipGuid id = requireStoredClip(pool, clipID);
    KQClip::Purge(pool, id);
  });
}

void _KQClip_Delete(KQPool* pool, char const* clipID, char const* reason, long options) {
  KQAPIFrame::traced(
      [&] {
        KQClipGuid id = requireStoredClip(pool, clipID);
        // Only bit 0 of options makes the reason required. A reason longer than
        // kMaxDeleteReasonBytes is refused whatever the options are.
        if ((options & kPrivilegedDelete) != 0 && reason == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Reason for privileged delete is NULL");
        }
        if (reason != nullptr && strnlen(reason, kMaxDeleteReasonBytes + 1) > kMaxDeleteReasonBytes) {
          KQAPIFrame::raise<KQParameterException>("Reason for delete exceeds maximum size (16k bytes)");
        }
        // A null reason reaches KQClip::Delete as the empty text.
        KQStringBuffer text(reason != nullptr ? reason : "");
        KQClip::Delete(pool, id, text, options);
      },
      [&](KQException& e) {
        e.addTrace("_KQClip_Delete(pool,%s,%s,%s)", KQAPIFrame::traceArg(clipID), KQAPIFrame::traceArg(reason),
                   KQAPIFrame::traceArg(options));
      });
}

void _KQClip_Migrate(KQClip* clip, KQPool* pool) {
  KQAPIFrame::untraced([&] {
    // Both handles are refused with fixed texts that are unlike those used by requireClip and
    // requirePool.
    KQAPIFrame::requireHandle(clip, "inClip == NULL");
    KQAPIFrame::requireHandle(pool, "inDestPool == NULL");
    clip->Migrate(pool);
  });
}

// ---- Tags ------------------------------------------------------------------------

KQTag* _KQTag_Create(KQTag* parent, char const* name) {
  KQTag* tag = nullptr;
  return KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireHandle(parent, kParentIsNull);
        if (name == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Tag name is NULL");
        }
        // A name longer than kMaxTagNameBytes is refused without a message; strnlen reads at most
        // one byte past the limit.
        if (strnlen(name, kMaxTagNameBytes + 1) > kMaxTagNameBytes) {
          KQAPIFrame::raise<KQParameterException>(nullptr);
        }
        tag = KQTag::Create(parent, name, nullptr, -1, 0, nullptr, 0);
        return tag;
      },
      [&](KQException& e) {
        e.addTrace("_KQTag_Create(-,%s)", KQAPIFrame::traceArg(name));
        // A tag created before the failure is closed, so the parent does not keep it.
        if (tag != nullptr) {
          tag->Close(0, 1);
        }
      });
}

void _KQTag_Close(KQTag* tag) {
  KQAPIFrame::tolerantClose(tag, [](KQTag* open) { open->Close(1, 1); });
}

void _KQTag_Delete(KQTag* tag) {
  KQAPIFrame::untraced([&] {
    requireTag(tag);
    tag->Delete();
  });
}

KQTag* _KQTag_Copy(KQTag* tag, KQTag* newParent, int options) {
  return KQAPIFrame::untraced([&] {
    requireTag(tag);
    KQAPIFrame::requireHandle(newParent, kParentIsNull);
    // The top-tag rule is applied only after both handles have passed.
    requireCopyableTopTag(tag, options);
    return tag->Copy(newParent, options);
  });
}

void _KQTag_Migrate(KQTag* tag, KQPool* pool) {
  KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(tag, "inTag == NULL");
    KQAPIFrame::requireHandle(pool, "inDestPool == NULL");
    // The migration runs through the destination pool's cluster cloud and not through the tag.
    pool->GetClusterCloud()->migrate(tag);
  });
}

KQTag* _KQTag_GetParent(KQTag* tag) {
  return navigate(tag, [](KQTag* from) { return from->GetParent(); });
}

KQTag* _KQTag_GetFirstChild(KQTag* tag) {
  return navigate(tag, [](KQTag* from) { return from->GetFirstChild(); });
}

KQTag* _KQTag_GetSibling(KQTag* tag) {
  return navigate(tag, [](KQTag* from) { return from->GetSibling(); });
}

KQTag* _KQTag_GetPrevSibling(KQTag* tag) {
  return navigate(tag, [](KQTag* from) { return from->GetPrevSibling(); });
}

KQClip* _KQTag_GetClipRef(KQTag* tag) {
  return KQAPIFrame::untraced([&] {
    requireTag(tag);
    return tag->getClip();
  });
}

// ---- Blob data -------------------------------------------------------------------

void _KQTag_BlobWrite(KQTag* tag, KQBasicGenericStream* stream, long options) {
  KQAPIFrame::untraced([&] {
    requireTag(tag);
    requireStream(stream);
    tag->BlobWrite(*stream, options, -1, -1, 0);
  });
}

void _KQTag_BlobWritePartial(KQTag* tag, KQBasicGenericStream* stream, long options, long sequenceID) {
  KQAPIFrame::untraced([&] {
    // The sequence ID is checked before the handles, so a negative ID is reported even when the
    // tag is null.
    if (sequenceID < 0) {
      KQAPIFrame::raise<KQParameterException>("SequenceID not allowed to be < zero");
    }
    requireTag(tag);
    requireStream(stream);
    // Partial writes refuse the embed option; _KQTag_BlobWrite passes any options through.
    if ((options & KQTag::kOptionEmbedData) != 0) {
      KQAPIFrame::raise<KQParameterException>("KQ_OPTION_EMBED_DATA not allowed with this function");
    }
    tag->BlobWrite(*stream, options, sequenceID, -1, 0);
  });
}

void _KQTag_BlobRead(KQTag* tag, KQBasicGenericStream* stream, long options) {
  KQAPIFrame::untraced([&] {
    requireTag(tag);
    requireStream(stream);
    tag->BlobRead(*stream, static_cast<int>(options));
  });
}

void _KQTag_BlobReadPartial(KQTag* tag, KQBasicGenericStream* stream, long offset, long length, long options) {
  KQAPIFrame::untraced([&] {
    requireTag(tag);
    requireStream(stream);
    tag->BlobRead(*stream, offset, length, static_cast<int>(options));
  });
}

int _KQTag_BlobExists(KQTag* tag) {
  return KQAPIFrame::untraced([&] {
    requireTag(tag);
    // A negative blob size gives -1 without asking BlobExists; otherwise the result is 1 or 0.
    if (tag->GetBlobSize() < 0) {
      return -1;
    }
    return tag->BlobExists() ? 1 : 0;
  });
}

void _KQTag_BlobPurge(KQTag* tag) {
  KQAPIFrame::untraced([&] {
    requireTag(tag);
    tag->BlobPurge();
  });
}

long _KQTag_GetBlobSize(KQTag* tag) {
  return KQAPIFrame::untraced([&] {
    requireTag(tag);
    return tag->GetBlobSize();
  });
}
