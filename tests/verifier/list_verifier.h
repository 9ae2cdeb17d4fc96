// The command lists' verifier: random lists of the nodes QAX_CT_SetBufferNode
// takes (lines of every form, absolute and relative, outputs, values, the
// end), run on the board's list model in simulated time and checked every
// cycle:
// - the requests reach the board once each, in program order, with the
//   node's command word;
// - an axis whose lines are all behind the list (a later node has been
//   taken) stands exactly on the count its last line ends on;
// - the output image holds what the last output node taken set;
// - after the end (or a stop) the line mask 5516 holds none of the list's
//   axes, the list is no longer started and its axes are free; after a stop
//   nothing more runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner.h"

namespace pathcheck {

struct ListNode {
    int type = 0;
    std::vector<std::uint8_t> bytes;
    std::string text;
};

struct ListProgram {
    std::uint64_t seed = 0;
    std::uint32_t period_us = 1000;
    int list = 0;
    std::uint32_t bank = 0;
    std::vector<ListNode> nodes;
    int stop_cycle = -1;  // QAX_CT_Stop at this cycle (-1 none)
    int stop_mode = 0;
};

ListNode ListLine(const std::vector<int> &axes, const std::vector<double> &positions,
                  const std::vector<double> &speeds, int mode);                      // type 2
ListNode ListAxesTo(const std::vector<int> &axes, const std::vector<double> &positions);  // type 4
ListNode ListGroupLine(int group, const std::vector<double> &positions, double speed, int mode);  // type 5
ListNode ListValue(int value);                                                     // type 8
ListNode ListOutput(int slave, int bit, int value, int time);                       // type 12
ListNode ListAnalogOutput(int slave, int channel, int value);                       // type 13
ListNode ListAxisTwoSegments(int axis, double p1, double v1, double p2, double v2, int mode);  // type 15
ListNode ListGroupTwoSegments(int group, const std::vector<double> &p1, double v1, const std::vector<double> &p2,
                              double v2, int mode);  // type 16
ListNode ListEnd();                                  // type 1

ListProgram GenerateList(std::uint64_t seed);
std::string DescribeList(const ListProgram &program);
// On a stack of its own.
Outcome RunList(const ListProgram &program);
// A failing list cut down node by node while it fails the same way.
ListProgram ShrinkList(const ListProgram &program);

}  // namespace pathcheck
