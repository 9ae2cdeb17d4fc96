// The verifier's machine: four banks of six drives, one bank per path
// channel, each bank with four overlapping axes groups (2, 3, 4 and 6
// axes), a compare output on each bank's first axis, a compare device and
// two I/O slaves with digital and analog outputs. Banks never share an
// axis, so the four channels can run at once.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard/machine.h"

namespace pathcheck {

inline constexpr std::uint32_t kBanks = 4;
inline constexpr std::uint32_t kBankAxes = 6;
inline constexpr std::uint32_t kGroupsPerBank = 4;
inline constexpr std::uint32_t kDriveAxes = kBanks * kBankAxes;  // axes 1..24 at indices 0..23
inline constexpr std::uint32_t kCompareDeviceAxis = 25;
inline constexpr double kUnit = 100000.0;  // board counts per user unit

struct IoSlave {
    int slave;
    int digital_outputs;
    int analog_outputs;
};
inline constexpr IoSlave kIoSlaves[] = {{1, 16, 4}, {2, 8, 2}};

// Axis numbers (1-based) of group `group` (1..16), in the group's order.
std::vector<std::uint32_t> GroupAxes(std::uint32_t group);
// The bank (0..3) a group or an axis number belongs to.
std::uint32_t GroupBank(std::uint32_t group);
// An axis of the group's bank outside the group (0 when the group takes
// the whole bank).
std::uint32_t ExtraAxisFor(std::uint32_t group);

// The configuration the card server serves.
const char *MachineConfig();
std::vector<vboard::MachineIoSlave> MachineIoSlaves();

}  // namespace pathcheck
