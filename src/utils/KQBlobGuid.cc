// Blob identifiers.
#include "KQBlobGuid.h"

namespace {

const char kBlobType = 'x';

}  // namespace

KQBlobGuid::KQBlobGuid() {}

KQBlobGuid::KQBlobGuid(const char* id) : KQObjectGuid(id) {}

KQBlobGuid::~KQBlobGuid() {}

char KQBlobGuid::GetTypeChar() const { return kBlobType; }
