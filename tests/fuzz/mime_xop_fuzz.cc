// libFuzzer entry for the MIME part reader: after four bytes that seed the
// piece sizes, the input is a package. It is written to the reader's owner
// in pieces of drawn sizes, then the owner is closed, and the package is
// walked as the import stream walks it (MimePackageWalk.h). Refusals are
// VIM_Exceptions and are expected. Findings besides crashes, leaks and
// sanitizer reports: a refusal with a status the reader does not give,
// bodies that hold more bytes than the package, and a multipart said to end
// at its close delimiter in a package that holds none.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "FuzzInput.h"
#include "MimePackageWalk.h"
#include "VIM_Exception.h"

namespace {

// Pieces up to three times the owner's reserve, so that a walk both waits
// for more input and runs through several reserves in one write.
const uint32_t kMaxPieceSize = 3 * mimewalk::kReserve;

bool refusalStatusExpected(int status) {
  // Out of memory, a missing Content-Type or boundary, a header beyond its caps.
  return status == 1002 || status == 1003 || status == 1024;
}

// xorshift32: piece sizes that differ from write to write without taking
// more of the input than the seed.
uint32_t nextDraw(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::FuzzInput input(data, size);
  uint32_t state = input.takeUInt32() | 1;
  const std::string package = input.rest();
  mimewalk::PackageWalker walker;
  try {
    for (size_t at = 0; at < package.size();) {
      const size_t piece = 1 + nextDraw(state) % kMaxPieceSize;
      walker.write(package.substr(at, piece));
      at += piece;
    }
    walker.close();
  } catch (const VIM_Exception& e) {
    if (!refusalStatusExpected(e.getStatus())) {
      fuzz::finding("a refusal with a status the reader does not give");
    }
    return 0;
  }
  size_t bodyBytes = 0;
  const mimewalk::Walk& walk = walker.walk();
  for (const mimewalk::Part& part : walk.parts) bodyBytes += part.body.size();
  if (bodyBytes > package.size()) {
    fuzz::finding("the bodies hold more bytes than the package");
  }
  const std::string closeDelimiter = "--" + walk.boundary.substr(0, Mime_XOP::kMaxBoundaryLength) + "--";
  if (walk.finalDelimiter && package.find(closeDelimiter) == std::string::npos) {
    fuzz::finding("a multipart ended at a close delimiter the package does not hold");
  }
  return 0;
}
