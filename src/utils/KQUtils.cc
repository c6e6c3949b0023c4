// Process-wide utility settings.
#include "KQUtils.h"

#include <stdio.h>

#include "KQException.h"
#include "KQStringConversion.h"
#include "kqos.h"

namespace {

// These are the lowest values the buffer-size and segment-size setters accept; neither setter has
// an upper limit.
const int kMinBufferSize = 4096;
const int kMinMaxSegSize = 1024;
// TCP retransmission limit "forever"; 0 is the system default.
const int kMaxRTForever = -1;

// Refuses value for setter: the message tells the caller the rule.
[[noreturn]] void throwOutOfBounds(const char* message, const char* setter, int value) {
  // Thrown directly, without KQThrowLogged, so the refusal is not logged here.
  KQOutOfBoundsException failure(0);
  failure.SetMessage("%s", message);
  failure.addTrace("KQUtils.%s(%s)", setter, KQStringConversion::toString(value));
  throw failure;
}

// A 0-or-1 switch; negative values fail as well.
bool isSwitchValue(int value) { return static_cast<unsigned int>(value) <= 1; }

}  // namespace

// These are process-wide statics read and written without a lock. No-delay starts on, and the
// other socket options start at kDefaultSocketOption until a setter changes them.
unsigned char KQUtils::sAllowReadOfInvalidXML = 1;
int KQUtils::mSocketOptionNoDelay = 1;
int KQUtils::mSocketOptionDebugMode = KQUtils::kDefaultSocketOption;
int KQUtils::mSocketOptionReceiveBufferSize = KQUtils::kDefaultSocketOption;
int KQUtils::mSocketOptionSendBufferSize = KQUtils::kDefaultSocketOption;
int KQUtils::mSocketOptionTCPMaxRT = KQUtils::kDefaultSocketOption;
int KQUtils::mSocketOptionTCPMaxSegSize = KQUtils::kDefaultSocketOption;

int KQUtils::GetSocketOptionTCPNoDelay() { return mSocketOptionNoDelay; }

void KQUtils::SetSocketOptionTCPNoDelay(int value) {
  // The check is done as unsigned, so -1 becomes a huge value and is refused just like 2.
  if (!isSwitchValue(value)) {
    throwOutOfBounds("NoDelay mode must be true(1) or false(0).", "SetSocketOptionTCPNoDelay", value);
  }
  mSocketOptionNoDelay = value;
}

int KQUtils::GetSocketOptionDebugMode() { return mSocketOptionDebugMode; }

void KQUtils::SetSocketOptionDebugMode(int value) {
  if (!isSwitchValue(value)) {
    throwOutOfBounds("DebugMode must be set to true(1) or false(0).", "SetSocketOptionDebugMode", value);
  }
  // After the check value is 0 or 1, so this stores it unchanged.
  mSocketOptionDebugMode = value == 1 ? 1 : 0;
}

int KQUtils::GetSocketOptionReceiveBufferSize() { return mSocketOptionReceiveBufferSize; }

void KQUtils::SetSocketOptionReceiveBufferSize(int value) {
  // For example, 4095 is refused and 4096 is stored.
  if (value < kMinBufferSize) {
    throwOutOfBounds("Cannot set buffer to less than 4K.", "SetSocketOptionReceiveBufferSize", value);
  }
  mSocketOptionReceiveBufferSize = value;
}

int KQUtils::GetSocketOptionSendBufferSize() { return mSocketOptionSendBufferSize; }

void KQUtils::SetSocketOptionSendBufferSize(int value) {
  // The same 4096-byte floor applies as for the receive buffer.
  if (value < kMinBufferSize) {
    throwOutOfBounds("Cannot set buffer to less than 4K.", "SetSocketOptionSendBufferSize", value);
  }
  mSocketOptionSendBufferSize = value;
}

int KQUtils::GetSocketOptionTCPMaxRT() { return mSocketOptionTCPMaxRT; }

void KQUtils::SetSocketOptionTCPMaxRT(int value) {
  // This accepts -1, 0 and any positive count; -2 and below throw.
  if (value < kMaxRTForever) {
    throwOutOfBounds("MaxRT setting is -1 (forever), 0 (system default), or a positive integer.",
                     "SetSocketOptionTCPMaxRT", value);
  }
  mSocketOptionTCPMaxRT = value;
}

int KQUtils::GetSocketOptionTCPMaxSegSize() { return mSocketOptionTCPMaxSegSize; }

void KQUtils::SetSocketOptionTCPMaxSegSize(int value) {
  // For example, 1023 is refused and 1024 is stored.
  if (value < kMinMaxSegSize) {
    throwOutOfBounds("Cannot set max segment size to less than 1K.", "SetSocketOptionTCPMaxSegSize", value);
  }
  mSocketOptionTCPMaxSegSize = value;
}

// Any nonzero allow is stored as 1, so isReadOfInvalidXMLAllowed returns only 0 or 1.
void KQUtils::SetAllowReadOfInvalidXML(unsigned char allow) { sAllowReadOfInvalidXML = allow != 0 ? 1 : 0; }

unsigned char KQUtils::isReadOfInvalidXMLAllowed() { return sAllowReadOfInvalidXML; }

// Returns whatever kq_fputs returns for the line written to standard output.
int KQUtils_Test(void) { return static_cast<int>(kq_fputs("KQUtils_Test\n", stdout)); }
