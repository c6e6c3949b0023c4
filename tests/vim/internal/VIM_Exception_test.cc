#include <gtest/gtest.h>

#include <string>

#include "VIM_Exceptions.h"

namespace {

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
  const struct {
    int status;
    int thrown;
  } rows[] = {
      {1001, thrownStatus<VIMUnknownErrorException>()},
      {1002, thrownStatus<VIMOutOfMemoryException>()},
      {1004, thrownStatus<VIMParamNotUTF8Exception>()},
      {1005, thrownStatus<VIMInvalidHandleException>()},
      {1009, thrownStatus<VIMInvalidXSetModeException>()},
      {1013, thrownStatus<VIMFieldNotFoundException>()},
      {1028, thrownStatus<VIMAuthFailedException>()},
      {1034, thrownStatus<VIMObjectInUseException>()},
      {1041, thrownStatus<VIMJobIsRunningException>()},
      {1047, thrownStatus<VIMXAsyncHaltedException>()},
      {1048, thrownStatus<VIMInvalidPolicyValueException>()},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, row.thrown);
  }
}

TEST(VIMExceptionTest, SetMessageKeepsTheFirst511Characters) {
  VIMInvalidParamException e;
  const std::string long_text(600, 'x');
  e.setMessage("%s", long_text.c_str());
  EXPECT_EQ(std::string(511, 'x'), e.getMessage());
  e.setMessage("%s : %d", "name", 7);
  EXPECT_STREQ("name : 7", e.getMessage());
  EXPECT_EQ(1003, e.getStatus());
}

}  // namespace
