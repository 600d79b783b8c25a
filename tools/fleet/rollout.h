// The changes a publisher makes to one prefix's slot, and the ones advance
// makes by a rollout's policy. Each either changes the state as asked or
// leaves it as it was and says why. now is seconds since 1970.
#pragma once
#include <string>

#include "state.h"

// The record goes to share percent (1 to 100) of the prefix's boards. At 100
// it becomes what every board of the prefix gets, and the record it replaces
// is kept to go back to. Publishing the record being rolled out again with a
// larger share raises the share (and keeps its policy: policy must then be
// none). A policy lets advance walk the rollout on from share.
bool publishRecord(FleetState& state, const std::string& prefix, const std::string& md5, int share,
                   const Policy& policy, long long now, std::string& error);
// A larger share for the record being rolled out: the boards that had it
// keep it. 100 ends the rollout. The share's step begins now.
bool raiseShare(FleetState& state, const std::string& prefix, int share, long long now,
                std::string& error);
// A paused rollout keeps its share: it cannot be raised until resumed.
bool pauseRollout(FleetState& state, const std::string& prefix, bool pause, std::string& error);
// Every board of the prefix goes back to the record before: the one before
// the rollout under way, or else the one the prefix had before its present
// record (none left: the prefix is no longer published, and its boards get
// what a shorter prefix or default.txt gives).
bool withdrawRecord(FleetState& state, const std::string& prefix, std::string& error);

// How a rollout's boards fared, as the logs tell it: only boards of the
// slot's prefix that fetched the record count (or that a bench's audit log
// names), each once, by its latest outcome.
struct RolloutCounts {
    long long fetched = 0;
    long long updated = 0;       // latest outcome success
    long long failed = 0;        // latest outcome any other
    long long updatedAtStep = 0; // updated, first, strictly after the step began
    long long silent = 0;        // fetched it and told nothing of a run with it
    long long silentPast = 0;    // of those, fetched it silent-after hours ago or more
};

enum class Decision { Hold, Widen, Halt };

struct Advice {
    Decision decision = Decision::Hold;
    int share = 0;                                        // Widen: the next step
    std::string rule;                                     // Halt: which limit
    std::string why;                                      // one line, for the publisher
    long long failed = 0, silentFailed = 0, reported = 0; // as the rules counted them
};

// What a rollout's policy says, at now: halt on max-failed failures, or on a
// failure share of max-failure-rate once min-updated boards have reported
// (with silent-after, the boards silent past it count as failed and reported);
// else widen to the next step once this step has min-updated successes and
// is min-hours old, unless paused; else hold.
Advice decideRollout(const Slot& slot, const RolloutCounts& counts, long long now);
// Carries the advice out on the prefix's slot: a halt withdraws the rollout
// and keeps why, a widening raises the share to the next step.
void applyAdvice(FleetState& state, const std::string& prefix, const Advice& advice, long long now);
