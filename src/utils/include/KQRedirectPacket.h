/*
 * KQRedirectPacket: the cluster id and address list that a redirecting
 * server names, kept until the cluster layer follows the redirect. It has no
 * wire form of its own; both texts are empty while nothing was named.
 *
 * Thread-safety: setClusterIdAndOrIpList, getClusterID, getIpList, isIdSet
 * and isIpListSet lock the object's mutex and may run from several threads.
 * Copying, assignment, isEmpty and clear take no lock: they must not run
 * while another thread uses the object.
 */
#ifndef KQREDIRECTPACKET_H
#define KQREDIRECTPACKET_H

#include "KQMutex.h"
#include "KQStringBuffer.h"
#include "KQUtilsExport.h"

class KQUTILS_API KQRedirectPacket {
public:
  KQRedirectPacket();
  // Copies both texts (not the mutex).
  KQRedirectPacket(const KQRedirectPacket& other);
  KQRedirectPacket& operator=(const KQRedirectPacket& other);
  virtual ~KQRedirectPacket();
  // Empties both texts.
  virtual void clear();
  // Whether both texts are empty.
  virtual bool isEmpty() const;

  // Replaces each text whose argument is not null.
  void setClusterIdAndOrIpList(const char* clusterId, const char* ipList);
  // Clear out and copy the text into it.
  void getClusterID(KQStringBuffer& out);
  void getIpList(KQStringBuffer& out);
  bool isIdSet();
  bool isIpListSet();

private:
  KQMutex mMutex;
  KQStringBuffer mClusterId;
  KQStringBuffer mIpList;
};

#endif
