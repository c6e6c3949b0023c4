// libFuzzer entry for the import stream: after four bytes that seed the
// piece sizes, the input is a package. A new XSet on the embedded cluster
// opens its import stream, the package is written in pieces of drawn sizes
// and the stream closed (abandoned and closed when that fails). Refusals
// are VIM_Exceptions and are expected. Findings besides crashes, leaks and
// sanitizer reports: a stream that goes on after a write failed (other
// than for want of memory), an XSet that a failed import leaves
// committable, and an imported XSet that is committed and does not open
// again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "FuzzInput.h"
#include "KVL_XSet.h"
#include "KVL_XSetMaker.h"
#include "KVL_XSet_XOPStream.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "VIM_Exception.h"
#include "VIM_Exceptions.h"

namespace {

// Pieces up to three times the stream's reserve.
const uint32_t kMaxPieceSize = 3 * static_cast<uint32_t>(KVL_XSet_XOPStream::kImportReserve);
const char kFuzzProfile[] = "importfuzz";
const char kFuzzSecret[] = "Imp0rtFuzz";
const char kFuzzCluster[] = "xopimportfuzz";

uint32_t nextDraw(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

int statusOf(void (*call)(void*), void* context) {
  try {
    call(context);
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  }
  return 0;
}

KVL_XSystem* sFuzzXSystem = nullptr;

// The XSystem's connections end before the process does, so that the
// embedded cluster's threads serving them end and leave nothing behind.
void retireFuzzXSystem() {
  sFuzzXSystem->retire();
  sFuzzXSystem = nullptr;
}

// One XSystem on the embedded cluster for the whole run.
KVL_XSystem* fuzzXSystem() {
  static KVL_XSystem* xsystem = [] {
    if (getenv("QDN_CLUSTER_STORE") == nullptr) {
      setenv("QDN_CLUSTER_STORE", ":memory:", 1);
    }
    setenv("QDN_CLUSTER_NAME", kFuzzCluster, 1);
    setenv("QDN_CLUSTER_PROFILES", (std::string(kFuzzProfile) + ":" + kFuzzSecret).c_str(), 1);
    KVL_XSet::setXOPStreamMaker(&KVL_XSet_XOPStream::make);
    KVL_XSystem* made = new KVL_XSystem();
    made->setXSetFactory(&KVL_XSetMaker::instance());
    made->connect((std::string(kFuzzCluster) + "?name=" + kFuzzProfile + "&secret=" + kFuzzSecret).c_str());
    sFuzzXSystem = made;
    atexit(&retireFuzzXSystem);
    return made;
  }();
  return xsystem;
}

struct Import {
  KVL_XStream_Instance* stream;
  const std::string* package;
  size_t at;
  size_t piece;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::FuzzInput input(data, size);
  uint32_t state = input.takeUInt32() | 1;
  const std::string package = input.rest();
  KVL_XSet* xset = new KVL_XSet(fuzzXSystem(), KVL_XSet::UNRESTRICTED_MODE_STR);
  int64_t handle = 0;
  xset->openImportXStream(&handle);
  Import import{reinterpret_cast<KVL_XStream_Instance*>(handle), &package, 0, 0};
  int status = 0;
  while (import.at < package.size() && status == 0) {
    import.piece = std::min<size_t>(1 + nextDraw(state) % kMaxPieceSize, package.size() - import.at);
    status = statusOf(
        [](void* c) {
          Import& i = *static_cast<Import*>(c);
          i.stream->write(i.package->data() + i.at, static_cast<int64_t>(i.piece));
        },
        &import);
    import.at += import.piece;
  }
  // A write refused for want of memory leaves the stream as it was, so the
  // same write may be tried again; every other failure ends the import.
  if (status != 0 && status != VIMOutOfMemoryException::kStatus && import.at < package.size()) {
    // Nothing of a failed import goes on.
    if (statusOf([](void* c) { static_cast<Import*>(c)->stream->write("x", 1); }, &import) !=
        VIMXStreamCorruptException::kStatus) {
      fuzz::finding("the import stream took a write after one failed");
    }
  }
  if (status == 0) {
    status = statusOf([](void* c) { static_cast<Import*>(c)->stream->close(); }, &import);
  }
  if (status == 0) {
    // What an import took whole and a commit stored opens again.
    struct Stored {
      KVL_XSet* xset;
      char xuid[KVL_XUID::kXUIDSize];
      KVL_XSet* opened;
    } stored{xset, {}, nullptr};
    if (statusOf([](void* c) { static_cast<Stored*>(c)->xset->commit(static_cast<Stored*>(c)->xuid); }, &stored) == 0) {
      if (statusOf(
              [](void* c) {
                Stored& s = *static_cast<Stored*>(c);
                s.opened = new KVL_XSet(fuzzXSystem(), KVL_XUID(s.xuid, false), KVL_XSet::READ_ONLY_MODE_STR, false);
              },
              &stored) != 0) {
        fuzz::finding("an imported XSet was committed and does not open again");
      } else {
        stored.opened->close();
      }
    }
  }
  if (status != 0) {
    import.stream->abandon();
    import.stream->close();
    // What a failed import left in the XSet is never stored.
    struct Commit {
      KVL_XSet* xset;
      char xuid[KVL_XUID::kXUIDSize];
    } commit{xset, {}};
    if (status != VIMOutOfMemoryException::kStatus &&
        statusOf([](void* c) { static_cast<Commit*>(c)->xset->commit(static_cast<Commit*>(c)->xuid); }, &commit) !=
            VIMXSetCorruptException::kStatus) {
      fuzz::finding("a failed import left its XSet committable");
    }
  }
  xset->abandon();
  xset->close();
  return 0;
}
