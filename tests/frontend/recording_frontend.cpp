/*
 * Free functions record the status log's calls in one shared recorder, sampling the global
 * progress value as lines are added or inserted.
 */
#include "recording_frontend.h"

#include "core/frontend.h"
#include "core/update.h"

RecordingFrontend frontend;

void RecordingFrontend::reset()
{
    *this = RecordingFrontend();
    // These are globals outside the recorder, so the assignment above leaves them untouched.
    iConsoleCount = -1;
    progress = 0;
}

namespace {

void noteProgress()
{
    int p = progress;
    // Zero and repeats are skipped: samples 0, 1, 1, 51 leave 1, 51.
    if (p != 0 && (frontend.progressSeen.empty() || frontend.progressSeen.back() != p))
        frontend.progressSeen.push_back(p);
}

} // namespace

void listAdd(const char* text)
{
    noteProgress();
    frontend.operations.push_back(std::string("add ") + text);
    frontend.log.add(text);
}

void listDelete(int index)
{
    // Noted before the list acts, so a refused index such as -1 still shows.
    frontend.operations.push_back("delete " + std::to_string(index));
    frontend.log.remove(index);
}

void listInsert(int index, const char* text)
{
    noteProgress();
    frontend.operations.push_back("insert " + std::to_string(index) + " " + text);
    frontend.log.insert(index, text);
}

void showVersion(const char* text) { frontend.version = text; }

void showSize(const char* text) { frontend.size = text; }

void showDiagnostic(const char* text) { frontend.diagnostics += text; }
