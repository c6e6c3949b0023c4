// Values a cluster sends that 64-bit arithmetic cannot carry as they are:
// the blob sizes of a stored descriptor summed into the clip's total size,
// the event time among a clip's changeable items turned into milliseconds,
// the cluster time of a probe reply carried forward by the local clock, and
// an application's access count in a stored descriptor counted up. Each is
// refused or held at the end of the range where it is read, so that no sum
// or product leaves the 64-bit range (the sanitizer tree aborts on any that
// does).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "ClipTestSupport.h"
#include "ClusterCloud.h"
#include "FakeClock.h"
#include "KQClip.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Store.h"
#include "testcluster/TestCluster.h"

namespace {

using cliptest::codeOf;
using cliptest::OpenClip;
using cliptest::OpenPool;

constexpr int64_t kLongMax = std::numeric_limits<int64_t>::max();
constexpr int kParameterError = -10006;
// Local time that passes between the probe and the reading of a cluster time.
constexpr KQLong kElapsedMillis = 1000;

// A descriptor without the total items, so the totals are counted from the
// blob elements of its contents, and with the entry of an application (all
// of whose identifying texts are empty) that has used the clip as often as
// a count can say.
std::string descriptor(const std::string& contents) {
  return "<vcml version=\"3.0\"><vclipdescription><meta name=\"refid\" value=\"R\"/>"
         "<meta name=\"sdk.information\" count=\"9223372036854775807\"/></vclipdescription>"
         "<vclipcontents>" +
         contents + "</vclipcontents></vcml>";
}

std::string blobElement(const std::string& size) {
  return "<vclipblob md5=\"0123456789ABCDEFGHIJKLMNOPQ\" size=\"" + size + "\" offset=\"0\"/>";
}

// What a row reads once the clip is open, with the local clock at the start
// of the fake clock plus kElapsedMillis.
using Read = std::function<KQLong(KQPool&, KQClip&)>;

struct Case {
  const char* what;
  int64_t clusterTimeMillis;  // the probe reply's; 0: the wall clock
  std::string contents;       // of the stored descriptor
  const char* eventTime;      // the changeable item; nullptr: none
  Read read;
  int code;  // 0: the read gives value
  KQLong value;
};

KQLong totalSize(KQPool&, KQClip& clip) { return clip.GetTotalSize(); }
KQLong eventTime(KQPool&, KQClip& clip) { return clip.GetEBREventTime(); }
KQLong clusterTime(KQPool& pool, KQClip&) { return pool.GetClusterCloud()->GetClusterTime(-1); }
// The application of the descriptor's entry uses the clip once more.
KQLong accessCount(KQPool&, KQClip& clip) {
  KQStringBuffer none;
  KQStringBuffer now("now");
  clip.SetRegisteredApplicationMetadata(none, none, none, none, none, now);
  KQStringBuffer application, profile, platform, apiVersion, vardonelVersion, lastAccess, count;
  clip.GetRegisteredApplicationMetadata(application, profile, platform, apiVersion, vardonelVersion, lastAccess, count);
  return KQStringConversion::stringToKQLong(count.toStringConst(), 0);
}

TEST(ClusterValueRangeTest, ValuesBeyondTheRangeOfTheirArithmeticAreRefusedWhereRead) {
  const std::string fits =
      "<t>" + blobElement("4611686018427387903") + "</t><u>" + blobElement("4611686018427387904") + "</u>";
  const Case cases[] = {
      {"sizes adding up to the maximum", 0, fits, nullptr, totalSize, 0, kLongMax},
      {"sizes adding up past the maximum", 0,
       "<t>" + blobElement("9223372036854775807") + "</t><u>" + blobElement("1") + "</u>", nullptr, totalSize,
       kParameterError, 0},
      {"sizes adding up past the minimum", 0, "<t>" + blobElement("-9223372036854775808") + blobElement("-1") + "</t>",
       nullptr, totalSize, kParameterError, 0},
      {"the latest event time in milliseconds", 0, fits, "9223372036854775", eventTime, 0, 9223372036854775000},
      {"an event time beyond milliseconds", 0, fits, "9223372036854776", eventTime, kParameterError, 0},
      {"an event time before milliseconds", 0, fits, "-9223372036854776", eventTime, kParameterError, 0},
      {"a cluster time of the year 9999", 253402300799999, fits, nullptr, clusterTime, 0,
       253402300799999 + kElapsedMillis},
      // Refused, the reply's time is not taken: the local clock stands in.
      {"a cluster time at the maximum", kLongMax, fits, nullptr, clusterTime, 0,
       FakeClock::kStartMillis + kElapsedMillis},
      // Counted up, a count stays at the largest it can be.
      {"an access count at the maximum", 0, fits, nullptr, accessCount, 0, kLongMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StInstallFakeClock clock;
    testcluster::ClusterConfig config;
    config.report.clusterTimeMillis = c.clusterTimeMillis;
    testcluster::TestCluster cluster(config);
    OpenPool pool(cliptest::openPool(cluster.node(0).address()));
    KQClipGuid id = cliptest::storeDescriptor(cluster, descriptor(c.contents));
    if (c.eventTime != nullptr) {
      cluster.engine().store().clips().setAttribute(std::string(id.toString(), KQObjectGuid::kCALength),
                                                    testcluster::kEventTimeAttribute, c.eventTime);
    }
    OpenClip clip(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
    clock.clock().advanceMillis(kElapsedMillis);

    KQLong value = 0;
    EXPECT_EQ(c.code, codeOf([&] { value = c.read(*pool, *clip); }));
    if (c.code == 0) {
      EXPECT_EQ(c.value, value);
    }
  }
}

}  // namespace
