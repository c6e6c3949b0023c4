// Clip identifiers.
#include "KQClipGuid.h"

KQClipGuid::KQClipGuid() {}

// The base constructor runs SetID, which throws on an id that is null, of bad length or of the
// wrong type character.
KQClipGuid::KQClipGuid(const char* id) : KQObjectGuid(id) {}

KQClipGuid::~KQClipGuid() {}

// Reports the class's type; isClipID instead reads the type character stored in the id text.
char KQClipGuid::GetTypeChar() const { return kClipType; }
