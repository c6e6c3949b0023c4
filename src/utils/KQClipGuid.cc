// Clip identifiers.
#include "KQClipGuid.h"

namespace {

const char kClipType = 'e';

}  // namespace

KQClipGuid::KQClipGuid() {}

KQClipGuid::KQClipGuid(const char* id) : KQObjectGuid(id) {}

KQClipGuid::~KQClipGuid() {}

char KQClipGuid::GetTypeChar() const { return kClipType; }
