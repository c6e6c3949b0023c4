/*
 * Checks that each VIM exception class carries its own fixed status, is caught through
 * VIM_Exception with an empty message, and has a status that VIM_Status::getToken can name. A
 * second test checks that setMessage formats printf-style, keeps only the first 511 characters,
 * and leaves the status alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "VIM_Exceptions.h"
#include "VIM_Status.h"

namespace {

// Throws a default-built E, catches it as VIM_Exception, checks the message is empty and returns
// the status. The final -1 only satisfies the compiler, since an E not derived from VIM_Exception
// would escape instead.
template <class E>
int thrownStatus() {
  try {
    throw E();
  } catch (const VIM_Exception& e) {
    EXPECT_STREQ("", e.getMessage());
    return e.getStatus();
  }
  return -1;
}

TEST(VIMExceptionTest, EachClassCarriesItsStatusAndAnEmptyMessage) {
  // thrown is filled while the array is built, so every class has been thrown once before the loop
  // compares.
  const struct {
    int status;
    int thrown;
  } rows[] = {
      {1001, thrownStatus<VIMUnknownErrorException>()},
      {1002, thrownStatus<VIMOutOfMemoryException>()},
      {1003, thrownStatus<VIMInvalidParamException>()},
      {1004, thrownStatus<VIMParamNotUTF8Exception>()},
      {1005, thrownStatus<VIMInvalidHandleException>()},
      {1006, thrownStatus<VIMInvalidMimeTypeException>()},
      {1007, thrownStatus<VIMInvalidStreamModeException>()},
      {1009, thrownStatus<VIMInvalidXSetModeException>()},
      {1013, thrownStatus<VIMFieldNotFoundException>()},
      {1014, thrownStatus<VIMReadOnlyFieldException>()},
      {1015, thrownStatus<VIMFieldExistsException>()},
      {1016, thrownStatus<VIMFieldInUseException>()},
      {1018, thrownStatus<VIMFileSystemException>()},
      {1019, thrownStatus<VIMXSystemAbandonedException>()},
      {1020, thrownStatus<VIMXSetAbandonedException>()},
      {1021, thrownStatus<VIMXStreamAbandonedException>()},
      {1022, thrownStatus<VIMXSystemCorruptException>()},
      {1023, thrownStatus<VIMXSetCorruptException>()},
      {1024, thrownStatus<VIMXStreamCorruptException>()},
      {1025, thrownStatus<VIMXSystemConnectFailedException>()},
      {1026, thrownStatus<VIMAuthRequiredException>()},
      {1028, thrownStatus<VIMAuthFailedException>()},
      {1029, thrownStatus<VIMBadXUIDFormatException>()},
      {1030, thrownStatus<VIMXSetInaccessibleException>()},
      {1031, thrownStatus<VIMAsyncOpPendingException>()},
      {1032, thrownStatus<VIMNotSupportedException>()},
      {1033, thrownStatus<VIMOperationNotAllowedException>()},
      {1034, thrownStatus<VIMObjectInUseException>()},
      {1035, thrownStatus<VIMNotAJobException>()},
      {1036, thrownStatus<VIMInvalidJobCmdException>()},
      {1037, thrownStatus<VIMInvalidJobCmdSyntaxException>()},
      {1038, thrownStatus<VIMJobLevelNotSupportedException>()},
      {1039, thrownStatus<VIMJobInsufficientPermissionsException>()},
      {1041, thrownStatus<VIMJobIsRunningException>()},
      {1042, thrownStatus<VIMXSetUnderRetentionException>()},
      {1043, thrownStatus<VIMXSetUnderHoldException>()},
      {1044, thrownStatus<VIMInvalidHoldIDException>()},
      {1045, thrownStatus<VIMXSetInvalidRetentionValueException>()},
      {1046, thrownStatus<VIMInvalidPolicyNameException>()},
      {1047, thrownStatus<VIMXAsyncHaltedException>()},
      {1048, thrownStatus<VIMInvalidPolicyValueException>()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(row.status, row.thrown);
    // An application can name every status the VIM raises.
    char token[VIM_Status::kXamTextSize];
    EXPECT_TRUE(VIM_Status::getToken(row.thrown, &token));
  }
}

TEST(VIMExceptionTest, SetMessageKeepsTheFirst511Characters) {
  VIMInvalidParamException e;
  const std::string long_text(600, 'x');
  // 600 characters in, 511 kept. The rest is dropped without any error.
  e.setMessage("%s", long_text.c_str());
  EXPECT_EQ(std::string(511, 'x'), e.getMessage());
  // A later call replaces the whole message rather than appending to it.
  e.setMessage("%s : %d", "name", 7);
  EXPECT_STREQ("name : 7", e.getMessage());
  // Setting a message leaves the class's status unchanged.
  EXPECT_EQ(1003, e.getStatus());
}

}  // namespace
