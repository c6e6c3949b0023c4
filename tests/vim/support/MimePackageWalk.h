// The import stream's use of the MIME part reader, played by the reader's
// tests and its fuzz harness: an owner that holds back kReserve bytes of its
// input until it is closed, as the import stream does, and the walk the
// import makes over a package (the package's headers and multipart, then per
// part its headers, its body, paused whenever the owner needs more input,
// and the delimiter behind it). Unlike the import, a part without a
// Content-Type is recorded (headerStatus 1003) and its body read, so that
// samples with such parts can be walked to their end.
#ifndef MIMEPACKAGEWALK_H
#define MIMEPACKAGEWALK_H

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "KQBasicGenericStream.h"
#include "Mime_XOP.h"
#include "VIM_Exceptions.h"

namespace mimewalk {

// Unconsumed bytes the owner keeps back while writes may still come.
const size_t kReserve = 2048;

// A body's target: keeps what it is given.
class BodySink : public KQBasicGenericStream {
public:
  BodySink() { mAutoMarker = 1; }
  void setTarget(std::string* out) { mOut = out; }

protected:
  int _complete() override {
    if (!mStreamInfo.mReadFlag && mOut != nullptr && mStreamInfo.mTransferLen > 0) {
      mOut->append(mStreamInfo.mBuffer, static_cast<size_t>(mStreamInfo.mTransferLen));
    }
    mStreamInfo.mStreamPos += mStreamInfo.mTransferLen;
    return 0;
  }
  int _setMarker() override { return 0; }
  int _resetMarker() override { return 0; }

private:
  std::string* mOut = nullptr;
};

class PackageOwner : public Mime_XOP::Owner {
public:
  void append(const std::string& bytes) { mInput += bytes; }
  void close() { mClosing = true; }
  bool closing() const { return mClosing; }
  size_t unconsumed() const { return mInput.size() - mOffset; }

  int64_t streamRead(void* into, int64_t n) override {
    size_t count = unconsumed();
    if (n < static_cast<int64_t>(count)) count = static_cast<size_t>(n);
    std::memcpy(into, mInput.data() + mOffset, count);
    mOffset += count;
    return static_cast<int64_t>(count);
  }
  bool needToRefill() override { return unconsumed() < kReserve && !mClosing; }

private:
  std::string mInput;
  size_t mOffset = 0;
  bool mClosing = false;
};

struct Part {
  // 1003 when the headers held no Content-Type.
  int headerStatus = 0;
  std::string type;
  // The parameter entries as the reader lists them.
  std::vector<std::string> parameters;
  Mime_XOP::encoding encoding = Mime_XOP::encodingNone;
  bool hasContentId = false;
  std::string contentId;
  std::string body;
};

struct Walk {
  Part package;
  std::vector<Part> parts;
  // partReadBoundary said the multipart has ended.
  bool ended = false;
  // It ended at its close delimiter (finalDelimiterRead), not at the end of
  // the input.
  bool finalDelimiter = false;
  // The package's boundary as the reader took it from its parameters.
  std::string boundary;
  // Times a body copy paused for more input.
  int pauses = 0;
};

// Every field but the pauses, one line each, for comparisons that show
// where two walks differ.
inline std::string describe(const Part& part) {
  std::string text = "status " + std::to_string(part.headerStatus) + " type [" + part.type + "] encoding " +
                     std::to_string(part.encoding);
  for (const std::string& parameter : part.parameters) text += " param [" + parameter + "]";
  text += part.hasContentId ? " id [" + part.contentId + "]" : " no id";
  return text + " body [" + part.body + "]\n";
}

inline std::string describe(const Walk& walk) {
  std::string text = "package " + describe(walk.package);
  for (const Part& part : walk.parts) text += "part " + describe(part);
  return text + (walk.finalDelimiter ? "closed\n" : walk.ended ? "ended\n" : "open\n");
}

class PackageWalker {
public:
  PackageWalker() : mReader(&mOwner), mSink(new BodySink) { mSink->init(); }
  ~PackageWalker() { mSink->close(); }

  // As the import stream's write and close: the bytes are added, then the
  // walk goes as far as the owner lets it.
  void write(const std::string& bytes) {
    mOwner.append(bytes);
    advance();
  }
  void close() {
    mOwner.close();
    advance();
  }
  const Walk& walk() const { return mWalk; }

  PackageWalker(const PackageWalker&) = delete;
  PackageWalker& operator=(const PackageWalker&) = delete;

private:
  enum class State { kPackage, kPartHeaders, kBody, kNextPart, kDone };

  void advance() {
    while (mState != State::kDone && (mOwner.unconsumed() >= kReserve || mOwner.closing())) {
      step();
    }
  }

  char** readHeaders(Part& part) {
    char* type = nullptr;
    char* contentId = nullptr;
    char** parameters = mReader.mimeParserStart(&type, &part.encoding, &contentId);
    part.type = type;
    part.hasContentId = contentId != nullptr;
    if (contentId != nullptr) part.contentId = contentId;
    for (char** entry = parameters; entry != nullptr && *entry != nullptr; ++entry) {
      part.parameters.push_back(*entry);
    }
    return parameters;
  }

  void afterDelimiter(int result) {
    if (result == Mime_XOP::kMultipartEnded) {
      mWalk.ended = true;
      mWalk.finalDelimiter = mReader.finalDelimiterRead();
      mState = State::kDone;
    } else {
      mState = State::kPartHeaders;
    }
  }

  void step() {
    switch (mState) {
      case State::kPackage: {
        char** parameters = readHeaders(mWalk.package);
        if (const char* boundary = mReader.getParam(parameters, "boundary")) {
          mWalk.boundary = boundary;
        }
        mReader.mimeParseMultipart(parameters);
        afterDelimiter(mReader.partReadBoundary());
        break;
      }
      case State::kPartHeaders:
        mWalk.parts.emplace_back();
        try {
          readHeaders(mWalk.parts.back());
        } catch (const VIMInvalidParamException& e) {
          mWalk.parts.back().headerStatus = e.getStatus();
        }
        mState = State::kBody;
        break;
      case State::kBody:
        mSink->setTarget(&mWalk.parts.back().body);
        if (mReader.fromEncodingNone(mSink) == Mime_XOP::kNeedMoreInput) {
          ++mWalk.pauses;
          return;
        }
        mState = State::kNextPart;
        break;
      case State::kNextPart:
        afterDelimiter(mReader.partReadBoundary());
        break;
      case State::kDone:
        break;
    }
  }

  PackageOwner mOwner;
  Mime_XOP mReader;
  BodySink* mSink;
  State mState = State::kPackage;
  Walk mWalk;
};

// The package written in pieces of pieceSize bytes (0: in one write), then
// closed. The reader's refusals leave as VIM exceptions.
inline Walk walkPackage(const std::string& package, size_t pieceSize) {
  PackageWalker walker;
  const size_t step = pieceSize == 0 ? package.size() + 1 : pieceSize;
  for (size_t at = 0; at < package.size(); at += step) {
    walker.write(package.substr(at, step));
  }
  walker.close();
  return walker.walk();
}

}  // namespace mimewalk

#endif
