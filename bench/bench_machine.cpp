/*
 * Holds the text of two machine configurations for the card server to serve, and builds the I/O
 * slave list that the in-process board's I/O image is given. BenchIoSlaves repeats, field by
 * field, the io line of kBenchMachineConfig, so the two must change together.
 */
#include "bench_machine.h"

namespace qax_bench {

// Each line after the comment is one record: a keyword, then key=value pairs. Axis 7 differs from
// axes 1..6 only in its product code.
const char kBenchMachineConfig[] = R"(# the benchmarks' machine
card name="Bench Card 7422" model=7422 serial=B-1 firmware=2.3.1.0
module name=FPGA version=1.4.0.12
module name=Firmware version=2.3.1.0
axis number=1 index=0 vendor=1511 product=0x4021001
axis number=2 index=1 vendor=1511 product=0x4021001
axis number=3 index=2 vendor=1511 product=0x4021001
axis number=4 index=3 vendor=1511 product=0x4021001
axis number=5 index=4 vendor=1511 product=0x4021001
axis number=6 index=5 vendor=1511 product=0x4021001
axis number=7 index=6 vendor=1511 product=0x401c001
group number=1 axes=1,2
group number=2 axes=1,2,3,4,5,6
io slave=1 di=127 ai=0 do=64 ao=0 vendor=1511 product=0x2001
compare output=1 axis=1
)";

// Same card with its own serial. It has no io or compare line, so this machine has no I/O slave.
const char kStreamMachineConfig[] = R"(# the channel stream's machine
card name="Bench Card 7422" model=7422 serial=B-2 firmware=2.3.1.0
module name=FPGA version=1.4.0.12
module name=Firmware version=2.3.1.0
axis number=1 index=0 vendor=1511 product=0x4021001
axis number=2 index=1 vendor=1511 product=0x4021001
axis number=3 index=2 vendor=1511 product=0x4021001
axis number=4 index=3 vendor=1511 product=0x4021001
axis number=5 index=4 vendor=1511 product=0x4021001
axis number=6 index=5 vendor=1511 product=0x4021001
axis number=7 index=6 vendor=1511 product=0x4021001
axis number=8 index=7 vendor=1511 product=0x4021001
group number=1 axes=1,2
group number=2 axes=3,4
group number=3 axes=5,6
group number=4 axes=7,8
)";

// The io line has ai=0 and ao=0, so no analog counts are set here.
std::vector<vboard::MachineIoSlave> BenchIoSlaves() {
    vboard::MachineIoSlave slave;
    slave.slave = kIoSlave;
    slave.digital_inputs = kDigitalInputs;
    slave.digital_outputs = kDigitalOutputs;
    slave.vendor_id = 1511;
    slave.product_code = 0x2001;
    return {slave};
}

}  // namespace qax_bench
