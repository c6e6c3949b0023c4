// Writing a tag's blob data: not built yet.
#include "KQException.h"
#include "KQTag.h"

void KQTag::BlobWrite(KQBasicGenericStream&, long, long, int, unsigned char) {
  KQ_THROW_LOGGED(KQNotSupportedException(0));
}

void KQTag::commitTagIfNeeded(KQTag*) {}

int KQTag::base64_encode_buffer(const char*, int, char*, int& textLength) { return textLength = 0; }
