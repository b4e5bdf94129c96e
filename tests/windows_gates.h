#pragma once

// Linked with -Wl,--wrap=__imp_ReadFile,--wrap=__imp_FindFirstFileExW: holds
// one of the program's reads of a file, or one listing of a folder, at a
// gate, so that a test can act while that work is surely under way.

namespace testing_support {

// The next ReadFile of the program after `passing` others, on any thread,
// waits at the gate until it is opened (at most `holdSeconds`, so that a
// test of a program that reads on its window's thread fails instead of
// hanging). Reads after it pass.
void ArmReadGate(unsigned passing = 0, unsigned holdSeconds = 10);
// Whether a read has come to the gate within `milliseconds`.
bool WaitForGatedRead(unsigned milliseconds);
void OpenReadGate();

// The same for the next FindFirstFileExW whose pattern holds `part`.
void ArmListingGate(const wchar_t* part);
bool WaitForGatedListing(unsigned milliseconds);
void OpenListingGate();

}  // namespace testing_support
