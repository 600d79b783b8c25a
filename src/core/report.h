// The run's report to its server: a server that wants to know how runs
// ended says so in its record replies (the header x-vmc-report: PATH), and
// the run then sends it one small GET once the board's run has ended. The
// report is a hint for the publisher: it changes nothing the operator sees,
// nor the outcome, and it is tried once, within a few seconds.
#pragma once
#include "record/outcome.h"

#include <string>

struct Update;
enum class ReportSent;

// The report location a server may name: an absolute path of at most 100
// characters from [A-Za-z0-9._/-], with no "..". Anything else names none.
bool reportPathUsable(const std::string& path);

// The request's path and query for the ended run:
// PATH?id=ID&md5=MD5&outcome=OUTCOME&stage=STAGE&ver=VER&seconds=S, every
// value percent-encoded.
std::string reportQuery(const Update& update, UpdateOutcome outcome, const std::string& path);

// Sends the report when the run read its record from a server that asks for
// one and no stop has been asked for, and says what came of it. Ends at
// once on a stop; connects within 2 s, and is over within 5 s.
ReportSent reportOutcome(const Update& update, UpdateOutcome outcome);
