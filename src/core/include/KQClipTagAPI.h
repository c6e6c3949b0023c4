/*
 * The clip and tag family of the core's flat functions: making, opening,
 * writing, reading, walking and removing clips, making, copying, walking and
 * removing tags, and moving blob data in and out of tags.
 *
 * The functions follow the frame of KQAPIFrame: a null handle raises
 * KQWrongReferenceException with the handle's text, a bad text
 * KQParameterException; an incoming clip id that is no clip or blob id is
 * refused while it is read, after the null checks before it and before any
 * stream check. Success clears the calling thread's last error; a failure
 * leaves it to the caller. Only _KQClip_Create, _KQClip_Delete and
 * _KQTag_Create add a trace line to a failure; the others let every
 * exception pass unchanged. The two close functions ignore a null handle.
 *
 * Ownership: a clip or tag returned is the caller's, ended with
 * _KQClip_Close / _KQTag_Close (a tag also by _KQTag_Delete); every handle
 * passed in stays the caller's. A clip id is copied out into a caller's
 * buffer of kContentAddressTextSize bytes (KQClipIDAPI.h).
 *
 * Thread-safety: any thread may call them; the last error is per thread.
 * They take no lock beyond those of the clip, the tag and the pool.
 */
#ifndef KQCLIPTAGAPI_H
#define KQCLIPTAGAPI_H

#include "KQClipIDAPI.h"
#include "KQCoreExport.h"

class KQBasicGenericStream;
class KQClip;
class KQPool;
class KQTag;

// Longest reason of a delete, in bytes (exactly this many is accepted).
constexpr long kMaxDeleteReasonBytes = 16384;
// Longest tag name _KQTag_Create accepts, in bytes.
constexpr long kMaxTagNameBytes = 1024;
// Environment variable naming, comma-separated, the further environment
// variables whose values a new clip carries as description items.
constexpr char kCustomMetadataVariable[] = "ORVALA_CUSTOM_METADATA";

// ---- Clips -----------------------------------------------------------------------

// A new clip in the pool, named name (null: the template's name), carrying
// the custom metadata of the environment (AddEnvironmentMetaData). A failure
// closes the clip made and carries "_KQClip_Create(-,<name>)".
KQCORE_API KQClip* _KQClip_Create(KQPool* pool, char const* name);
// Opens a stored clip; mode 1 a tree, 2 a flat clip (others refused by the
// clip); KQClipNotFoundException when no cluster holds it.
KQCORE_API KQClip* _KQClip_Open(KQPool* pool, char const* clipID, int mode);
// A clip from descriptor bytes read from stream, which must have clipID as
// their content address; the clip is marked raw-opened. options is unused.
KQCORE_API KQClip* _KQClip_RawOpen(KQPool* pool, char const* clipID, KQBasicGenericStream* stream, long options);
KQCORE_API void _KQClip_Close(KQClip* clip);
// Stores the clip; with flag set, a changed clip that has an id records that
// id as its previous clip first. The id written is copied into clipIDOut
// (kContentAddressTextSize bytes) when it is not null.
KQCORE_API void _KQClip_Write(KQClip* clip, char* clipIDOut, unsigned char flag);
KQCORE_API void _KQClip_Write(KQClip* clip, char* clipIDOut);
// The descriptor bytes into the writable stream.
KQCORE_API void _KQClip_RawRead(KQClip* clip, KQBasicGenericStream* stream);
// The next tag of the clip's walk (caller owns it), null at the end.
KQCORE_API KQTag* _KQClip_FetchNext(KQClip* clip);
// The top tag (caller owns it).
KQCORE_API KQTag* _KQClip_GetTopTag(KQClip* clip);
KQCORE_API int _KQClip_GetNumBlobs(KQClip* clip);
KQCORE_API int _KQClip_GetNumTags(KQClip* clip);
KQCORE_API long _KQClip_GetTotalSize(KQClip* clip);
// 1 when the descriptor changed since the clip was opened or written.
KQCORE_API unsigned char _KQClip_IsModified(KQClip* clip);
KQCORE_API KQPool* _KQClip_GetPoolRef(KQClip* clip);
// The clip's id into clipIDOut (kContentAddressTextSize bytes).
KQCORE_API void _KQClip_GetClipID(KQClip* clip, char* clipIDOut);
// 1 when a cluster of the pool holds the clip.
KQCORE_API unsigned char _KQClip_Exists(KQPool* pool, char const* clipID);
KQCORE_API void _KQClip_Purge(KQPool* pool, char const* clipID);
// Deletes the clip, giving the cluster reason (null: empty, refused for a
// privileged delete, options bit 0) of at most kMaxDeleteReasonBytes bytes.
// A failure carries "_KQClip_Delete(pool,<id>,<reason>,<options>)".
KQCORE_API void _KQClip_Delete(KQPool* pool, char const* clipID, char const* reason, long options);
// Writes the clip into another pool.
KQCORE_API void _KQClip_Migrate(KQClip* clip, KQPool* pool);

