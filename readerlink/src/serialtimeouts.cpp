// The serial time-outs both platform layers apply: one setting for the process.
#include "serialport.h"

#include <atomic>

namespace {

// Constant-initialised from the defaults, so they hold even for a port opened by another load-time
// initialiser.
std::atomic<int> gReadInterval{kDefaultSerialTimeouts.readIntervalMs};
std::atomic<int> gReadMultiplier{kDefaultSerialTimeouts.readMultiplierMs};
std::atomic<int> gReadConstant{kDefaultSerialTimeouts.readConstantMs};
std::atomic<int> gWriteMultiplier{kDefaultSerialTimeouts.writeMultiplierMs};
std::atomic<int> gWriteConstant{kDefaultSerialTimeouts.writeConstantMs};

}  // namespace

void SetSerialTimeoutsForTesting(const SerialTimeouts &t)
{
    // Five separate atomic stores: a concurrent CurrentSerialTimeouts may return a mix of old and
    // new values, though no single value is torn.
    gReadInterval = t.readIntervalMs;
    gReadMultiplier = t.readMultiplierMs;
    gReadConstant = t.readConstantMs;
    gWriteMultiplier = t.writeMultiplierMs;
    gWriteConstant = t.writeConstantMs;
}

SerialTimeouts CurrentSerialTimeouts()
{
    // With the defaults, a 3-byte read gets 2000 + 2000 x 3 = 8000 ms in total.
    return {gReadInterval, gReadMultiplier, gReadConstant, gWriteMultiplier, gWriteConstant};
}
