/*
 * Picks a SASL mechanism from the leading bytes of the first buffer, then runs the token loop both
 * mechanisms share. processTokens splits the caller's bytes at NULs with readToken, checks that
 * each token is UTF-8 and hands it to acceptToken until the status leaves 1027 or the bytes run
 * out. Every call ends by making an empty reply XStream with serverReply, whose handle goes to the
 * caller. Each token is held in a KVL_SASL_Token, which wipes and frees it at the end of its loop
 * pass.
 */
#include "KVL_SASL_Mechanism.h"

#include <cstring>
#include <new>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "KQProfileSecret.h"
#include "KVL_SASL_anonymous.h"
#include "KVL_SASL_plain.h"
#include "KVL_XStream.h"
#include "KVL_XSystem.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"
#include "VIM_Status.h"
#include "VIM_Utils.h"
#include "kq_os.h"

const char KVL_SASL_Mechanism::kReplyFieldName[] = "kvlorvala.SASL_PLAIN_Response";

static_assert(KVL_SASL_Mechanism::kTextSize == VIM_Status::kXamTextSize, "SASL texts are XAM texts");

namespace {

// Whether the length bytes at data begin with name (without its NUL).
bool saslBeginsWith(const char* data, int64_t length, const char* name) {
  // The length test comes before memcmp, so nothing past data + length is read: "PLAI" with length
  // 4 is not "PLAIN".
  const size_t nameLength = std::strlen(name);
  return data != nullptr && length >= static_cast<int64_t>(nameLength) && std::memcmp(data, name, nameLength) == 0;
}

}  // namespace

void KVL_SASL_TokenWiper::operator()(char* token) const {
  if (token != nullptr) {
    // Only the bytes before the first NUL are wiped; then the memory is freed.
    KQProfileSecret::wipe(token, static_cast<int>(kq_strlen(token)));
    kq_free(token);
  }
}

KVL_SASL_Mechanism::KVL_SASL_Mechanism(KVL_XSystem* xsystem, const char* name, const char* writer)
    : mStatus(VIM_Status::kAuthDataNeeded), mXSystem(xsystem), mName(name), mWriter(writer) {}

KVL_SASL_Mechanism::~KVL_SASL_Mechanism() {}

std::unique_ptr<KVL_SASL_Mechanism> KVL_SASL_Mechanism::choose(KVL_XSystem* xsystem, const char* data, int64_t length) {
  KVL_SASL_Mechanism* made = nullptr;
  if (saslBeginsWith(data, length, KVL_SASL_anonymous::sName)) {
    made = new (std::nothrow) KVL_SASL_anonymous(xsystem);
  } else if (saslBeginsWith(data, length, KVL_SASL_plain::sName)) {
    made = new (std::nothrow) KVL_SASL_plain(xsystem);
  } else {
    return nullptr;
  }
  // The nothrow allocation returns null on failure, and that null is turned into the out-of-memory
  // exception. An unknown name returns null without throwing.
  if (made == nullptr) {
    throw VIMOutOfMemoryException();
  }
  return std::unique_ptr<KVL_SASL_Mechanism>(made);
}

int KVL_SASL_Mechanism::processTokens(const char* data, int64_t length, int64_t* reply) {
  const char* cursor = data;
  // Null data counts as zero bytes: the loop is skipped, but a reply is still made.
  int64_t remaining = data != nullptr ? length : 0;
  // Once acceptToken sets a final status, the loop stops and any tokens left in the buffer stay
  // unread.
  while (remaining > 0 && mStatus == VIM_Status::kAuthDataNeeded) {
    KVL_SASL_Token token = readToken(cursor, remaining);
    VIM_Utils::validateUTF8(token.get(), -1);
    acceptToken(token.get(), static_cast<int64_t>(kq_strlen(token.get())));
    if (mStatus != VIM_Status::kAuthDataNeeded) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[%s] Exchange ended with status %d", mWriter, mStatus);
    }
  }
  *reply = serverReply(mXSystem, "");
  return mStatus;
}

