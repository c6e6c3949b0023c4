/*
 * Opens a monitoring link to one cluster named by a connection string and serves its discovery
 * information, statistics and event registrations on it. Open asks the CPX module for one profile
 * per cluster string, collects the addresses of each profile, and reachCluster initialises a
 * Cluster on the first address that can be reached. Each registration raises a count that its
 * Close lowers through registrationClosed, and Close deletes the monitor only while that count is
 * zero. A process-wide counter under sCounterMutex counts monitors from construction to
 * destruction.
 */
#include "KQMonitor.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterLayerConstants.h"
#include "KQAddress.h"
#include "KQAddressArray.h"
#include "KQBasicGenericStream.h"
#include "KQCloudFactory.h"
#include "KQEventRegistration.h"
#include "KQException.h"
#include "KQProfileSecret.h"
#include "KQStreamInfo.h"
#include "KQStringConversion.h"
#include "KQTransactionContext.h"
#include "StCriticalSection.h"

namespace {

const char kInitContextId[] = "DummyID";
// Init's time-out argument that leaves the cluster's default.
const int kDefaultTimeout = -1;

// Appends the items of the address list text, each with the profile.
void splitAddresses(const char* text, long profile, std::vector<KQMonitor::ProfileAddress>& out) {
  // Cuts at each kAddressSeparator. Text without a separator gives one item, empty text gives one
  // empty item, and a trailing separator gives an empty last item. Example: "A", separator, "B"
  // gives "A" and "B", both carrying profile.
  for (const char* at = text;;) {
    const char* end = strchr(at, kAddressSeparator);
    const size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
    out.push_back(KQMonitor::ProfileAddress{std::string(at, length), profile});
    if (end == nullptr) {
      return;
    }
    at = end + 1;
  }
}

}  // namespace

KQMutex KQMonitor::sCounterMutex;
KQLong KQMonitor::sMonitorCounter = 0;

KQMonitor::KQMonitor() : mRegistrations(0), mCluster(nullptr), mProfiles(nullptr), mProfileCount(0) {
  StCriticalSection guard(&sCounterMutex);
  ++sMonitorCounter;
}

// The cluster is deleted before the profiles it was initialised with. The counter falls last,
// under the same mutex that raised it.
KQMonitor::~KQMonitor() {
  delete mCluster;
  closeProfiles();
  StCriticalSection guard(&sCounterMutex);
  --sMonitorCounter;
}

KQLong KQMonitor::GetNumOpenMonitors() {
  StCriticalSection guard(&sCounterMutex);
  return sMonitorCounter;
}

void KQMonitor::closeProfiles() {
  if (mProfiles == nullptr) {
    return;
  }
  // Without a close entry point the handles are not closed, but the array is still freed. Zero
  // handles are skipped, and each close runs under the CPX module's mutex.
  CPX_CloseProc close = ClusterCloud::get_CPX_Close();
  for (int i = 0; close != nullptr && i < mProfileCount; ++i) {
    if (mProfiles[i] != 0) {
      StCriticalSection guard(&ClusterCloud::sCPXMutex);
      close(mProfiles[i]);
    }
  }
  delete[] mProfiles;
  mProfiles = nullptr;
  mProfileCount = 0;
}

KQMonitor* KQMonitor::Open(KQBasicStringBuffer* connection) {
  if (connection == nullptr || connection->isEmpty()) {
    KQParameterException failure(0);
    failure.SetMessage("Parameter should not be null or empty");
    failure.addTrace("KQMonitor.Open(%s)", KQStringConversion::toMaskedString(connection != nullptr ? connection->toStringConst() : ""));
    KQ_THROW_LOGGED(failure);
  }
  KQMonitor* monitor = nullptr;
  try {
    monitor = new KQMonitor();
    monitor->mProfiles = ClusterCloud::initCPXModule(*connection, &monitor->mProfileCount);
    const int length = connection->strlen();
    // The buffer always has at least kAddressBufferSlack bytes beyond the connection's length. A
    // text longer than kAddressBufferSize minus the slack gets its length plus the slack; any
    // other text gets the fixed kAddressBufferSize.
    const size_t size = static_cast<size_t>(
        length > KQCloudFactory::kAddressBufferSize - KQCloudFactory::kAddressBufferSlack
            ? length + KQCloudFactory::kAddressBufferSlack
            : KQCloudFactory::kAddressBufferSize);
    // The module makes one profile per cluster string of the connection
    // string: the addresses of all of them are tried, in order, each with
    // its own profile.
    std::vector<ProfileAddress> addresses;
    std::vector<char> text(size, '\0');
    // With no profiles from the module, one pass runs with profile 0.
    const int profiles = monitor->mProfileCount > 0 ? monitor->mProfileCount : 1;
    for (int j = 0; j < profiles; ++j) {
      const long profile = monitor->mProfileCount > 0 ? monitor->mProfiles[j] : 0;
      KQCloudFactory::takeProfileAddress(profile, *connection, text.data(), text.size());
      splitAddresses(text.data(), profile, addresses);
      // The address text may hold inline credentials.
      KQProfileSecret::wipe(text.data(), static_cast<int>(text.size()));
    }
    monitor->reachCluster(addresses);
    return monitor;
  } catch (KQException& e) {
    if (monitor != nullptr) {
      // No registration exists yet, so Close deletes the monitor here. With errors off it raises
      // nothing that would replace e.
      monitor->Close(0);
    }
    e.addTrace("KQMonitor.Open(%s)", KQStringConversion::toMaskedString(connection->toStringConst()));
    throw;
  }
}

