// An XSet whose deletion switch is set exports on the embedded cluster: the
// switch's hidden stored field is listed like any stored field, so the
// export's walk of the properties asks its type and length and writes it as
// a boolean property.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "../support/XSetStoreFixture.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XOPStream.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XUID.h"
#include "VIM_Exceptions.h"
#include "VIM_WallClock.h"

namespace {

int64_t switchExportSeconds() { return 1700000000; }

// A read larger than any package here, and the most reads before a package
// that never ends is given up.
const int64_t kSwitchExportRead = 1 << 20;
const int kSwitchExportMaxReads = 1000;

class XSetExportDeletionSwitchTest : public testing::Test, protected XSetStoreCase {
protected:
  XSetExportDeletionSwitchTest() : XSetStoreCase(XSetPeer::kEmbedded), mClock(&switchExportSeconds) {}
  void SetUp() override {
    KVL_XSet::setXOPStreamMaker(&KVL_XSet_XOPStream::make);
    open();
  }
  void TearDown() override { close(); }

  // The whole package of the committed XSet and the status of its reads (0
  // when every read passed); what came before a refusal stays in package.
  int exportPackage(std::string& package) {
    int64_t handle = 0;
    mXSet->openExportXStream(&handle);
    KVL_XStream_Instance* stream = reinterpret_cast<KVL_XStream_Instance*>(handle);
    std::string buffer(kSwitchExportRead, '\0');
    int status = -1;
    try {
      for (int i = 0; i < kSwitchExportMaxReads && status < 0; ++i) {
        const int64_t count = stream->read(&buffer[0], kSwitchExportRead);
        if (count < 0) {
          status = 0;
        } else {
          package.append(buffer, 0, static_cast<size_t>(count));
        }
      }
    } catch (const VIM_Exception& e) {
      status = e.getStatus();
      stream->abandon();
    }
    stream->close();
    return status;
  }

  StVIMWallClock mClock;
};

// Each switch, set and committed, exports in full, its hidden field among
// the properties as the binding boolean it is.
TEST_F(XSetExportDeletionSwitchTest, AnXSetWithADeletionSwitchExportsIt) {
  for (const auto& sw : kXSetDeletionSwitches) {
    SCOPED_TRACE(sw.name);
    mXSet.reset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    mXSet->createBoolean(sw.name, false, true);
    char xuid[KVL_XUID::kXUIDSize] = {};
    mXSet->commit(xuid);
    std::string package;
    ASSERT_EQ(0, exportPackage(package));
    const std::string closing = "___KVL_XOP_BOUNDARY_END___--\n";
    ASSERT_GE(package.size(), closing.size());
    EXPECT_EQ(closing, package.substr(package.size() - closing.size()));
    const std::string property = std::string("<property name=\"") + sw.hidden +
                                 "\" type=\"application/vnd.snia.xam.boolean\" readOnly=\"false\" binding=\"true\""
                                 " length=\"1\"";
    const size_t at = package.find(property);
    ASSERT_NE(std::string::npos, at) << package;
    EXPECT_EQ(package.find("<value>", at), package.find("<value>true</value>", at));
  }
}

}  // namespace