// Gives the new clip one description item per name listed in the
// environment variable kCustomMetadataVariable whose own variable is set,
// with that variable's value; names are taken as they stand between the
// commas. The clip's errors pass on.
KQCORE_API void AddEnvironmentMetaData(KQClip* clip);

// Copies the clip id text id with its terminator into buffer
// (kContentAddressTextSize bytes). A text longer than the longest clip id raises
// KQOutOfBoundsException and leaves the buffer untouched.
KQCORE_API void copy_clip_id_out(char const* id, char* buffer);

// ---- Tags ------------------------------------------------------------------------

// A new child tag of parent named name (at most kMaxTagNameBytes bytes).
// A failure closes a tag made in the call and carries
// "_KQTag_Create(-,<name>)".
KQCORE_API KQTag* _KQTag_Create(KQTag* parent, char const* name);
KQCORE_API void _KQTag_Close(KQTag* tag);
// Removes the tag with its subtree from its clip and ends the handle.
KQCORE_API void _KQTag_Delete(KQTag* tag);
// A copy of tag under newParent (options: 1 blob data, 2 child tags). The
// top tag is copied only with its children (KQNotSupportedException
// otherwise, and for a top tag without children).
KQCORE_API KQTag* _KQTag_Copy(KQTag* tag, KQTag* newParent, int options);
// Moves the tag's blob data to the pool's clusters.
KQCORE_API void _KQTag_Migrate(KQTag* tag, KQPool* pool);
// Navigation: a new handle (caller owns it) or null.
KQCORE_API KQTag* _KQTag_GetParent(KQTag* tag);
KQCORE_API KQTag* _KQTag_GetFirstChild(KQTag* tag);
KQCORE_API KQTag* _KQTag_GetSibling(KQTag* tag);
KQCORE_API KQTag* _KQTag_GetPrevSibling(KQTag* tag);
// The clip the tag belongs to (not handed over).
KQCORE_API KQClip* _KQTag_GetClipRef(KQTag* tag);

// ---- Blob data -------------------------------------------------------------------

// The whole stream as the tag's blob data.
KQCORE_API void _KQTag_BlobWrite(KQTag* tag, KQBasicGenericStream* stream, long options);
// The stream's data as part sequenceID of the tag's blob data. A negative
// sequenceID is refused before the handles are looked at; embedding
// (KQTag::kOptionEmbedData) is refused.
KQCORE_API void _KQTag_BlobWritePartial(KQTag* tag, KQBasicGenericStream* stream, long options, long sequenceID);
// The whole blob data into the stream; options are taken as an int. Each
// blob element is checked against its address after its bytes were
// delivered (KQ_BLOBIDMISMATCH_ERR).
KQCORE_API void _KQTag_BlobRead(KQTag* tag, KQBasicGenericStream* stream, long options);
// The window [offset, offset + length) of the blob data into the stream.
// Each blob element the window covers whole is checked as in
// _KQTag_BlobRead; a window over a part of an element cannot be checked
// against its address (see KQTag::BlobRead).
KQCORE_API void _KQTag_BlobReadPartial(KQTag* tag, KQBasicGenericStream* stream, long offset, long length,
                                       long options);
// Three answers, not two: 1 the blob data exists on the clusters, 0 it does
// not, and -1 the tag carries no blob data at all (the clusters are then not
// asked). -1 is non-zero, so a caller that tests the result for truth reads
// "no blob data" as "exists": compare with 1.
KQCORE_API int _KQTag_BlobExists(KQTag* tag);
KQCORE_API void _KQTag_BlobPurge(KQTag* tag);
// The size of the blob data, -1 when the tag carries none.
KQCORE_API long _KQTag_GetBlobSize(KQTag* tag);

#endif
