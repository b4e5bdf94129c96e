// Makes the program it is linked into wait 100 ms before each read of a
// status word, so that a scan is slow enough to be watched.
#include <windows.h>

extern "C" {
extern decltype(&::ReadFile) __real___imp_ReadFile;
}

namespace {

BOOL WINAPI SlowReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD got,
                         LPOVERLAPPED overlapped) {
    if (size == 2 && overlapped != nullptr && overlapped->Offset == 108) ::Sleep(100);
    return __real___imp_ReadFile(file, data, size, got, overlapped);
}

}  // namespace

extern "C" {
decltype(&::ReadFile) __wrap___imp_ReadFile = &SlowReadFile;
}
