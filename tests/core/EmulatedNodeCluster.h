// A client cluster whose one node is an emulated cluster's address, marked
// up with fresh node data, so that its first selection makes no probe (whose
// node list would name the emulated cluster's loopback host instead). For
// the core tests and the fuzz harnesses alike: no test framework here.
#ifndef CORE_TESTS_EMULATEDNODECLUSTER_H
#define CORE_TESTS_EMULATEDNODECLUSTER_H

#include <memory>

#include "Cluster.h"
#include "ClusterInterface.h"
#include "KQAddress.h"

inline std::unique_ptr<Cluster> clusterOnEmulatedNode(const char* emulatedAddress) {
  // Assigned, never constructed from the text: construction looks the host
  // up, and no name server knows an emulated cluster.
  KQAddress address;
  address.strcpy(emulatedAddress);
  std::unique_ptr<Cluster> cluster(new Cluster(0));
  cluster->lock();
  cluster->addAccessNode(address, 0);
  cluster->setTime(ClusterInterface::getCurrentMillis());
  cluster->setAccessNodeUp(cluster->getNodeAtIndex(0), 0);
  cluster->unlock();
  return cluster;
}

#endif