int KVL_SASL_Mechanism::authenticatePool(const char* user, const char* password) {
  KQPool* pool = mXSystem->getPool();
  if (pool == nullptr) {
    // The core ignores a missing pool, which would read as success.
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[%s] No pool to authenticate", mWriter);
    return VIMAuthFailedException::kStatus;
  }
  try {
    // Any VIM_Exception from the core becomes the authentication-failed status; only its status
    // number is logged.
    KQAPI_Access::KQPool_Authenticate(pool, user, password);
  } catch (const VIM_Exception& failure) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[%s] The cluster refused the authentication (%d)", mWriter,
                   failure.getStatus());
    return VIMAuthFailedException::kStatus;
  }
  return VIM_Status::kOK;
}

bool KVL_SASL_Mechanism::isMechanismName(const char* token) const { return std::strcmp(token, mName) == 0; }

bool KVL_SASL_Mechanism::storeText(char (&text)[kTextSize], const char* token, int64_t tokenLength) {
  // A longer token would be cut, and a cut password or identity is another
  // one: it is refused instead.
  if (tokenLength < 0 || tokenLength >= kTextSize) {
    return false;
  }
  std::memcpy(text, token, static_cast<size_t>(tokenLength));
  // For example, a tokenLength of 511 fits with the NUL at text[511], while 512 was refused above.
  text[tokenLength] = '\0';
  return true;
}

void KVL_SASL_Mechanism::fail() { mStatus = VIMAuthFailedException::kStatus; }

int64_t KVL_SASL_Mechanism::serverReply(KVL_XSystem* xsystem, const char* text) {
  KVL_XStream* field = new (std::nothrow)
      KVL_XStream(xsystem, xsystem->getIndirection(), kReplyFieldName, kXamMimeString, false, false, false);
  if (field == nullptr) {
    throw VIMOutOfMemoryException();
  }
  int64_t handle = 0;
  try {
    // The value goes in before the one instance opens for reading: the
    // instance is the field's only owner and starts at 0 in read mode.
    const size_t textLength = text != nullptr ? kq_strlen(text) : 0;
    if (textLength > 0) {
      field->write(text, 0, static_cast<int64_t>(textLength));
    }
    field->open(KVL_XStream::READ_ONLY_MODE, &handle);
  } catch (...) {
    delete field;
    throw;
  }
  return handle;
}

int64_t KVL_SASL_Mechanism::strlen_max(const char* text, int64_t max) {
  if (text == nullptr || max <= 0) {
    return 0;
  }
  // The memchr search is bounded by max: "ab\0" with max 5 gives 2, and "abc" with max 3 gives -1.
  const void* end = std::memchr(text, '\0', static_cast<size_t>(max));
  if (end == nullptr) {
    return -1;
  }
  return static_cast<const char*>(end) - text;
}

KVL_SASL_Token KVL_SASL_Mechanism::readToken(const char*& data, int64_t& remaining) {
  const int64_t found = strlen_max(data, remaining);
  // Without a NUL within the remaining bytes the token is all of them and
  // has no separator.
  const int64_t tokenLength = found < 0 ? remaining : found;
  // For example, "PLAIN\0" with 6 remaining gives a token of 5 bytes and consumes 6. "user" with 4
  // remaining gives a token of 4 bytes and consumes 4.
  const int64_t consumed = found < 0 ? remaining : found + 1;
  // The extra byte holds the terminator, so a zero-length token becomes a one-byte empty string.
  char* token = static_cast<char*>(kq_malloc(static_cast<size_t>(tokenLength) + 1));
  if (token == nullptr) {
    throw VIMOutOfMemoryException();
  }
  if (tokenLength > 0) {
    std::memcpy(token, data, static_cast<size_t>(tokenLength));
  }
  token[tokenLength] = '\0';
  data += consumed;
  remaining -= consumed;
  return KVL_SASL_Token(token);
}
