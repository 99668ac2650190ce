// Handing a start over to the instance that already runs.
#pragma once

#include <cstdint>

// How long a starting instance waits for the running one to answer.
constexpr int kActivationTimeoutMs = 5000;

// If the single-instance mutex exists and the running instance's window
// answers the activation message with 2, returns true: that instance is in
// front now and this process must end. False in every other case.
bool HandOffToRunningInstance();
