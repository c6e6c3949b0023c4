// The unit that builds the test programs' shared precompiled header
// (kq_test_pch in tests/CMakeLists.txt); it holds no code of its own.
