// Blob identifiers.
#include "KQBlobGuid.h"

KQBlobGuid::KQBlobGuid() {}

// The base constructor runs SetID, which throws on an id that is null, of bad length or of the
// wrong type character.
KQBlobGuid::KQBlobGuid(const char* id) : KQObjectGuid(id) {}

KQBlobGuid::~KQBlobGuid() {}

// Reports the class's type, not the type character stored in the id text.
char KQBlobGuid::GetTypeChar() const { return kBlobType; }
