// The changes a publisher makes to one prefix's slot. Each either changes
// the state as asked or leaves it as it was and says why.
#pragma once
#include <string>

#include "state.h"

// The record goes to share percent (1 to 100) of the prefix's boards. At 100
// it becomes what every board of the prefix gets, and the record it replaces
// is kept to go back to. Publishing the record being rolled out again with a
// larger share raises the share.
bool publishRecord(FleetState& state, const std::string& prefix, const std::string& md5, int share,
                   std::string& error);
// A larger share for the record being rolled out: the boards that had it
// keep it. 100 ends the rollout.
bool raiseShare(FleetState& state, const std::string& prefix, int share, std::string& error);
// A paused rollout keeps its share: it cannot be raised until resumed.
bool pauseRollout(FleetState& state, const std::string& prefix, bool pause, std::string& error);
// Every board of the prefix goes back to the record before: the one before
// the rollout under way, or else the one the prefix had before its present
// record (none left: the prefix is no longer published, and its boards get
// what a shorter prefix or default.txt gives).
bool withdrawRecord(FleetState& state, const std::string& prefix, std::string& error);
