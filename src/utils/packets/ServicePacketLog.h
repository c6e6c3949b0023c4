// The debug line, under the component TRANSACTION, of the packet
// constructors that name themselves like a call. Internal to libKQUtils.
#ifndef SERVICEPACKETLOG_H
#define SERVICEPACKETLOG_H

class KQBasicStringBuffer;

namespace servicepacket {

// "<name>(<transaction id>)", or "<name>()" without transaction id.
void logCreatedCall(const char* name, const KQBasicStringBuffer* transactionId);

}  // namespace servicepacket

#endif
