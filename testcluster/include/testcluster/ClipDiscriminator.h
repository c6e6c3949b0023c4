// The discriminator the cluster gives a clip exported in an XSet clip role
// (request field 218: "1" binding, "2" nonbinding, "3" mapping) without a
// discriminator of its own (no field 139). The clip's id is then its
// 27-character content address followed by these 37 characters, 64 in all,
// every one of the base-32 alphabet 0-9 A-V:
//   - character kRawWriteMarkerIndex of the id has bit kRawWriteMarkerBit
//     clear: the id reads as written by the cluster's raw-write naming, so
//     an XSet adopts it as the discriminator of its later clips;
//   - character kClipRoleDigitIndex of the id is the role digit.
// Each assignment differs from every other one of the process (a counter)
// and from those of any other process over the same store (a token drawn
// once per process), so equal bytes written twice make two clips.
// Thread-safety: thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testcluster {

constexpr size_t kAssignedDiscriminatorLength = 37;
// Positions within the whole id (content address and discriminator), from 0.
constexpr size_t kRawWriteMarkerIndex = 28;
constexpr char kRawWriteMarkerBit = 0x08;
constexpr size_t kClipRoleDigitIndex = 38;

// Whether the text of field 218 names a role the cluster names clips for.
bool isXSetClipRole(std::string_view role);

// A new discriminator for a clip of the role (isXSetClipRole(role) must
// hold; std::invalid_argument otherwise).
std::string assignDiscriminator(std::string_view role);

}  // namespace testcluster
