// The tag operations of the call layer: the tag tree, tag attributes and the
// partial blob transfers.
#include "KQAPI_Access.h"
#include "KQAPI_AccessFrame.h"
#include "KQLogging.h"
#include "KQStreamInfo.h"
#include "KQStringBuffer.h"
#include "KQTag.h"
#include "VIM_Intercept_Router.h"

namespace {

using Frame = KQAPI_AccessFrame;
using Router = VIM_Intercept_Router;


// The partial transfers pass no options.
constexpr long kNoTransferOptions = 0;

// Where a stream stands, 0 without its information record.
long long streamPosition(const KQStreamInfo* info) { return info != nullptr ? info->mStreamPos : 0; }

}  // namespace

KQTag* KQAPI_Access::KQTag_Create(KQTag* parent, const char* name) {
  // Each method here writes its Start line before the call and its End line after it, each only
  // while Frame::apiLogOn() holds. The flag is asked again for the End line, so a switch between
  // the two can log one without the other.
  if (Frame::apiLogOn()) {
    // The Start line shows only the name, through Frame::nullText; the parent is written as "-".
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_Create(-, \"%s\")",
                   Frame::nullText(name));
  }
  // The router creates the tag under parent. Frame::checked returns what the lambda returns, and
  // the End line logs that pointer.
  KQTag* tag = Frame::checked([&] { return Router::KQTag_Create(parent, name); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_Create -> (%p)", static_cast<void*>(tag));
  }
  return tag;
}

// Close and Delete differ only in the router call they make. Neither has a result, so their End
// lines carry no value.
void KQAPI_Access::KQTag_Close(KQTag* tag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_Close(%p)", static_cast<void*>(tag));
  }
  Frame::checked([&] { Router::KQTag_Close(tag); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_Close");
  }
}

void KQAPI_Access::KQTag_Delete(KQTag* tag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_Delete(%p)", static_cast<void*>(tag));
  }
  Frame::checked([&] { Router::KQTag_Delete(tag); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_Delete");
  }
}

KQTag* KQAPI_Access::KQTag_Copy(KQTag* tag, KQTag* newParent, int options) {
  if (Frame::apiLogOn()) {
    // The line has no closing parenthesis, as readers of existing logs know it.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_Copy(%p, %p, %ld",
                   static_cast<void*>(tag), static_cast<void*>(newParent), static_cast<long>(options));
  }
  // The router receives options as the int it came in. The cast to long in the Start line serves
  // only to match %ld.
  KQTag* copy = Frame::checked([&] { return Router::KQTag_Copy(tag, newParent, options); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_Copy -> (%p)", static_cast<void*>(copy));
  }
  return copy;
}

// Sibling, previous sibling, parent and first child each pass one tag pointer on from the router
// unchanged and log it with %p.
KQTag* KQAPI_Access::KQTag_GetSibling(KQTag* tag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetSibling(%p)",
                   static_cast<void*>(tag));
  }
  KQTag* sibling = Frame::checked([&] { return Router::KQTag_GetSibling(tag); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetSibling -> (%p)",
                   static_cast<void*>(sibling));
  }
  return sibling;
}

KQTag* KQAPI_Access::KQTag_GetPrevSibling(KQTag* tag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetPrevSibling(%p)",
                   static_cast<void*>(tag));
  }
  KQTag* sibling = Frame::checked([&] { return Router::KQTag_GetPrevSibling(tag); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetPrevSibling -> (%p)",
                   static_cast<void*>(sibling));
  }
  return sibling;
}

KQTag* KQAPI_Access::KQTag_GetParent(KQTag* tag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetParent(%p)",
                   static_cast<void*>(tag));
  }
  KQTag* parent = Frame::checked([&] { return Router::KQTag_GetParent(tag); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetParent -> (%p)",
                   static_cast<void*>(parent));
  }
  return parent;
}

KQTag* KQAPI_Access::KQTag_GetFirstChild(KQTag* tag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetFirstChild(%p)",
                   static_cast<void*>(tag));
  }
  KQTag* child = Frame::checked([&] { return Router::KQTag_GetFirstChild(tag); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetFirstChild -> (%p)",
                   static_cast<void*>(child));
  }
  return child;
}

