// The cluster's own answers, one install function per message family, so
// that TestCluster, kq_testcluster and an in-process cluster answer alike.
// Each registers its handlers with ClusterEngine::handle; tests still
// override them with rules and scripts. What they report comes from the
// engine: identity, profiles, capabilities, replicas, federation and the
// ClusterReport.
//
// Probe (family 36, over UDP): 334 = 1, the request's transaction id echoed
// in 5, 336 the cluster id, 339 the cluster time (ms since 1970), 359 the
// node list (string array of "host:port; load =n", the listed nodes then
// the extra entries), 374 the replicas (string array), and when reported
// 343 segment size, 344 idle time-out (ms), 104 affinity level, 145 clip
// create, 375 metadata version, 140 pool id, 160 federation version and 159
// the members' addresses.
//
// Pool information (family 31, op code 5, over TCP): 113 = 0, 125 capacity,
// 130 free bytes, 126 cluster id, 134 cluster name, 127 pool version, 135
// the capability document, 161 the replicas, and when reported 190 block
// size, 140 pool id, 375 metadata version, 160 and 159 the federation. The
// registration fields 181 to 185 of a request that carries any of them are
// kept (ClusterEngine::registrations).
//
// Authentication (families 52 and 53, over TCP): the negotiation picks the
// first of ClusterReport::acceptedProtocols the client offers, the
// challenge-response checks the client's HMAC against the secret of the
// engine's profile of that name (AuthenticationAnswers.cc says which field
// carries what). With ClusterReport::requireAuthentication, every other
// request on a connection without an authenticated user is refused with
// status kNotAuthenticatedStatus.
//
// Retention classes (family 58, op code 10, over TCP): the engine's classes
// in order, kRetentionClassesPerReply to a reply: 132 the names (string
// array) and 133 the periods in seconds (integer array); every reply but the
// last has 113 = 0 ("more follows"), the last 113 = kRetentionClassesEnd. A
// cluster without classes answers with one such last reply with empty
// arrays.
//
// Export (family 42, op code 1, then the connection's data packets): the
// reply to the request (113 = 0 and the shared fields of the pool
// information) opens the export on the connection; the data packets (114
// offset, 118 bytes) must follow one another without gap or overlap; the
// closing packet (113 = 1, 102 the address the client computed, if any)
// is answered with the acknowledgement: 113 = 5 and 102 the address the
// cluster computed (MD5 of the bytes, with the request's discriminator 139;
// a clip without one in an XSet clip role, 218 "1" to "3", with the one the
// cluster assigns, ClipDiscriminator.h), under which the object is
// committed. Refused with 113 = 2 and the reason in 131: data out of place,
// a store that could not keep the object, a descriptor marked
// unchanged (191 = 1, answered with reply and acknowledgement at once) that
// the store lacks under the named id (with the request's discriminator when
// 102 is an address alone), and a clip whose pre-associated blobs (175) the
// store lacks, neither as blobs nor as data embedded in a stored descriptor
// (listed again in 175 of the reply). Refused as a bad request
// (kBadRequestStatus) with the reason in 131: an id the object would be
// stored under that is no plain address (Store.h), a descriptor over
// kMaxReadLength bytes.
// A named id whose content address (its first kContentAddressLength
// characters) is not the computed one is refused with 113 = 21, a raw write
// (117 = "rawwrite") too; a raw write that passes keeps the named id with
// its discriminator (one naming its address alone, the request's 139); with
// duplicate detection asked (133 = 1) an object already stored is answered
// with 113 = 4 and not stored again. 113 = 23 abandons the export.
// A stored descriptor enters the clip index (ClipRetention.h); exported
// again, it keeps the record it has there.
//
// Thread-safety: the handlers are thread-safe (they read the engine's data
// under its lock and touch only their own connection's session).
#pragma once

#include <cstddef>
#include <cstdint>

