/*
 * KVL_SASL_plain: the PLAIN mechanism. The exchange is "PLAIN", NUL, the
 * authorization identity (which must be empty), NUL, the user name (not
 * empty), NUL, the password, split over any number of calls at token
 * boundaries; the password then authenticates the XSystem's pool under the
 * user name. An empty password authenticates the pool without one, as the
 * core does (no exchange: the cluster sees an anonymous connection), so the
 * authentication identity is then kAnonymousIdentity, not the user name it
 * did not prove. A user name, authorization identity or password of
 * kTextSize bytes or more fails the exchange (1028): nothing is cut.
 *
 * The password is wiped as soon as the cluster has answered, and again when
 * the mechanism goes.
 *
 * Ownership and thread-safety: as KVL_SASL_Mechanism.
 */
#ifndef KVL_SASL_PLAIN_H
#define KVL_SASL_PLAIN_H

#include "KVL_SASL_Mechanism.h"

class KVL_SASL_plain : public KVL_SASL_Mechanism {
public:
  static const char sName[];

  explicit KVL_SASL_plain(KVL_XSystem* xsystem);
  ~KVL_SASL_plain() override;

  int authenticateToCluster() override;
  int processTokenList(const char* data, int64_t length, int64_t* reply) override;
  // The user name; kAnonymousIdentity after an empty password.
  const char* getAuthenticationIdentity() const override { return mAuthenticationIdentity; }
  // Empty after success.
  const char* getAuthorizationIdentity() const override { return mAuthorizationIdentity; }

protected:
  void acceptToken(const char* token, int64_t tokenLength) override;

private:
  // The index of the next expected token: the mechanism's name, the
  // authorization identity, the user name, the password.
  enum State { kExpectName = 0, kExpectAuthorization = 1, kExpectUser = 2, kExpectPassword = 3 };

  void wipePassword();

  int mState;
  char mAuthenticationIdentity[kTextSize];
  char mAuthorizationIdentity[kTextSize];
  char mPassword[kTextSize];
};

#endif
