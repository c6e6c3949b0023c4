// libFuzzer entry for object-id texts: the input, as a C text, is taken as a
// plain, a clip and a blob identifier, and what is accepted is read back,
// copied and compared. Refusals are KQExceptions and are expected. Findings
// besides crashes and sanitizer reports: an accepted identifier whose text,
// content address or discriminator are not the parts of the input, a refused
// one that changed the identifier it was given to.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "FuzzInput.h"
#include "KQBlobGuid.h"
#include "KQClipGuid.h"
#include "KQObjectGuid.h"
#include "Refusals.h"
#include "kqos.h"

namespace {

using fuzz::tolerant;

// An identifier that a refused text must leave as it is.
const char kKeptID[] = "0123456789ABCeFGHIJKLMNOPQR";

void checkParts(const KQObjectGuid& id, const std::string& text) {
  if (text != id.toString()) {
    fuzz::finding("an accepted identifier does not keep its text");
  }
  const std::string ca = id.GetCA() != nullptr ? id.GetCA() : "";
  const std::string discriminator = id.GetDiscriminator() != nullptr ? id.GetDiscriminator() : "";
  if (ca.size() != static_cast<size_t>(KQObjectGuid::kCALength) || ca + discriminator != text) {
    fuzz::finding("content address and discriminator are not the parts of the identifier");
  }
  if (id.isClipID() == id.isBlobID()) {
    fuzz::finding("an accepted identifier is both or neither a clip and a blob");
  }
  KQObjectGuid copy(id);
  if (copy != id || kq_strcmp(copy.GetMethod(), id.GetMethod()) != 0) {
    fuzz::finding("a copied identifier differs");
  }
}

template <class Guid>
void take(const std::string& text) {
  Guid id;
  if (tolerant([&] { id = Guid(text.c_str()); })) {
    checkParts(id, text);
    id.GetTypeChar();
  }
  Guid kept(kKeptID);
  if (!tolerant([&] { kept.SetID(text.c_str()); }) && kq_strcmp(kept.toString(), kKeptID) != 0) {
    fuzz::finding("a refused text changed the identifier");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  // Identifiers are C texts: what follows a NUL is never seen.
  const std::string bytes = fuzz::bytesOf(data, size);
  const std::string text(bytes.c_str());
  take<KQObjectGuid>(text);
  take<KQClipGuid>(text);
  take<KQBlobGuid>(text);
  return 0;
}
