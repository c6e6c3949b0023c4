/*
 * What each core failure becomes when it crosses the VIM's call layer: one
 * row per core error code with the XAM status and the message the VIM
 * exception carries ("" for an empty one). Shared by every test that makes
 * the core fail, recorded as the thread's last error or thrown, and checks
 * what the VIM reports. A thrown failure of any code is a
 * KQGenericException(code), whose constructor is public.
 */
#ifndef VIM_TEST_COREFAILURES_H
#define VIM_TEST_COREFAILURES_H

struct CoreFailureRow {
  int coreCode;
  int status;
  const char* message;
};

inline constexpr CoreFailureRow kCoreFailureRows[] = {
    {-10207, 1034, ""},
    {-10206, 1002, ""},
    {-10204, 1033, ""},
    {-10168, 1043, ""},
    {-10167, 1042, ""},
    {-10166, -10166, "KQ_METADATA_CONCURRENCY_ERR : Server detected a concurrency error."},
    {-10153, 1028, ""},
    {-10021, 1030, ""},
    {-10020, 1025, ""},
    {-10018, 1013, ""},
    {-10012, 1032, ""},
    {-10006, 1003, ""},
    // Codes without a class of their own keep the core's code as status.
    {-10019, -10019, "KQ_WRONG_REFERENCE_ERR : We're Getting an invalid reference"},
    {-10026, -10026, "KQ_OUT_OF_BOUNDS_ERR : the options parameter is out of bounds"},
    // A code the core's tables neither name nor describe.
    {-10028, -10028, "(none) : (none)"},
    // Not a failure code: reported as unknown, never as success (status 0).
    {7, 1001, ""},
};

#endif
