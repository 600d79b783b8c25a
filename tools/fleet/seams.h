// The two places a test build reaches into vmc-fleet: the clock, so that a
// test of --min-hours need not wait, and a stop at the N-th step of a change,
// so that a test can kill a command between any two of its steps. The
// program sets neither; vmc-fleet-testseam sets both from its environment.
#pragma once

struct FleetSeams {
    long long (*now)() = nullptr;             // null: the system clock
    void (*step)(const char* what) = nullptr; // called after each step that changes a file or nginx
};

FleetSeams& fleetSeams();
// Seconds since 1970.
long long fleetNow();
// A step of a change is done: what names it.
void fleetStep(const char* what);
