/*
 * KQCloudFactory: turns a pool's connection string into the ClusterCloud
 * that serves the pool. The credential module splits the string into
 * profiles and gives each profile's address text; the addresses fill the
 * cloud's reserve lists of primary and secondary access nodes, and the
 * clusters are added in the order the open strategy prescribes (every
 * primary address, then every secondary one; with open strategy 1 primary
 * addresses only until one cluster is available). An address of the
 * local-cluster emulation ("qdn") becomes an emulated cluster.
 *
 * Ownership: the cloud returned belongs to the caller (the pool). On
 * failure nothing is left behind: a cloud already built is deleted, else
 * the profiles opened are closed.
 *
 * Thread-safety: thread-safe; discovery runs on the thread that opens the
 * pool, holds no lock of its own and takes ClusterCloud::sCPXMutex around
 * each call into the credential module.
 */
#ifndef KQCLOUDFACTORY_H
#define KQCLOUDFACTORY_H

#include <stddef.h>

#include "KQCoreExport.h"

class ClusterCloud;
class KQBasicStringBuffer;
class KQPool;

class KQCORE_API KQCloudFactory {
public:
  // Bytes of a profile's address buffer; a connection string longer than
  // kAddressBufferSize - kAddressBufferSlack characters gets its length
  // plus kAddressBufferSlack instead.
  static constexpr int kAddressBufferSize = 1024;
  static constexpr int kAddressBufferSlack = 10;
  // The module's answer for a profile without an address of its own: the
  // connection string up to its first ';' is used instead.
  static constexpr long kCPXStatusNoConnectionString = 7;

  // A new cloud with the clusters of the connection string, for the pool
  // (not owned) and its XAM flag. Raises what the first failing step
  // raises: the credential module's failures, KQAuthFailedException (the
  // status as system error and in the message) when the module answers
  // an address request with anything but an address or
  // kCPXStatusNoConnectionString, address errors, and KQNoPoolException
  // "no primary cluster found" when no primary address leads to a cluster
  // that answers.
  static ClusterCloud* discoverStorageSystem(KQBasicStringBuffer* connection, const KQPool* pool,
                                             unsigned char xamMode = 0);
  // Adds the clusters of the cloud's reserve lists.
  static void internalDiscover(ClusterCloud* cloud);
  // Fills buffer (size bytes, terminated) with the address text of the
  // profile: the module's answer, or the connection string up to its first
  // ';' when the module has none. KQAuthFailedException (the status as
  // system error) for any other answer of the module.
  static void takeProfileAddress(long reference, KQBasicStringBuffer& connection, char* buffer, size_t size);

  KQCloudFactory() = delete;
};

#endif
