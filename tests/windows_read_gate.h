#pragma once

// Linked with -Wl,--wrap=__imp_ReadFile: holds one of the program's reads of
// a file at a gate, so that a test can act while a scan is surely under way.

namespace testing_support {

// The next ReadFile of the program, on any thread, waits at the gate until
// it is opened (at most 10 s, so that a test of a program that reads on
// its window's thread fails instead of hanging). Reads after it pass.
void ArmReadGate();
// Whether a read has come to the gate within `milliseconds`.
bool WaitForGatedRead(unsigned milliseconds);
void OpenReadGate();

}  // namespace testing_support
