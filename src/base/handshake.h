// The states of a handshake word, by which one thread keeps another out of
// shared data without a lock: the requester stores requested and waits for
// granted; the worker answers with granted at a point where it holds no
// references into the data, and does not touch it while the word is not
// free; the requester does its work and stores free. The display lock and
// the pauses of the timer and runtime main-loop threads work this way.
#pragma once

#include <cstdint>

namespace handshake {
constexpr int32_t free = 0;
constexpr int32_t requested = 1;
constexpr int32_t granted = 2;
} // namespace handshake
