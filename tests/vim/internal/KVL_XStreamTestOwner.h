// An XStream field on a stand-in XSet, with what the XStream tests need to
// open, use and check its instances.
#ifndef KVL_XSTREAMTESTOWNER_H
#define KVL_XSTREAMTESTOWNER_H

#include <stdint.h>

#include <string>

#include "FakeIndirectionTarget.h"
#include "KVL_XStream.h"
#include "KVL_XStream_Instance.h"
#include "VIM_TestStatus.h"

struct XStreamTestOwner {
  FakeTargetLedger ledger;
  FakeIndirectionTarget* owner;
  KVL_XStream* field;

  explicit XStreamTestOwner(bool readOnly = false)
      : owner(FakeIndirectionTarget::open(FakeIndirectionTarget::kXSet, "xset", nullptr, ledger)),
        field(new KVL_XStream(nullptr, owner->indirection(), "stream", "application/octet-stream", false, readOnly,
                              true)) {}
  // Every instance must be closed by then.
  ~XStreamTestOwner() {
    delete field;
    owner->close();
  }

  KVL_XStream_Instance* open(const char* mode) {
    int64_t handle = 0;
    field->open(mode, &handle);
    return reinterpret_cast<KVL_XStream_Instance*>(handle);
  }
  int openStatus(const char* mode) {
    KVL_XStream_Instance* instance = nullptr;
    const int status = vimStatusOf([&] { instance = open(mode); });
    if (instance != nullptr) instance->close();
    return status;
  }
  // Writes bytes through a new "writeonly" instance.
  void fill(const std::string& bytes) {
    KVL_XStream_Instance* writer = open(KVL_XStream::WRITE_ONLY_MODE);
    writer->write(bytes.data(), static_cast<int64_t>(bytes.size()));
    writer->close();
  }
  // The whole value, read through a new "readonly" instance.
  std::string contents() {
    KVL_XStream_Instance* reader = open(KVL_XStream::READ_ONLY_MODE);
    std::string bytes;
    char chunk[4096];
    for (int64_t n; (n = reader->read(chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
    reader->close();
    return bytes;
  }
  long openXStreams() const { return owner->indirection()->getXStreamInstanceCount(); }
};

#endif
