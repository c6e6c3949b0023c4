// Reading, testing and purging a tag's blob data: not built yet.
#include "KQException.h"
#include "KQTag.h"

void KQTag::BlobRead(KQBasicGenericStream&, long, long, int) { KQ_THROW_LOGGED(KQNotSupportedException(0)); }
void KQTag::BlobRead(KQBasicGenericStream&, int) { KQ_THROW_LOGGED(KQNotSupportedException(0)); }
void KQTag::restoreBlob(KQBasicGenericStream&, long) { KQ_THROW_LOGGED(KQNotSupportedException(0)); }
bool KQTag::BlobExists() { KQ_THROW_LOGGED(KQNotSupportedException(0)); }
void KQTag::BlobPurge() { KQ_THROW_LOGGED(KQNotSupportedException(0)); }
long KQTag::GetBlobSize() { KQ_THROW_LOGGED(KQNotSupportedException(0)); }
bool KQTag::hasBlob() { KQ_THROW_LOGGED(KQNotSupportedException(0)); }
int KQTag::getNumVclipBlobTags(unsigned char) { return getNumVclipBlobTags(); }
int KQTag::getNumVclipBlobTagsHelper() const { return getNumVclipBlobTags(); }
bool KQTag::getVclipBlobInfo(VClip_Blob_Info_t*, int) { KQ_THROW_LOGGED(KQNotSupportedException(0)); }
void KQTag::base64_decode_buffer(const char*, int, char*, int& outLength) { outLength = 0; }
