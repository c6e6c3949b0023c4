/*
 * The interface of the local-cluster emulation library, QDN_Cluster, that
 * QdnRouter loads by file name at run time ("libQDN_Cluster64.so" in 64-bit
 * builds). A library exports these three C functions under exactly these
 * names, all required, and may export a fourth, QDNLib_Qdn_LastErrorText.
 *
 * QDNLib_Qdn_Init(address, outAddress, profileRef): called once for every
 * emulated cluster a pool adds, with the address text that names the
 * emulation ("qdn", or in its place the value of QDN_CLUSTER_NAME when that
 * is set), a buffer of the
 * caller's of kQdnAddressBufferSize bytes, and the profile reference the
 * credential module gave for the cluster. Returns 0 on success, having
 * written into outAddress an address text that begins with kQdnAddressPrefix,
 * at most kQdnAddressBufferSize - 1 characters and a NUL, through which the
 * emulated cluster is then reached. Any other value is failure; 95, 96 and
 * 97 are the router's own results and are better not used.
 *
 * QDNLib_Qdn_LastErrorText(buffer, size), optional: the reason of the
 * calling thread's last failed QDNLib_Qdn_Init as text (a path it names and
 * the system's reason, say), written into buffer of size bytes, cut to
 * size - 1 characters and a NUL; returns the characters written, 0 when it
 * knows none. The reason may name paths, never secrets.
 *
 * QDNLib_Qdn_CreateStreamSocket() and QDNLib_Qdn_CreateDatagramSocket(): a
 * new, closed connection (KQConnection) that opens to such an address; the
 * caller owns it and deletes it through its virtual destructor. Null when
 * none can be made.
 *
 * Thread-safety required of a library: every function may be called from
 * any thread; a connection is used by one thread at a time.
 */
#ifndef QDNLIBINTERFACE_H
#define QDNLIBINTERFACE_H

class KQConnection;

// A library built with hidden symbols still exports these.
#define KQ_QDN_LIB_API __attribute__((visibility("default")))

// Bytes of the address buffer handed to QDNLib_Qdn_Init.
constexpr int kQdnAddressBufferSize = 128;
// How every address of an emulated cluster begins (upper case).
constexpr char kQdnAddressPrefix[] = "QDNC";

extern "C" {
KQ_QDN_LIB_API int QDNLib_Qdn_Init(const char* address, char* outAddress, long profileRef);
KQ_QDN_LIB_API int QDNLib_Qdn_LastErrorText(char* buffer, int size);
KQ_QDN_LIB_API KQConnection* QDNLib_Qdn_CreateStreamSocket();
KQ_QDN_LIB_API KQConnection* QDNLib_Qdn_CreateDatagramSocket();
}

#endif
