#include "KVL_SASL_plain.h"

#include <cstring>

#include "KQProfileSecret.h"
#include "VIM_Status.h"

const char KVL_SASL_plain::sName[] = "PLAIN";

KVL_SASL_plain::KVL_SASL_plain(KVL_XSystem* xsystem)
    : KVL_SASL_Mechanism(xsystem, sName, "KVL_SASL_plain"),
      mState(kExpectName),
      mAuthenticationIdentity(),
      mAuthorizationIdentity(),
      mPassword() {}

KVL_SASL_plain::~KVL_SASL_plain() { wipePassword(); }

void KVL_SASL_plain::wipePassword() { KQProfileSecret::wipe(mPassword, static_cast<int>(sizeof mPassword)); }

int KVL_SASL_plain::processTokenList(const char* data, int64_t length, int64_t* reply) {
  return processTokens(data, length, reply);
}

void KVL_SASL_plain::acceptToken(const char* token, int64_t tokenLength) {
  if (mState == kExpectName) {
    if (!isMechanismName(token)) {
      fail();
      return;
    }
    mState = kExpectAuthorization;
  } else if (mState == kExpectAuthorization) {
    // Acting for another identity is not offered: a non-empty one ends the
    // exchange before the cluster is asked.
    storeText(mAuthorizationIdentity, token, tokenLength);
    mState = kExpectUser;
    if (tokenLength != 0) {
      fail();
    }
  } else if (mState == kExpectUser) {
    if (tokenLength == 0 || !storeText(mAuthenticationIdentity, token, tokenLength)) {
      fail();
      return;
    }
    mState = kExpectPassword;
  } else if (storeText(mPassword, token, tokenLength)) {
    mStatus = authenticateToCluster();
    wipePassword();
    // Without a password the pool runs no exchange and the cluster sees an
    // anonymous connection: the user name was never proven.
    if (mStatus == VIM_Status::kOK && tokenLength == 0) {
      static_assert(sizeof kAnonymousIdentity <= sizeof mAuthenticationIdentity, "the identity fits");
      std::memcpy(mAuthenticationIdentity, kAnonymousIdentity, sizeof kAnonymousIdentity);
    }
  } else {
    fail();
  }
}

int KVL_SASL_plain::authenticateToCluster() { return authenticatePool(mAuthenticationIdentity, mPassword); }
