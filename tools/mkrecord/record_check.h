// vmc-mkrecord --check as a function: a record file as the updater reads it,
// field by field, and whether it would be programmed. vmc-mkrecord prints
// what it finds; vmc-fleet publishes only a record that passes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "record/record.h"

class TrustedKeys;

// What the check found.
struct RecordCheck {
    std::string type, version; // TYPE and VER as read
    int32_t size = 0;          // SIZE as read
    enum class Boards {
        Absent,    // no FOR field: a keyed updater takes the record on no board
        Malformed, // not one well-formed FOR field: the same
        Named,     // forBoards names the boards
    };
    Boards boards = Boards::Absent;
    std::string forBoards;   // Named: the FOR field's value
    bool everyBoard = false; // Named: it names every board (* or 05)
    std::string problem;     // what a publisher should mend; empty when well formed
    bool sumMatches = false; // SIZE fits and the image text's MD5 is SUM
    enum class Signature {
        NotChecked, // no keys given
        NotNeeded,  // not firmware: never programmed
        Valid,
        Invalid, // missing, or not valid for these keys
    };
    Signature signature = Signature::NotChecked;
    std::string identity;   // the board asked about; empty when none
    bool boardNamed = true; // identity given: whether the FOR field names it
    // Well formed, taken by the updater's own check (checkRecord) or never
    // programmed, and named for the board asked about: --check's exit status 0.
    bool passes = false;
};

// Checks file, which readRecordFile has read (BoundedRead::Ok): with keys
// the signature too (null: none given, so not checked), and with an
// identity (118 upper-case hexadecimal digits, or empty) whether that board
// would take it.
RecordCheck checkRecordFile(RecordFile& file, const TrustedKeys* keys, const std::string& identity);

// The report as vmc-mkrecord --check prints it: a line a finding.
void printRecordCheck(const RecordCheck& check, std::ostream& out);

// Why a file read with a limit of limit bytes is not there to check:
// "PATH is longer than N bytes" or "cannot read PATH".
std::string readError(const std::string& path, BoundedRead read, size_t limit);
