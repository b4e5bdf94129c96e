// Makes the program it is linked into see Japanese as the user's UI language.
#include <windows.h>

namespace {

LANGID WINAPI JapaneseUiLanguage() { return MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN); }

}  // namespace

extern "C" {
extern decltype(&::GetUserDefaultUILanguage) __real___imp_GetUserDefaultUILanguage;
decltype(&::GetUserDefaultUILanguage) __wrap___imp_GetUserDefaultUILanguage = &JapaneseUiLanguage;
}
