/*
 * KQMonitor: watches one cluster outside any pool. Opened on a connection
 * string, it builds its own Cluster for the first address that answers and
 * copies the cluster's discovery information or statistics into a stream
 * of the caller, or registers for all of its events (KQEventRegistration,
 * with a dispatcher thread of its own).
 *
 * Ownership: Open hands out a new monitor that the caller closes with
 * Close (which deletes it); the monitor owns its cluster and its
 * credential-module profiles. Registrations are the caller's; the monitor
 * cannot close while any is open.
 *
 * Thread-safety: mMutex guards the registration count, sCounterMutex the
 * count of open monitors. Information requests and registrations of one
 * monitor may run on several threads; they share only the cluster, which
 * is thread-safe.
 */
#ifndef KQMONITOR_H
#define KQMONITOR_H

#include <string>
#include <vector>

#include "KQCoreExport.h"
#include "KQLong.h"
#include "KQMutex.h"

class Cluster;
class KQBasicGenericStream;
class KQBasicStringBuffer;
class KQEventRegistration;

class KQCORE_API KQMonitor {
public:
  // A monitor on the first address of the connection string that answers.
  // KQParameterException for a null or empty text; the last address's
  // failure when none answers; the trace "KQMonitor.Open(<text>)".
  static KQMonitor* Open(KQBasicStringBuffer* connection);
  // The cluster's discovery document or all of its statistics, copied into
  // stream (a sink; a source: KQWrongStreamException).
  void GetDiscoveryInfo(KQBasicGenericStream& stream);
  void GetAllStatistics(KQBasicGenericStream& stream);
  // A new registration (the caller's) whose events go to stream.
  KQEventRegistration* RegisterForAllEvents(KQBasicGenericStream& stream);
  // Closes and deletes the monitor. With registrations open:
  // KQInUseException "KQPool still in use" and the monitor stays; the
  // failure is thrown on (trace "KQMonitor.Close") when throwErrors is set,
  // else dropped.
  void Close(unsigned char throwErrors);
  static KQLong GetNumOpenMonitors();

  // One address of the connection string with the profile it came from.
  struct ProfileAddress {
    std::string text;
    long profile;
  };

  // A registration of this monitor ended.
  void registrationClosed();
  Cluster* getCluster() const { return mCluster; }

  KQMonitor(const KQMonitor&) = delete;
  KQMonitor& operator=(const KQMonitor&) = delete;

private:
  KQMonitor();
  ~KQMonitor();
  // The addresses in order, each validated, until one answers: that one
  // becomes the monitor's cluster. The last one's network failure passes on.
  void reachCluster(const std::vector<ProfileAddress>& addresses);
  // The checks of the stream operations.
  void checkOutput(KQBasicGenericStream& stream);
  // The document of the kind into stream; failures get the trace line.
  void getInfo(KQBasicGenericStream& stream, int kind, const char* traceLine);
  void closeProfiles();

  KQMutex mMutex;
  KQLong mRegistrations;
  Cluster* mCluster;
  long* mProfiles;
  int mProfileCount;

  static KQMutex sCounterMutex;
  static KQLong sMonitorCounter;
};

#endif
