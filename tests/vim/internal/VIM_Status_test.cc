/*
 * Pins the VIM's status-to-token table against a local copy of every row. Each row is checked by
 * index through tokenRow and by status through getToken. The core's own error names are compared
 * with the negative rows, and statuses absent from the table must yield the unknown token. Any
 * change to the table's order, count, codes or texts therefore shows up here, while VIM_Status and
 * KQError supply the table and the core names.
 */
#include <gtest/gtest.h>

#include <string>

#include "KQError.h"
#include "VIM_Status.h"

namespace {

// One expected row: a numeric status and the full token text, prefix included, that getToken must
// write for it.
struct StatusTokenRow {
  int status;
  const char* token;
};

// Every token the VIM names, in search order.
const StatusTokenRow kStatusTokenRows[] = {
    {0, "kvlorvala/OK"},
    {1001, "kvlorvala/XAM_UNKNOWN_ERROR"},
    {1002, "kvlorvala/XAM_OUT_OF_MEMORY"},
    {1003, "kvlorvala/XAM_INVALID_PARAM"},
    {1004, "kvlorvala/XAM_PARAM_NOT_UTF8"},
    {1005, "kvlorvala/XAM_INVALID_HANDLE"},
    {1006, "kvlorvala/XAM_INVALID_MIME_TYPE"},
    {1007, "kvlorvala/XAM_INVALID_XSTREAM_MODE"},
    {1008, "kvlorvala/XAM_INVALID_XRI"},
    {1009, "kvlorvala/XAM_INVALID_XSET_MODE"},
    {1010, "kvlorvala/XAM_INVALID_FIELD_NAME"},
    {1011, "kvlorvala/XAM_VIM_NOT_FOUND"},
    {1012, "kvlorvala/XAM_VIM_SYMBOL_NOT_FOUND"},
    {1013, "kvlorvala/XAM_FIELD_NOT_FOUND"},
    {1014, "kvlorvala/XAM_FIELD_IS_READ_ONLY"},
    {1015, "kvlorvala/XAM_FIELD_EXISTS"},
    {1016, "kvlorvala/XAM_FIELD_IN_USE"},
    {1017, "kvlorvala/XAM_MAX_FIELDS_EXCEEDED"},
    {1018, "kvlorvala/XAM_FILESYSTEM_ERROR"},
    {1019, "kvlorvala/XAM_XSYSTEM_ABANDONED"},
    {1020, "kvlorvala/XAM_XSET_ABANDONED"},
    {1021, "kvlorvala/XAM_XSTREAM_ABANDONED"},
    {1022, "kvlorvala/XAM_XSYSTEM_CORRUPT"},
    {1023, "kvlorvala/XAM_XSET_CORRUPT"},
    {1024, "kvlorvala/XAM_XSTREAM_CORRUPT"},
    {1025, "kvlorvala/XAM_CONNECT_FAILED"},
    {1026, "kvlorvala/XAM_AUTH_REQUIRED"},
    {1027, "kvlorvala/XAM_AUTH_DATA_NEEDED"},
    {1028, "kvlorvala/XAM_AUTH_FAILED"},
    {1029, "kvlorvala/XAM_BAD_XUID_FORMAT"},
    {1030, "kvlorvala/XAM_XSET_INACCESSIBLE"},
    {1031, "kvlorvala/XAM_XASYNC_PENDING"},
    {1032, "kvlorvala/XAM_NOT_SUPPORTED"},
    {1033, "kvlorvala/XAM_OPERATION_NOT_ALLOWED"},
    {1034, "kvlorvala/XAM_OBJECT_IN_USE"},
    {1035, "kvlorvala/XAM_NOT_A_JOB"},
    {1036, "kvlorvala/XAM_JOB_INVALID_CMD"},
    {1037, "kvlorvala/XAM_JOB_INVALID_CMD_SYNTAX"},
    {1038, "kvlorvala/XAM_JOB_LEVEL_NOT_SUPPORTED"},
    {1039, "kvlorvala/XAM_JOB_INSUFFICIENT_PERMISSIONS"},
    {1040, "kvlorvala/XAM_JOB_INSUFFICIENT_RESOURCES"},
    {1041, "kvlorvala/XAM_JOB_RUNNING"},
    {1042, "kvlorvala/XAM_XSET_UNDER_RETENTION"},
    {1043, "kvlorvala/XAM_XSET_UNDER_HOLD"},
    {1044, "kvlorvala/XAM_XSET_INVALID_HOLD_ID"},
    {1045, "kvlorvala/XAM_XSET_INVALID_RETENTION_VALUE"},
    {1046, "kvlorvala/XAM_INVALID_POLICY_NAME"},
    {1048, "kvlorvala/XAM_INVALID_POLICY_VALUE"},
    {1047, "kvlorvala/XAM_XASYNC_HALTED"},
    {-10001, "kvlorvala/KQ_INVALID_NAME"},
    {-10002, "kvlorvala/KQ_UNKNOWN_OPTION"},
    {-10003, "kvlorvala/KQ_NOT_SEND_REQUEST_ERR"},
    {-10004, "kvlorvala/KQ_NOT_RECEIVE_REPLY_ERR"},
    {-10005, "kvlorvala/KQ_SERVER_ERR"},
    {-10006, "kvlorvala/KQ_PARAM_ERR"},
    {-10007, "kvlorvala/KQ_PATH_NOT_FOUND_ERR"},
    {-10008, "kvlorvala/KQ_CONTROLFIELD_ERR"},
    {-10009, "kvlorvala/KQ_SEGDATA_ERR"},
    {-10010, "kvlorvala/KQ_DUPLICATE_FILE_ERR"},
    {-10011, "kvlorvala/KQ_OFFSET_FIELD_ERR"},
    {-10012, "kvlorvala/KQ_OPERATION_NOT_SUPPORTED"},
    {-10013, "kvlorvala/KQ_ACK_NOT_RCV_ERR"},
    {-10014, "kvlorvala/KQ_FILE_NOT_STORED_ERR"},
    {-10015, "kvlorvala/KQ_NUMLOC_FIELD_ERR"},
    {-10016, "kvlorvala/KQ_SECTION_NOT_FOUND_ERR"},
    {-10017, "kvlorvala/KQ_TAG_NOT_FOUND_ERR"},
    {-10018, "kvlorvala/KQ_ATTR_NOT_FOUND_ERR"},
    {-10019, "kvlorvala/KQ_WRONG_REFERENCE_ERR"},
    {-10020, "kvlorvala/KQ_NO_POOL_ERR"},
    {-10021, "kvlorvala/KQ_CLIP_NOT_FOUND_ERR"},
    {-10022, "kvlorvala/KQ_TAGTREE_ERR"},
    {-10023, "kvlorvala/KQ_ISNOT_DIRECTORY_ERR"},
    {-10024, "kvlorvala/KQ_UNEXPECTEDTAG_ERR"},
    {-10025, "kvlorvala/KQ_TAG_READONLY_ERR"},
    {-10026, "kvlorvala/KQ_OUT_OF_BOUNDS_ERR"},
    {-10027, "kvlorvala/KQ_FILESYS_ERR"},
    {-10029, "kvlorvala/KQ_STACK_DEPTH_ERR"},
    {-10030, "kvlorvala/KQ_TAG_HAS_NO_DATA_ERR"},
    {-10031, "kvlorvala/KQ_VERSION_ERR"},
    {-10032, "kvlorvala/KQ_MULTI_BLOB_ERR"},
    {-10033, "kvlorvala/KQ_PROTOCOL_ERR"},
    {-10034, "kvlorvala/KQ_NO_SOCKET_AVAIL_ERR"},
    {-10035, "kvlorvala/KQ_BLOBIDFIELD_ERR"},
    {-10036, "kvlorvala/KQ_BLOBIDMISMATCH_ERR"},
    {-10037, "kvlorvala/KQ_PROBEPACKET_ERR"},
    {-10038, "kvlorvala/KQ_CLIPCLOSED_ERR"},
    {-10039, "kvlorvala/KQ_POOLCLOSED_ERR"},
    {-10040, "kvlorvala/KQ_BLOBBUSY_ERR"},
    {-10041, "kvlorvala/KQ_SERVER_NOTREADY_ERR"},
    {-10042, "kvlorvala/KQ_SERVER_NO_CAPACITY_ERR"},
    {-10043, "kvlorvala/KQ_DUPLICATE_ID_ERR"},
    {-10044, "kvlorvala/KQ_STREAM_VALIDATION_ERR"},
    {-10045, "kvlorvala/KQ_STREAM_BYTECOUNT_MISMATCH_ERR"},
    {-10101, "kvlorvala/KQ_SOCKET_ERR"},
    {-10102, "kvlorvala/KQ_PACKETDATA_ERR"},
    {-10103, "kvlorvala/KQ_ACCESSNODE_ERR"},
    {-10151, "kvlorvala/KQ_OPCODE_FIELD_ERR"},
    {-10152, "kvlorvala/KQ_PACKET_FIELD_MISSING_ERR"},
    {-10153, "kvlorvala/KQ_AUTHENTICATION_FAILED_ERR"},
    {-10154, "kvlorvala/KQ_UNKNOWN_AUTH_SCHEME_ERR"},
    {-10155, "kvlorvala/KQ_UNKNOWN_AUTH_PROTOCOL_ERR"},
    {-10156, "kvlorvala/KQ_TRANSACTION_FAILED_ERR"},
    {-10157, "kvlorvala/KQ_PROFILECLIPID_NOTFOUND_ERR"},
    {-10158, "kvlorvala/KQ_ADVANCED_RETENTION_DISABLED_ERR"},
    {-10159, "kvlorvala/KQ_NON_EBR_CLIP_ERR"},
    {-10160, "kvlorvala/KQ_EBR_OVERRIDE_ERR"},
    {-10161, "kvlorvala/KQ_NO_EBR_EVENT_ERR"},
    {-10162, "kvlorvala/KQ_RETENTION_OUT_OF_BOUNDS_ERR"},
    {-10163, "kvlorvala/KQ_RETENTION_HOLD_COUNT_ERR"},
    {-10164, "kvlorvala/KQ_METADATA_MISMATCH_ERR"},
    {-10166, "kvlorvala/KQ_METADATA_CONCURRENCY_ERR"},
    {-10201, "kvlorvala/KQ_OPERATION_REQUIRES_MARK"},
    {-10202, "kvlorvala/KQ_QUERYCLOSED_ERR"},
    {-10203, "kvlorvala/KQ_WRONG_STREAM_ERR"},
    {-10204, "kvlorvala/KQ_OPERATION_NOT_ALLOWED"},
    {-10205, "kvlorvala/KQ_SDK_INTERNAL_ERR"},
    {-10206, "kvlorvala/KQ_OUT_OF_MEMORY_ERR"},
    {-10207, "kvlorvala/KQ_OBJECTINUSE_ERR"},
    {-10208, "kvlorvala/KQ_NOTYET_OPEN_ERR"},
    {-10209, "kvlorvala/KQ_STREAM_ERR"},
    {-10210, "kvlorvala/KQ_TAGCLOSED_ERR"},
    {-10211, "kvlorvala/KQ_THREAD_ERR"},
    {-10212, "kvlorvala/KQ_PROBE_TIME_EXPIRED_ERR"},
    {-10213, "kvlorvala/KQ_PROFILECLIPID_WRITE_ERR"},
    {-10214, "kvlorvala/KQ_INVALID_XML_ERR"},
    {-10215, "kvlorvala/KQ_UNABLE_TO_GET_LAST_ERROR"},
    {-10216, "kvlorvala/KQ_LOGGING_CALLBACK_ERR"},
    {-10217, "kvlorvala/KQ_MIGRATION_ERR"},
    {-10218, "kvlorvala/KQ_COLLOCATION_ERR"},
    {-10219, "kvlorvala/KQ_REDIRECTED_ERR"},
    {-10220, "kvlorvala/KQ_INVALID_REDIRECT_ERR"},
    {-10221, "kvlorvala/KQ_FEDERATED_VER_ERR"},
    {-10222, "kvlorvala/KQ_INVALID_FEDERATION_ERR"},
};

TEST(VIMStatusTest, EveryStatusHasItsTokenInTableOrder) {
  // The counts must match before the loop, so its index can address both the local rows and
  // tokenRow without running past either.
  ASSERT_EQ(sizeof(kStatusTokenRows) / sizeof(kStatusTokenRows[0]), size_t(VIM_Status::kTokenRowCount));
  for (int i = 0; i < VIM_Status::kTokenRowCount; ++i) {
    const StatusTokenRow& expected = kStatusTokenRows[i];
    SCOPED_TRACE(expected.token);
    // Rows are compared by position, so two rows swapped in the table fail even when each code
    // keeps its own token.
    const VIM_Status::TokenRow* row = VIM_Status::tokenRow(i);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(expected.status, row->status);
    EXPECT_STREQ(expected.token, row->token);

    // getToken takes a pointer to a whole array of kXamTextSize chars, so the buffer's type fixes
    // its size at compile time.
    char token[VIM_Status::kXamTextSize];
    // Looking up by status as well as by index ties the two access paths to the same token for
    // every row.
    EXPECT_TRUE(VIM_Status::getToken(expected.status, &token));
    EXPECT_STREQ(expected.token, token);
  }
  // One below zero and exactly one past the last row both lie outside the table and give null
  // rather than a row.
  EXPECT_EQ(nullptr, VIM_Status::tokenRow(-1));
  EXPECT_EQ(nullptr, VIM_Status::tokenRow(VIM_Status::kTokenRowCount));
}

// The core names a code the same way where its tables name it at all.
TEST(VIMStatusTest, CoreTokensCarryTheCoresNames) {
  int named = 0;
  for (const StatusTokenRow& row : kStatusTokenRows) {
    // Non-negative statuses are OK and the XAM codes, which the core does not name, so only
    // negative core codes are compared.
    if (row.status >= 0) {
      continue;
    }
    // The core takes a short; the core statuses here run from -10001 to -10222, inside a short's
    // range of -32768 to 32767, so the cast keeps each value.
    const char* name = KQError::GetErrorString(static_cast<short>(row.status));
    // A null name means the core has no name for that code; such rows are skipped and left out of
    // the count.
    if (name != nullptr) {
      EXPECT_EQ(std::string("kvlorvala/") + name, row.token);
      ++named;
    }
  }
  // All 84 core rows but the six retired codes.
  EXPECT_EQ(78, named);
}

TEST(VIMStatusTest, StatusesWithoutATokenGetTheUnknownToken) {
  // Gaps between rows (-10028, -10165, -10167, -10168), the code just after the highest XAM row
  // (1049) and values outside both ranges (12, 42, 1000, -1) must all miss.
  const int unknown[] = {1049, -10028, -10165, -10167, -10168, 12, 42, 1000, -1};
  for (int status : unknown) {
    SCOPED_TRACE(status);
    // The buffer starts with other text, so the check below proves a miss overwrites it with the
    // unknown token rather than leaving it.
    char token[VIM_Status::kXamTextSize] = "left over";
    EXPECT_FALSE(VIM_Status::getToken(status, &token));
    EXPECT_STREQ("kvlorvala/unknown error", token);
  }
}

TEST(VIMStatusTest, NullBufferOnlyAnswersWhetherTheStatusIsKnown) {
  // With a null buffer getToken writes nothing and still answers true for 1047, a listed status,
  // and false for 1049, an unlisted one.
  EXPECT_TRUE(VIM_Status::getToken(1047, nullptr));
  EXPECT_FALSE(VIM_Status::getToken(1049, nullptr));
}

}  // namespace
