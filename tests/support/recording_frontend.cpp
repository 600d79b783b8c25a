/*
 * Notes each list call as text before log applies it, so operations also keeps refused indexes and
 * a raw -1.
 */
#include "support/recording_frontend.h"

// Runs on adds and inserts, not deletes; progress values between two such calls are lost, and 0 is
// skipped.
void RecordingFrontend::noteProgress()
{
    if (progress != 0 && (progressSeen.empty() || progressSeen.back() != progress))
        progressSeen.push_back(progress);
}

void RecordingFrontend::listAdd(int, const char* text)
{
    noteProgress();
    operations.push_back(std::string("add ") + text);
    log.add(text);
}

void RecordingFrontend::listDelete(int index)
{
    operations.push_back("delete " + std::to_string(index));
    log.remove(index);
}

void RecordingFrontend::listInsert(int index, const char* text)
{
    noteProgress();
    operations.push_back("insert " + std::to_string(index) + " " + text);
    log.insert(index, text);
}
