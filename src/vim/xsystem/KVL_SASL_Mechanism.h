/*
 * KVL_SASL_Mechanism: one SASL exchange that authenticates an XSystem's
 * pool when its connection string carried no credentials. The application
 * hands NUL-separated tokens to authenticate, possibly over several calls;
 * the mechanism keeps its place (the index of the next expected token)
 * between them and answers 1027 while it needs more. Two mechanisms exist:
 * PLAIN (KVL_SASL_plain.h) and ANONYMOUS (KVL_SASL_anonymous.h).
 *
 * Every call that reaches processTokenList hands out a new reply XStream
 * (serverReply), empty for both mechanisms.
 *
 * Nothing here ever writes the SASL input, a user name or a password to a
 * log line or a message. Secrets and the tokens they arrive in are wiped
 * before their memory is given back.
 *
 * Ownership: the XSystem is not owned; the XSystem owns the mechanism from
 * the first buffer of an exchange until the exchange ends.
 *
 * Thread-safety: external synchronization required (the XSystem serialises
 * its authenticate calls); a mechanism serves one exchange only.
 */
#ifndef KVL_SASL_MECHANISM_H
#define KVL_SASL_MECHANISM_H

#include <stdint.h>

#include <memory>

class KVL_XSystem;

// Frees a token of readToken after wiping its bytes.
struct KVL_SASL_TokenWiper {
  void operator()(char* token) const;
};
using KVL_SASL_Token = std::unique_ptr<char[], KVL_SASL_TokenWiper>;

class KVL_SASL_Mechanism {
public:
  // The name of the reply XStream of both mechanisms.
  static const char kReplyFieldName[];
  // The authentication identity of an exchange that proved no user: the
  // ANONYMOUS mechanism's, and PLAIN's with an empty password.
  static constexpr char kAnonymousIdentity[] = "anonymous";
  // The texts a mechanism keeps (identities, password, trace), NUL
  // included: a token of this many bytes or more fails the exchange (1028).
  static constexpr int kTextSize = 512;

  // The mechanism the first buffer names: ANONYMOUS when the first 9 bytes
  // within length are "ANONYMOUS" (case-sensitive), else PLAIN when the
  // first 5 are "PLAIN", else null (then the caller answers 1028 with an
  // empty reply made by serverReply). Nothing at or past data + length is
  // read. Throws 1002 when the mechanism cannot be made.
  static std::unique_ptr<KVL_SASL_Mechanism> choose(KVL_XSystem* xsystem, const char* data, int64_t length);

  virtual ~KVL_SASL_Mechanism();

  // Authenticates the XSystem's pool with what the exchange gathered: 0 on
  // success, 1028 when the cluster or the call layer refuses.
  virtual int authenticateToCluster() = 0;
  // Consumes the tokens of the length bytes at data, continuing where the
  // previous call stopped, and writes the handle of a new reply XStream into
  // *reply (the caller's: it registers the handle or closes the instance).
  // Returns the exchange's status: 1027 while more tokens are needed, 0 once
  // the pool is authenticated, 1028 when the exchange failed. Throws 1004
  // (no reply) for a token that is not valid UTF-8, 1002 when memory runs
  // out.
  virtual int processTokenList(const char* data, int64_t length, int64_t* reply) = 0;
  // Valid after success: the identities the XSystem shows in its
  // ".xsystem.auth.identity.*" fields.
  virtual const char* getAuthenticationIdentity() const = 0;
  virtual const char* getAuthorizationIdentity() const = 0;

  // A new reply XStream of xsystem holding text (without its NUL): a
  // stand-alone field that its instance deletes when it closes, opened for
  // reading at position 0. Returns the instance's handle, which the caller
  // must register or close. Throws 1002 when memory runs out, or the
  // XSystem's status when it is corrupted or abandoned.
  static int64_t serverReply(KVL_XSystem* xsystem, const char* text);

  // The length of text when a NUL comes within its first max bytes; -1 when
  // none does; 0 when max is 0 or less or text is null or empty. Reads
  // nothing at or past text + max.
  static int64_t strlen_max(const char* text, int64_t max);
  // The next token at data (remaining bytes): the bytes up to a NUL, or all
  // remaining bytes when none comes. Moves data past the token and its NUL
  // and lowers remaining by the same count. Throws 1002 when the copy
  // cannot be allocated.
  static KVL_SASL_Token readToken(const char*& data, int64_t& remaining);

  KVL_SASL_Mechanism(const KVL_SASL_Mechanism&) = delete;
  KVL_SASL_Mechanism& operator=(const KVL_SASL_Mechanism&) = delete;

protected:
  // name: the mechanism's name, its first token; writer: the class named
  // in log lines. Both are constants that outlive the mechanism.
  KVL_SASL_Mechanism(KVL_XSystem* xsystem, const char* name, const char* writer);

  // The loop both mechanisms share: while bytes remain and the status is
  // 1027, reads a token, refuses it with 1004 unless it is valid UTF-8 and
  // hands it to acceptToken; then makes the empty reply into *reply and
  // returns the status.
  int processTokens(const char* data, int64_t length, int64_t* reply);
  // The next token of the exchange (NUL-terminated, tokenLength bytes),
  // wiped and freed by the caller afterwards. Advances the state or sets
  // the status.
  virtual void acceptToken(const char* token, int64_t tokenLength) = 0;
  // Authenticates the XSystem's pool as user with password (both null:
  // without credentials): 0, or 1028 when the call layer refuses or there is
  // no pool. Neither user nor password is logged.
  int authenticatePool(const char* user, const char* password);
  // Whether token is exactly the mechanism's name.
  bool isMechanismName(const char* token) const;
  // Copies the token of tokenLength bytes and its NUL into text when it
  // fits; false, with text unchanged, when it does not.
  static bool storeText(char (&text)[kTextSize], const char* token, int64_t tokenLength);
  // The exchange fails (1028).
  void fail();

  // 1027 until the exchange ends.
  int mStatus;
  KVL_XSystem* const mXSystem;

private:
  const char* const mName;
  const char* const mWriter;
};

#endif
