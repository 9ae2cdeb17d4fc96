// What line and arc planning share: the jerk and acceleration limits from
// the profile, the per-cycle speed decision, and the 32-bit step cap.
#pragma once

#include "channel.h"

// J and A per cycle from the profile: J = min(J, A), J = A without S-curve,
// A the nearest whole multiple of J (n = round(A / J), no cap on n).
// false when they are not usable (non-finite).
bool McSetupPathLimits(McPathMotion &m, const McChannelProfile &profile, double t);

// Whether a path segment entered at `speed` (units per second) starts at
// rest, as a stop sees rest, by the limits of the segment that ended last.
bool McEntersAtRest(const McChannel &ch, double speed, double t);

struct McEntry {
    double speed = 0.0;   // units per second
    bool atRest = false;  // the path starts from rest (at the start speed, if any)
    // The path goes on above its floor speed (J of the segment before, where
    // a planned path ends): the segment keeps its acceleration and, where
    // lower now, its limits. At the floor the path has come to rest as the
    // planner sees it, whatever acceleration its last step had.
    bool carriesMotion = false;
};
// What the next path segment starts from: the carried speed, or the
// profile's start speed when QAX_CH_SetProfile has set one since and the
// path is at rest here, which consumes that request.
McEntry McEntrySpeed(McChannel &ch, double t);

// A segment that the path enters in motion (entry.carriesMotion) brakes at
// least as hard as the segment before it: a lowered acceleration or jerk
// step takes effect from the next segment that starts at rest, since the
// speed the path has was reached and its junction speeds were planned under
// the limits before. It also starts with the acceleration carried in; from
// rest with none (a line of one step from rest ends accelerating at A).
void McEnterWithCommittedMotion(McPathMotion &m, const McChannel &ch, const McEntry &entry);

// One cycle's speed decision (steps 3 to 6 of a path step) over `remaining`
// units to the segment's end: picks the acceleration change by the
// look-ahead test and moves m.speed and m.accel on. false when the stop-now
// flag has brought the speed to the floor (the segment reports stopped).
bool McPathSpeedStep(McPathMotion &m, const McLookAheadTable &table, double remaining, double r);

// A segment started from rest at a start speed (the profile's) is entered
// no faster than it can still slow down from, at the profile's rate, to the
// limits ahead: a start speed above that would leave its braking too late
// for its end speed or its corner. Lowers m.speed (per cycle) where needed,
// not below J; m.accel, the table and f as the first step will see them.
void McLimitStartSpeed(McPathMotion &m, const McLookAheadTable &table, double remaining, double r);

// The highest path speed per cycle at which no axis moves more than the
// step cap in one step, when the fastest axis moves `ratio` times the path
// distance (ratio <= 1 for the path's own axes).
double McStepSpeedCap(double ratio);

// Refills the channel's look-ahead table from the pool and returns the flag
// f of the segment itself (1 with an empty table).
std::uint32_t McFillSegmentLookAhead(McChannel &ch, const McPathMotion &m, double remaining);
