/*
 * ZADAuthCRTransaction: the challenge-response step of authenticating a
 * connection: the client names its profile, the cluster sends a challenge,
 * the client answers with the HMAC of the challenge keyed with the profile
 * secret (HMAC-SHA-256 for the protocol "ChallengeResponseSHA256",
 * HMAC-MD5 otherwise), and the cluster acknowledges. Runs on the connection
 * it is given. Made by TransactionFactory; see ClusterTransaction for
 * ownership.
 *
 * Ownership: the secret stays the caller's and must outlive run(); the
 * transaction keeps only its address and length.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADAUTHCRTRANSACTION_H
#define ZADAUTHCRTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"
#include "KQStringBuffer.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQConnection;
class KQTransactionContext;

class KQCORE_API ZADAuthCRTransaction : public ClusterTransaction {
public:
  static constexpr const char* kSHA256Protocol = "ChallengeResponseSHA256";

  ZADAuthCRTransaction(KQConnection* connection, Cluster* cluster, KQTransactionContext& context,
                       KQBasicStringBuffer* transactionId);
  ~ZADAuthCRTransaction() override;

  // The profile name, the secret's bytes (any values) and their count, and
  // the protocol the negotiation chose.
  void init(const KQBasicStringBuffer& user, const void* secret, int secretLength, const KQBasicStringBuffer& protocol);
  // KQAuthFailedException for a packet of the wrong kind, a challenge with
  // an error code (the system error) and a refusing acknowledgement.
  void run() override;

private:
  KQStringBuffer mUser;
  const void* mSecret;
  int mSecretLength;
  int mSHA256;
  KQTransactionContext* mContext;
};

#endif
