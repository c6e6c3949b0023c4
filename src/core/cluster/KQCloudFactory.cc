/*
 * Builds a ClusterCloud from a connection string. discoverStorageSystem gets one reference per
 * profile from the CPX module and reads each profile's address text through takeProfileAddress,
 * which falls back to the connection string up to its first ';'. The addresses go into primary and
 * secondary reserve arrays, which the cloud takes, and internalDiscover then pops them to add
 * clusters. Calls into the CPX module hold ClusterCloud::sCPXMutex. If a failure comes before the
 * cloud exists, the references are closed here.
 */
#include "KQCloudFactory.h"

#include <memory>
#include <string>
#include <vector>

#include "ClusterCloud.h"
#include "KQAddress.h"
#include "KQAddressArray.h"
#include "KQBasicStringBuffer.h"
#include "KQException.h"
#include "KQProfileSecret.h"
#include "StCriticalSection.h"
#include "kqos.h"

namespace {

// Open strategy 1: stop at the first available primary, no secondaries.
const int kLazyOpenStrategy = 1;
// What follows an address whose host name a look-up did not find.
const char kUnknownHostReason[] = ": host name not found";

// Closes each non-zero reference and takes the CPX mutex once per call; with no close procedure
// loaded, nothing is closed.
void closeReferences(const long* references, int count) {
  CPX_CloseProc close = ClusterCloud::get_CPX_Close();
  if (close == nullptr) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (references[i] != 0) {
      StCriticalSection guard(&ClusterCloud::sCPXMutex);
      close(references[i]);
    }
  }
}

// One profile's address text. Wiped when it goes: taken from the
// connection string, it may hold inline credentials.
class StAddressBuffer {
public:
  explicit StAddressBuffer(size_t size) : mText(size, '\0') {}
  // Wipes the whole vector, not just the text up to its terminator.
  ~StAddressBuffer() { KQProfileSecret::wipe(mText.data(), static_cast<int>(mText.size())); }
  char* data() { return mText.data(); }
  size_t size() const { return mText.size(); }

  StAddressBuffer(const StAddressBuffer&) = delete;
  StAddressBuffer& operator=(const StAddressBuffer&) = delete;

private:
  std::vector<char> mText;
};

// An address whose host is not known is left out of the reserve without a
// word: noted, so that a cloud without a cluster can say why.
void noteDroppedAddress(ClusterCloud& cloud, const KQAddressArray& reserve) {
  const char* dropped = reserve.getLastDroppedAddress();
  if (dropped != nullptr && *dropped != '\0') {
    cloud.noteSetUpFailure((std::string(dropped) + kUnknownHostReason).c_str());
  }
}

}  // namespace

void KQCloudFactory::takeProfileAddress(long reference, KQBasicStringBuffer& connection, char* buffer, size_t size) {
  // Starts as "no connection string" so that, with no address procedure loaded, the connection
  // string itself is used.
  long status = KQCloudFactory::kCPXStatusNoConnectionString;
  CPX_GetAddressProc getAddress = ClusterCloud::get_CPX_GetAddressProc();
  if (getAddress != nullptr) {
    size_t length = size;
    StCriticalSection guard(&ClusterCloud::sCPXMutex);
    status = getAddress(reference, buffer, &length);
  }
  if (status == KQCloudFactory::kCPXStatusNoConnectionString) {
    const char* text = connection.toStringConst();
    size_t n = 0;
    // Copies at most size - 1 characters and stops at the first ';', so "a,b;x" gives "a,b"; size
    // must be at least 1.
    while (n + 1 < size && text[n] != '\0' && text[n] != ';') {
      buffer[n] = text[n];
      ++n;
    }
    buffer[n] = '\0';
  } else if (status != ClusterCloud::kCPXStatusOK) {
    // The buffer holds no answer then: the open fails with the status.
    KQAuthFailedException failure(static_cast<int>(status));
    failure.SetMessage("CPX Module CPX_GetAddress failed with status %ld", status);
    KQ_THROW_LOGGED(failure);
  }
  // Terminates the last byte in case the procedure filled the buffer without a terminator.
  buffer[size - 1] = '\0';
}

ClusterCloud* KQCloudFactory::discoverStorageSystem(KQBasicStringBuffer* connection, const KQPool* pool,
                                                    unsigned char xamMode) {
  if (connection == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inConnection != NULL");
  }
  int count = 0;
  long* references = nullptr;
  std::unique_ptr<ClusterCloud> cloud;
  try {
    references = ClusterCloud::initCPXModule(*connection, &count);
    const int length = connection->strlen();
    // The buffer is never smaller than kAddressBufferSize and always holds at least length +
    // kAddressBufferSlack; a longer connection string gets its length plus the slack.
    const size_t size = static_cast<size_t>(
        length > kAddressBufferSize - kAddressBufferSlack ? length + kAddressBufferSlack : kAddressBufferSize);
    KQAddressArray primary;
    KQAddressArray secondary;
    for (int j = 0; j < count; ++j) {
      // A fresh buffer for each profile, wiped at the end of each pass.
      StAddressBuffer buffer(size);
      takeProfileAddress(references[j], *connection, buffer.data(), buffer.size());
      // A single profile goes through the store calls; with several profiles, each address goes
      // through the push calls with its own reference.
      if (count <= 1) {
        ClusterCloud::storeReservePrimaryAccessNodes(primary, buffer.data(), references[j]);
        ClusterCloud::storeReserveSecondaryAccessNodes(secondary, buffer.data(), references[j]);
      } else {
        ClusterCloud::pushReservePrimaryAccessNode(primary, buffer.data(), references[j]);
        ClusterCloud::pushReserveSecondaryAccessNode(secondary, buffer.data(), references[j]);
      }
    }
    cloud.reset(new ClusterCloud(references, count, pool, xamMode));
    noteDroppedAddress(*cloud, primary);
    noteDroppedAddress(*cloud, secondary);
    cloud->setPrimaryReserveArray(primary);
    cloud->setSecondaryReserveArray(secondary);
    // Runs after both reserve arrays are set, since it pops them.
    internalDiscover(cloud.get());
    if (ClusterCloud::GetNodeSelection() != 0) {
      cloud->seedAccessNodeList();
    }
    // The factory's array is freed on success and on failure alike.
    delete[] references;
    return cloud.release();
  } catch (KQException&) {
    // The cloud closes its own copy of the references.
    if (cloud != nullptr) {
      cloud.reset();
    } else if (references != nullptr) {
      // No cloud exists yet, so nothing else would close the references.
      closeReferences(references, count);
    }
    delete[] references;
    throw;
  }
}

void KQCloudFactory::internalDiscover(ClusterCloud* cloud) {
  KQAddress address;
  long reference = 0;
  const bool lazy = ClusterCloud::GetOpenStrategy() == kLazyOpenStrategy;
  // Each popped primary address becomes a cluster. Under the lazy strategy, popping stops once at
  // least one cluster is counted, and the rest of the reserve is left.
  while (cloud->popReservePrimaryAccessNode(address, reference)) {
    cloud->addCluster(&address, reference, 1, 1, 0);
    if (lazy && cloud->GetNumClusters(1) > 0) {
      break;
    }
  }
  cloud->getPrimaryCluster(0);
  if (lazy) {
    return;
  }
  // Every secondary address is added, but only under the other strategies.
  while (cloud->popReserveSecondaryAccessNode(address, reference)) {
    cloud->addCluster(&address, reference, 1, 1, 0);
  }
}
