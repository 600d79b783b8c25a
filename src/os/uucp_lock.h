// UUCP lock files, the convention by which serial programs on Linux (terminal
// programs, modem and GPS daemons) claim a port: LCK..NAME in the lock
// folder, NAME the device's base name (ttyUSB0), holding the owner's process
// id as ten right-aligned decimal digits and a line feed. A lock naming a
// process that is gone is stale and may be taken over.
#pragma once
#include <string>

// The lock folder: /run/lock. Test builds point it at a folder of their own.
extern std::string uucpLockFolder;
// Test builds only: a pause, in milliseconds, just before a stale lock is
// replaced, so that a test can make two takers meet there. 0 elsewhere.
extern int uucpLockTakeoverPauseMs;

// Who holds the port at devicePath by a lock file. A lock is looked for
// under the device's own base name (links followed) and under the base name
// of the path as given.
struct UucpLockOwner {
    bool held = false; // a live process, or a lock that names none, claims the port
    int pid = 0;       // its process id; 0 when the lock names none
    std::string file;  // the lock file
};
UucpLockOwner uucpLockOwner(const std::string& devicePath);

// Takes this process's lock on the port at devicePath. Taken: this process
// now holds it (`file` names the lock), or no lock can be made here because
// there is no lock folder or none this user may write to (`file` left
// empty): the port is then taken without one. Held: another process holds
// the port. NotMade: the lock folder may be written to, yet no lock could be
// made in it (a stale lock that cannot be replaced, no room, a folder
// without hard links): the port must not be taken.
enum class UucpLockTaking { Taken, Held, NotMade };
UucpLockTaking takeUucpLock(const std::string& devicePath, std::string& file);
// Removes the lock file, if it still names this process, and empties `file`.
void releaseUucpLock(std::string& file);