namespace testcluster {

class ClusterEngine;
class StoreError;
struct Session;

// The status of a request the cluster can never take, whatever the state of
// its store: an id it would store an object under that is no plain address,
// a descriptor larger than it indexes, a read from a negative offset. A
// client takes it as its own error (out of bounds) and does not try again,
// where a refusal that may pass later keeps its answer's own status.
constexpr int32_t kBadRequestStatus = 26;
// The status of an answer the store refused with `error`: kBadRequestStatus
// for a StoreRequestError, `mayPass` for any other.
int32_t refusalStatus(const StoreError& error, int32_t mayPass);

// Authentication: the scheme and protocols, the statuses of a refused
// negotiation (125) and the error codes of a refused challenge init (123),
// and the status of a request refused for want of authentication.
constexpr char kAuthScheme[] = "BasicScheme";
constexpr char kSha256Protocol[] = "ChallengeResponseSHA256";
constexpr char kMd5Protocol[] = "ChallengeResponse";
constexpr int32_t kUnknownScheme = 2;
constexpr int32_t kUnknownProtocol = 3;
constexpr int32_t kUnknownPrincipal = 5;
constexpr int32_t kNoNegotiation = 6;
constexpr int32_t kNotAuthenticatedStatus = 18;

// Fields of the answers, by family.
constexpr int16_t kFieldAffinityLevel = 104;
constexpr int16_t kFieldProbeClusterId = 336;
constexpr int16_t kFieldClusterTime = 339;
constexpr int16_t kFieldSegmentSize = 343;
constexpr int16_t kFieldIdleTimeout = 344;
constexpr int16_t kFieldNodeList = 359;
constexpr int16_t kFieldProbeReplicas = 374;
constexpr int16_t kFieldMetadataVersion = 375;
constexpr int16_t kFieldClipCreate = 145;
constexpr int16_t kFieldPoolId = 140;
constexpr int16_t kFieldFederationMembers = 159;
constexpr int16_t kFieldFederationVersion = 160;
constexpr int16_t kFieldCapacity = 125;
constexpr int16_t kFieldPoolClusterId = 126;
constexpr int16_t kFieldPoolVersion = 127;
constexpr int16_t kFieldFreeBytes = 130;
constexpr int16_t kFieldClusterName = 134;
constexpr int16_t kFieldCapabilities = 135;
constexpr int16_t kFieldPoolReplicas = 161;
constexpr int16_t kFieldBlockSize = 190;
constexpr int16_t kFieldRegistrationHost = 181;
constexpr int16_t kFieldRegistrationOs = 182;
constexpr int16_t kFieldRegistrationSdk = 183;
constexpr int16_t kFieldRegistrationAppName = 184;
constexpr int16_t kFieldRegistrationAppVersion = 185;

// Retention-class fields, the classes one reply carries and the status of the
// last reply.
constexpr int16_t kFieldRetentionClassNames = 132;
constexpr int16_t kFieldRetentionClassPeriods = 133;
constexpr size_t kRetentionClassesPerReply = 2;
constexpr int32_t kRetentionClassesEnd = 7;

// Export fields, statuses and data-packet controls.
constexpr int16_t kFieldExportIsClip = 124;
constexpr int16_t kFieldExportOffset = 114;
constexpr int16_t kFieldExportData = 118;
constexpr int16_t kFieldExportWriteKind = 117;
constexpr int16_t kFieldExportDuplicateDetection = 133;
constexpr int16_t kFieldExportDiscriminator = 139;
constexpr int16_t kFieldExportPreAssociated = 175;
constexpr int16_t kFieldExportUnchanged = 191;
constexpr int16_t kFieldExportClipRole = 218;
constexpr char kRawWriteKind[] = "rawwrite";
constexpr int32_t kExportNotStoredStatus = 2;
constexpr int32_t kExportDuplicateStatus = 4;
constexpr int32_t kExportStoredStatus = 5;
constexpr int32_t kExportMismatchStatus = 21;
constexpr int32_t kExportDataControl = 0;
constexpr int32_t kExportLastControl = 1;
constexpr int32_t kExportAbortControl = 23;

void installProbeAnswers(ClusterEngine& engine);
void installPoolInfoAnswers(ClusterEngine& engine);
void installAuthenticationAnswers(ClusterEngine& engine);
void installExportAnswers(ClusterEngine& engine);
// Imports (ImportAnswers.h).
void installImportAnswers(ClusterEngine& engine);
// Exists, purge, clip create, federation discovery, profile clips: BlobAnswers.h.
void installBlobAnswers(ClusterEngine& engine);
void installRetentionClassAnswers(ClusterEngine& engine);
// Whether a request of the family on this connection is to be refused
// because the cluster requires authentication and there is none yet.
bool needsAuthentication(const ClusterEngine& engine, const Session& session, int32_t family);
// Every family above.
void installAnswers(ClusterEngine& engine);
// For a cluster run by hand or embedded, which has no test to script it: a
// request no answer covers gets status 0 in its own family, its transaction
// id echoed (probes also their op code and the cluster id). TestCluster
// leaves it out, so that tests script what they need.
void installFallbackAnswer(ClusterEngine& engine);

}  // namespace testcluster
