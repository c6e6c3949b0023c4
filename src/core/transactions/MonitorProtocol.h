/*
 * What the monitoring transactions share: the size of a registration id,
 * the refusal text, and the hand-over of bytes to the caller's stream.
 * Internal to libKQCore.
 */
#ifndef MONITORPROTOCOL_H
#define MONITORPROTOCOL_H

#include "KQBasicGenericStream.h"
#include "KQException.h"
#include "KQStreamInfo.h"

// A registration id: a dummy content address of this buffer size.
constexpr int kMonitorRegistrationIdSize = 65;
// The cluster answered opcode 5 or -5.
constexpr const char* kMonitorNotAllowedMessage = "Monitor functionality not supported or allowed";

// The opcode that ends what the cluster sends (an event stream, an
// information answer).
constexpr int kMonitorEndOpcode = 20;

// The cluster refuses monitoring with this opcode or its negative.
constexpr int kMonitorRefusedOpcode = 5;

// Opcode 5 or -5: KQNotAllowedException with kMonitorNotAllowedMessage.
inline void throwIfRefused(int opcode) {
  if (opcode == kMonitorRefusedOpcode || opcode == -kMonitorRefusedOpcode) {
    KQNotAllowedException failure(0);
    failure.SetMessage("%s", kMonitorNotAllowedMessage);
    KQ_THROW_LOGGED(failure);
  }
}

// Completes the buffer cycle the stream has prepared with length bytes at
// data (the caller's) as its content.
inline void completeWith(KQBasicGenericStream& stream, const char* data, int length) {
  KQStreamInfo* info = stream.GetInfo();
  info->mBuffer = const_cast<char*>(data);
  info->mTransferLen = length;
  info->mEOF = 0;
  stream.complete();
}

// Hands length bytes at data to the stream as one buffer.
inline void handToStream(KQBasicGenericStream& stream, const char* data, int length) {
  stream.prepareBuffer();
  completeWith(stream, data, length);
}

#endif