void KQMonitor::reachCluster(const std::vector<ProfileAddress>& addresses) {
  // Every address is validated, even after a cluster is reached, so a malformed later address
  // still fails Open. Only network failures move on to the next address, and one on the last
  // address passes on. Any other failure passes on at once. An empty list leaves mCluster null.
  for (size_t i = 0; i < addresses.size(); ++i) {
    KQAddress address(addresses[i].text.c_str(), KQAddress::kInternetAddress);
    address.validate();
    if (mCluster != nullptr) {
      continue;
    }
    try {
      KQAddressArray list;
      list.pushAddress(address, addresses[i].profile, false, KQAddress::kInternetAddress);
      if (!address.isAddressStringSupported()) {
        KQNoAccessNodeException failure(0);
        KQ_THROW_LOGGED(failure);
      }
      // Deletes the cluster when Init raises, so mCluster is only ever set to an initialised
      // cluster.
      std::unique_ptr<Cluster> cluster(new Cluster(0));
      unsigned char reached = 0;
      KQTransactionContext context(kInitContextId);
      cluster->Init(list, addresses[i].profile, reached, context, 1, 1, nullptr, kDefaultTimeout);
      mCluster = cluster.release();
    } catch (KQNetworkException&) {
      if (i + 1 == addresses.size()) {
        throw;
      }
    }
  }
}

void KQMonitor::checkOutput(KQBasicGenericStream& stream) {
  if (mCluster == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mCluster != NULL");
  }
  if (stream.GetInfo()->mReadFlag == 1) {
    KQWrongStreamException failure(0);
    KQ_THROW_LOGGED(failure);
  }
}

void KQMonitor::getInfo(KQBasicGenericStream& stream, int kind, const char* traceLine) {
  try {
    checkOutput(stream);
    // Cluster information is fetched before the first read.
    if (!mCluster->isInitialized()) {
      mCluster->updateClusterInfo(0, 0, nullptr, 0, 1, 0);
    }
    mCluster->getClusterInfo(stream, static_cast<TClusterInfo>(kind));
  } catch (KQException& e) {
    e.addTrace("%s", traceLine);
    throw;
  }
}

void KQMonitor::GetDiscoveryInfo(KQBasicGenericStream& stream) {
  getInfo(stream, kClusterInfoDiscovery, "KQMonitor.GetDiscoveryInfo");
}

void KQMonitor::GetAllStatistics(KQBasicGenericStream& stream) {
  getInfo(stream, kClusterInfoStatistics, "KQMonitor.GetAllStatistics");
}

KQEventRegistration* KQMonitor::RegisterForAllEvents(KQBasicGenericStream& stream) {
  std::unique_ptr<KQEventRegistration> registration;
  try {
    checkOutput(stream);
    // The registration is deleted if the cluster refuses it. The count rises only once the cluster
    // has accepted it, and the caller owns what is returned.
    registration.reset(new KQEventRegistration(this, &stream));
    mCluster->registerForEvents(registration.get());
    StCriticalSection guard(&mMutex);
    ++mRegistrations;
  } catch (KQException& e) {
    e.addTrace("KQMonitor.RegisterForAllEvents");
    throw;
  }
  return registration.release();
}

void KQMonitor::registrationClosed() {
  StCriticalSection guard(&mMutex);
  --mRegistrations;
}

void KQMonitor::Close(unsigned char throwErrors) {
  try {
    {
      StCriticalSection guard(&mMutex);
      // With throwErrors 0, a monitor still holding registrations is neither deleted nor reported;
      // it stays open.
      if (mRegistrations > 0) {
        KQInUseException failure(0);
        failure.SetMessage("KQPool still in use");
        KQ_THROW_LOGGED(failure);
      }
    }
  } catch (KQException& e) {
    if (throwErrors) {
      e.addTrace("KQMonitor.Close");
      throw;
    }
    return;
  }
  delete this;
}