void KQAPI_Access::KQTag_GetTagName(KQTag* tag, int size, char* buffer, int* ioLength) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetTagName(%p)",
                   static_cast<void*>(tag));
  }
  // The name is requested as UTF-8 through KQ_RETURN_UTF8. size, buffer and ioLength go to the
  // router unchanged, so the router decides how a short buffer is handled.
  Frame::checked([&] { Router::KQTag_GetTagName(tag, size, buffer, ioLength, KQ_RETURN_UTF8); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetTagName");
  }
}

void KQAPI_Access::KQTag_GetStringAttribute(KQTag* tag, const char* name, int size, char* buffer, int* ioLength) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetStringAttribute(%p, \"%s\")",
                   static_cast<void*>(tag), Frame::nullText(name));
  }
  Frame::checked([&] { Router::KQTag_GetStringAttribute(tag, name, size, buffer, ioLength, KQ_RETURN_UTF8); });
  if (Frame::apiLogOn()) {
    // The End line prints buffer after the router has filled it, through Frame::logText.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetStringAttribute -> (%s)",
                   Frame::logText(buffer));
  }
}

long long KQAPI_Access::KQTag_GetLongAttribute(KQTag* tag, const char* name) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetLongAttribute(%p, \"%s\")",
                   static_cast<void*>(tag), Frame::logText(name));
  }
  const long long value = Frame::checked([&] { return Router::KQTag_GetLongAttribute(tag, name); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetLongAttribute -> (%lld)", value);
  }
  return value;
}

bool KQAPI_Access::KQTag_GetBoolAttribute(KQTag* tag, const char* name) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetBoolAttribute(%p, \"%s\")",
                   static_cast<void*>(tag), Frame::logText(name));
  }
  // Any nonzero result from the router becomes true, and the End line shows it through
  // Frame::flagText.
  const bool value = Frame::checked([&] { return Router::KQTag_GetBoolAttribute(tag, name); }) != 0;
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetBoolAttribute -> (%s)",
                   Frame::flagText(value));
  }
  return value;
}

double KQAPI_Access::KQTag_GetDoubleAttribute(KQTag* tag, const char* name) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetDoubleAttribute(%p, \"%s\")",
                   static_cast<void*>(tag), Frame::logText(name));
  }
  // Unlike the other getters, this goes through this class's _KQTag_GetDoubleAttribute rather than
  // the router. The End line prints the double with %lf.
  const double value = Frame::checked([&] { return _KQTag_GetDoubleAttribute(tag, name); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetDoubleAttribute -> (%lf)", value);
  }
  return value;
}

void KQAPI_Access::KQTag_SetStringAttribute(KQTag* tag, const char* name, const char* value) {
  if (Frame::apiLogOn()) {
    // Here, as in SetDoubleAttribute, the tag is written as "-"; only name and value appear in the
    // line.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_SetStringAttribute(-, \"%s\", \"%s\")",
                   Frame::logText(name), Frame::logText(value));
  }
  Frame::checked([&] { Router::KQTag_SetStringAttribute(tag, name, value); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_SetStringAttribute");
  }
}

void KQAPI_Access::KQTag_SetLongAttribute(KQTag* tag, const char* name, long long value) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_SetLongAttribute(%p, \"%s\", %lld)",
                   static_cast<void*>(tag), Frame::logText(name), value);
  }
  // The router takes the value as a long, so the long long is cast before the call, while the
  // Start line logs it uncast.
  Frame::checked([&] { Router::KQTag_SetLongAttribute(tag, name, static_cast<long>(value)); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_SetLongAttribute");
  }
}

void KQAPI_Access::KQTag_SetBoolAttribute(KQTag* tag, const char* name, unsigned char value) {
  if (Frame::apiLogOn()) {
    // The log shows value != 0 as a flag, but the router receives the unsigned char unchanged.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_SetBoolAttribute(%p, \"%s\", %s)",
                   static_cast<void*>(tag), Frame::logText(name), Frame::flagText(value != 0));
  }
  Frame::checked([&] { Router::KQTag_SetBoolAttribute(tag, name, value); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_SetBoolAttribute");
  }
}

