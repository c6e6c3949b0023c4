// libFuzzer entry for the packet parser: arbitrary bytes arrive as a received
// packet would, and whatever fromBytes accepts is walked, read with every
// reader, rendered, nested values opened, and serialised again. Refusals are
// KQExceptions and are expected; anything else (a crash, a sanitizer report,
// an accepted packet that does not serialise back to itself or cannot be
// rendered) is a finding.
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ArrayTemplate.h"
#include "FuzzInput.h"
#include "KQException.h"
#include "KQSmartPacket.h"
#include "KQStringBuffer.h"
#include "Refusals.h"
#include "kqos.h"

namespace {

using fuzz::tolerant;

// Nested values are opened this many levels deep.
const int kMaxDepth = 4;
// Small buffers exercise the cutting of texts.
const int kTextBufferSize = 8;

void readField(KQSmartPacket& packet, short code, int type, int depth);

void exercise(KQSmartPacket& packet, int depth) {
  // Renderings go to the debug log and must never fail their caller.
  if (!tolerant([&] { kq_free(packet.toString()); })) {
    fuzz::finding("an accepted packet cannot be rendered");
  }

  // Codes first, readers afterwards: a reader rescans from the first field,
  // which would send a walk over duplicate codes back to the first of them.
  std::vector<short> codes;
  tolerant([&] {
    for (short code = packet.fetchFirst(); code != KQSmartPacket::kNoCode; code = packet.fetchNext()) {
      codes.push_back(code);
    }
  });
  for (short code : codes) {
    int type = KQSmartPacket::kTypeInvalid;
    tolerant([&] { type = packet.GetFieldType(code); });
    readField(packet, code, type, depth);
  }

  // What was accepted must serialise to bytes that parse back to the same.
  tolerant([&] {
    KQSmartPacket copy(packet);
    void* data = nullptr;
    int length = 0;
    copy.toBytes(&data, &length);
    std::vector<unsigned char> first(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
    KQSmartPacket again;
    again.fromBytes(first.data(), length);
    again.toBytes(&data, &length);
    if (static_cast<size_t>(length) != first.size() || std::memcmp(data, first.data(), first.size()) != 0) {
      fuzz::finding("an accepted packet does not serialise back to itself");
    }
  });

  // Editing a received packet: replace a field, drop one, add one.
  if (!codes.empty()) {
    tolerant([&] {
      KQSmartPacket copy(packet);
      copy.Set(codes.front(), 1);
      copy.deleteField(codes.back());
      copy.store(codes.back(), "x");
      char* text = copy.toString();
      kq_free(text);
    });
  }
}

void readField(KQSmartPacket& packet, short code, int type, int depth) {
  tolerant([&] { packet.GetInt(code); });
  tolerant([&] { packet.GetLong(code, 0); });
  tolerant([&] { packet.GetBool(code); });
  tolerant([&] { packet.GetBool(code, 0); });
  tolerant([&] {
    char text[kTextBufferSize];
    int size = sizeof(text);
    packet.GetString(code, text, &size);
  });
  tolerant([&] {
    wchar_t text[kTextBufferSize];
    int size = kTextBufferSize;
    packet.GetString(code, text, &size);
  });
  tolerant([&] { kq_free(packet.GetString(code, static_cast<unsigned char>(0))); });
  tolerant([&] { std::unique_ptr<KQStringBuffer> text(packet.GetString(code)); });
  if (type != KQSmartPacket::kTypeByteArray || depth >= kMaxDepth) {
    return;
  }
  tolerant([&] {
    KQSmartPacket nested;
    packet.GetSmartPacket(code, nested);
    exercise(nested, depth + 1);
  });
  tolerant([&] {
    int count = 0;
    delete[] packet.GetStrArray(code, count);
  });
  tolerant([&] {
    int count = 0;
    KQSmartPacket::deleteStrArrayTemplate(packet.GetStrArray(code, count, 0));
  });
  tolerant([&] {
    int count = 0;
    KQSmartPacket::deleteLongArray(packet.GetLongArray(code, count));
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) {
    return 0;
  }
  KQSmartPacket packet;
  try {
    packet.fromBytes(data, static_cast<int>(size));
  } catch (const KQException&) {
    return 0;
  }
  exercise(packet, 0);
  return 0;
}
