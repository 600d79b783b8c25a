// The places a test build reaches into vmc-fleet: the clock, so that a test
// of --min-hours need not wait; a stop at the N-th step of a change, so that
// a test can kill a command between any two of its steps; writes of the
// state and of what nginx took that fail, as on a full disk; and a known
// seed for the identities' hash, so that a test can choose identities that
// collide under it. The program sets none; vmc-fleet-testseam sets them
// from its environment.
#pragma once

struct FleetSeams {
    long long (*now)() = nullptr;             // null: the system clock
    void (*step)(const char* what) = nullptr; // called after each step that changes a file or nginx
    bool failStateWrite = false;              // the state's rename into place fails
    bool failServedWrite = false;             // the write of what nginx took, after a reload, fails
    bool hashSeedSet = false;                 // the first hash seed is hashSeed
    unsigned long long hashSeed = 0;
};

FleetSeams& fleetSeams();
// Seconds since 1970.
long long fleetNow();
// A step of a change is done: what names it.
void fleetStep(const char* what);
