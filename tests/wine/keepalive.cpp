// Keeps one Windows program running under Wine for a whole test run. While
// it runs, wineserver and Wine's own services stay up, started once by it
// with their output going nowhere; each test program then starts in a
// moment, and no helper of Wine's holds a test's output open after the test
// has ended, which would keep CTest waiting. Started and ended by
// session.sh.
#include <windows.h>

namespace {

// A run that was killed before it could end this program leaves it behind
// no longer than a whole test run may take.
constexpr DWORD kLongestRunMs = 3 * 60 * 60 * 1000;

}  // namespace

// keepalive.exe <file>: creates <file> once Wine has started, then waits.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  Sleep(kLongestRunMs);
  return 0;
}