void KQAPI_Access::KQTag_SetDoubleAttribute(KQTag* tag, const char* name, double value) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_SetDoubleAttribute(-, \"%s\", %lf)",
                   Frame::logText(name), value);
  }
  // Like its getter, this setter goes through _KQTag_SetDoubleAttribute rather than the router.
  Frame::checked([&] { _KQTag_SetDoubleAttribute(tag, name, value); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_SetDoubleAttribute");
  }
}

void KQAPI_Access::KQTag_RemoveAttribute(KQTag* tag, const char* name) {
  if (Frame::apiLogOn()) {
    // A null name is logged as the text <null>; any other name goes through Frame::logText.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_RemoveAttribute(%p, %s)",
                   static_cast<void*>(tag), name != nullptr ? Frame::logText(name) : "<null>");
  }
  Frame::checked([&] { Router::KQTag_RemoveAttribute(tag, name); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_RemoveAttribute");
  }
}

int KQAPI_Access::KQTag_GetNumAttributes(KQTag* tag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetNumAttributes(%p)",
                   static_cast<void*>(tag));
  }
  const int count = Frame::checked([&] { return Router::KQTag_GetNumAttributes(tag); });
  if (Frame::apiLogOn()) {
    // count is widened to long so that it matches %ld.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetNumAttributes -> (%ld)",
                   static_cast<long>(count));
  }
  return count;
}

void KQAPI_Access::KQTag_GetIndexAttribute(KQTag* tag, int index, KQStringBuffer& name, KQStringBuffer& value) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetIndexAttribute(%p, %ld, -, -)",
                   static_cast<void*>(tag), static_cast<long>(index));
  }
  // This reads the attribute at index from the tag object itself, through Frame::converted rather
  // than the router and Frame::checked. name and value are filled in place, and tag is
  // dereferenced inside the lambda.
  Frame::converted([&] { tag->GetIndexAttribute(index, name, value); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetIndexAttribute");
  }
}

long long KQAPI_Access::KQTag_GetBlobSize(KQTag* tag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetBlobSize(%p)",
                   static_cast<void*>(tag));
  }
  // The blob size comes from the router as a long long and is logged with %lld.
  const long long size = Frame::checked([&] { return Router::KQTag_GetBlobSize(tag); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetBlobSize -> (%lld)", size);
  }
  return size;
}

// The count is what the stream's position moved; the information record is
// the stream's own, so it shows the position after the transfer. A null
// stream has none: the core refuses the transfer, and that is converted.
long long KQAPI_Access::KQTag_BlobReadPartial(KQTag* tag, KQBasicGenericStream* stream, long long offset,
                                              long long length) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_BlobReadPartial(%p, %p, %lld, %lld)",
                   static_cast<void*>(tag), static_cast<void*>(stream), offset, length);
  }
  // The stream's information record is fetched once, before the transfer, and read again
  // afterwards through the same pointer. A stream at 4096 that ends at 4608 gives 512. Without a
  // record, both readings are 0 and so is the result.
  const KQStreamInfo* info = KQStream_GetInfo(stream);
  const long long before = streamPosition(info);
  Frame::checked([&] {
    // offset and length are cast to long for the router, and kNoTransferOptions goes last.
    Router::KQTag_BlobReadPartial(tag, stream, static_cast<long>(offset), static_cast<long>(length),
                                  kNoTransferOptions);
  });
  const long long moved = streamPosition(info) - before;
  if (Frame::apiLogOn()) {
    // The End line does not log the count that is returned.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_BlobReadPartial");
  }
  return moved;
}

long long KQAPI_Access::KQTag_BlobWritePartial(KQTag* tag, KQBasicGenericStream* stream, long long sequenceID) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_BlobWritePartial(%p, %p, %lld)",
                   static_cast<void*>(tag), static_cast<void*>(stream), sequenceID);
  }
  // The count works as in BlobReadPartial: the position after the write minus the position before
  // it, or 0 when the stream has no record.
  const KQStreamInfo* info = KQStream_GetInfo(stream);
  const long long before = streamPosition(info);
  Frame::checked([&] {
    // Here the options come before the sequence id, while the read passes them last.
    Router::KQTag_BlobWritePartial(tag, stream, kNoTransferOptions, static_cast<long>(sequenceID));
  });
  const long long moved = streamPosition(info) - before;
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_BlobWritePartial");
  }
  return moved;
}
