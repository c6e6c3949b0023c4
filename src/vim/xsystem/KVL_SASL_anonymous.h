/*
 * KVL_SASL_anonymous: the ANONYMOUS mechanism. The exchange is
 * "ANONYMOUS", NUL, a trace text (not empty), possibly split over calls; the
 * pool is then authenticated without credentials. Only the first
 * kConsideredBytes bytes of each buffer are read, so a trace never reaches
 * kTextSize.
 *
 * Ownership and thread-safety: as KVL_SASL_Mechanism.
 */
#ifndef KVL_SASL_ANONYMOUS_H
#define KVL_SASL_ANONYMOUS_H

#include "KVL_SASL_Mechanism.h"

class KVL_SASL_anonymous : public KVL_SASL_Mechanism {
public:
  static const char sName[];
  // The bytes of a buffer that count; the rest is ignored.
  static constexpr int64_t kConsideredBytes = 255;

  explicit KVL_SASL_anonymous(KVL_XSystem* xsystem);
  ~KVL_SASL_anonymous() override;

  int authenticateToCluster() override;
  int processTokenList(const char* data, int64_t length, int64_t* reply) override;
  // "anonymous".
  const char* getAuthenticationIdentity() const override { return mAuthenticationIdentity; }
  // The trace text.
  const char* getAuthorizationIdentity() const override { return mTrace; }

protected:
  void acceptToken(const char* token, int64_t tokenLength) override;

private:
  // The index of the next expected token: the mechanism's name, the trace.
  enum State { kExpectName = 0, kExpectTrace = 1 };

  int mState;
  char mTrace[kTextSize];
  char mAuthenticationIdentity[kTextSize];
};

#endif
