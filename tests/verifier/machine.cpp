/*
 * Lays out the verifier's machine: group axis lists from a per-bank shape table, the axis of a
 * bank left outside a group, and the configuration text and I/O slave list the card server gets.
 * GroupAxes, ExtraAxisFor and BuildConfig all read kShapes, so changing a shape changes both the
 * served groups and what the oracle expects of them.
 */
#include "machine.h"

#include <string>

namespace pathcheck {
namespace {

// Within a bank: the first axis offset and the count of each group.
struct GroupShape {
    std::uint32_t first;
    std::uint32_t count;
};
// Indexed by (group - 1) % kGroupsPerBank: group 7 is bank 1 with shape {1, 4}, so its axes are
// 8..11 (1 * 6 + 1 + 0 + 1 = 8).
constexpr GroupShape kShapes[kGroupsPerBank] = {{0, 2}, {0, 3}, {1, 4}, {0, 6}};

std::string BuildConfig() {
    std::string text = "# the path verifier's machine\n"
                       "card name=\"Path Verifier\" model=7422 serial=V-1 firmware=2.3.1.0\n"
                       "module name=FPGA version=1.4.0.12\n"
                       "module name=Firmware version=2.3.1.0\n";
    for (std::uint32_t a = 1; a <= kDriveAxes; ++a) {
        text += "axis number=" + std::to_string(a) + " index=" + std::to_string(a - 1) +
                " vendor=1511 product=0x4021001\n";
    }
    text += "axis number=" + std::to_string(kCompareDeviceAxis) + " index=" + std::to_string(kCompareDeviceAxis - 1) +
            " vendor=1511 product=0x401c001\n";
    for (std::uint32_t g = 1; g <= kBanks * kGroupsPerBank; ++g) {
        text += "group number=" + std::to_string(g) + " axes=";
        const auto axes = GroupAxes(g);
        // Axis numbers are joined with commas and no trailing comma.
        for (std::size_t i = 0; i < axes.size(); ++i) text += (i ? "," : "") + std::to_string(axes[i]);
        text += "\n";
    }
    for (const IoSlave &s : kIoSlaves) {
        text += "io slave=" + std::to_string(s.slave) + " di=0 ai=0 do=" + std::to_string(s.digital_outputs) +
                " ao=" + std::to_string(s.analog_outputs) + " vendor=1511 product=0x2001\n";
    }
    for (std::uint32_t b = 0; b < kBanks; ++b) {
        // Output b + 1 is placed on axis b * 6 + 1, the first axis of bank b.
        text += "compare output=" + std::to_string(b + 1) + " axis=" + std::to_string(b * kBankAxes + 1) + "\n";
    }
    return text;
}

}  // namespace

std::vector<std::uint32_t> GroupAxes(std::uint32_t group) {
    const std::uint32_t bank = GroupBank(group);
    const GroupShape shape = kShapes[(group - 1) % kGroupsPerBank];
    std::vector<std::uint32_t> axes;
    for (std::uint32_t i = 0; i < shape.count; ++i) axes.push_back(bank * kBankAxes + shape.first + i + 1);
    return axes;
}

std::uint32_t GroupBank(std::uint32_t group) { return (group - 1) / kGroupsPerBank; }

std::uint32_t ExtraAxisFor(std::uint32_t group) {
    const std::uint32_t bank = GroupBank(group);
    const GroupShape shape = kShapes[(group - 1) % kGroupsPerBank];
    if (shape.count == kBankAxes) return 0;
    // A group that starts past offset 0 leaves the bank's first axis free; one starting at 0
    // leaves the last (offset 5). Group 1 ({0, 2}) gives axis 6 and group 3 ({1, 4}) gives axis 1.
    const std::uint32_t offset = shape.first > 0 ? 0 : kBankAxes - 1;
    return bank * kBankAxes + offset + 1;
}

const char *MachineConfig() {
    // Built on the first call only; the static string lives to the program's end, so the returned
    // pointer stays valid.
    static const std::string text = BuildConfig();
    return text.c_str();
}

std::vector<vboard::MachineIoSlave> MachineIoSlaves() {
    std::vector<vboard::MachineIoSlave> slaves;
    for (const IoSlave &s : kIoSlaves) {
        vboard::MachineIoSlave slave;
        slave.slave = static_cast<std::uint32_t>(s.slave);
        slave.digital_outputs = static_cast<std::uint32_t>(s.digital_outputs);
        slave.analog_outputs = static_cast<std::uint32_t>(s.analog_outputs);
        slave.vendor_id = 1511;
        slave.product_code = 0x2001;
        slaves.push_back(slave);
    }
    return slaves;
}

}  // namespace pathcheck
