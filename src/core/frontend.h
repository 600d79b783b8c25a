// What a run shows, and to whom: each front end (the dialog, the terminal,
// the tests) implements this once, and every run is given the one it reports to.
#pragma once
#include "core/outcome.h"

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // The status log, the operator's only view of a run, with the rules of a
    // Windows list box: an insert at -1 appends; an index outside the list
    // deletes nothing. The run's cLog and cUpdate are made of these.
    virtual void listAdd(const char* text) = 0;
    virtual void listDelete(int index) = 0;
    virtual void listInsert(int index, const char* text) = 0;

    virtual void showVersion(const char* text) = 0; // the firmware version field
    virtual void showSize(const char* text) = 0;    // the firmware size field, in bytes

    // Programming progress in percent, as each block goes out. The run also
    // keeps it (Session::progress) for a front end that looks on a timer.
    virtual void showProgress(int percent) = 0;

    // One diagnostic line (the HTTP client's, an unasked byte's), ending in a
    // line feed. Never a status line: the operator's view does not depend on it.
    virtual void showDiagnostic(const char* text) = 0;

    // The run is over: the port is closed and nothing more will be shown.
    virtual void runEnded(UpdateOutcome outcome) = 0;
};
