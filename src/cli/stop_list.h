// The sessions the stop handlers reach (console.h, StopHandler), shared by
// both platforms' handlers: a handler reads the list only between
// enterStopList and leaveStopList, so that a StopHandler's end can wait
// until no handler holds it.
#pragma once
#include <cstddef>

struct Session;

// Called by a handler (a signal handler, or Windows' console thread): asks
// each session of the list to stop; with duringProgramming false, only
// those not programming their board. Notes that the user asked, if asked.
void stopListedSessions(bool duringProgramming, bool userAsked);

// The platform's half of StopHandler: installs the handlers (console_*.cpp).
void installStopSignals();
