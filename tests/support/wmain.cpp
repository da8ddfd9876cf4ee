// The main of the test programs in the Windows build, where every program
// of ours is linked to start at wmain (-municode, see CMakeLists.txt) and so
// gets its arguments in UTF-16, as GoogleTest's own main does not.
#include <gtest/gtest.h>

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
