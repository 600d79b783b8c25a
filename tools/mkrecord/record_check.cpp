// vmc-mkrecord --check: what it finds in a record file, and its report.
#include "record_check.h"

#include <cctype>
#include <cstring>
#include <ostream>
#include <vector>

#include "record/build.h"
#include "record/check.h"
#include "record/hex.h"
#include "record/signature.h"

namespace {

// Judges a record file that has already been read and puts the findings into words.
// checkRecordFile takes the verdict from checkRecord, then adds findings of its own:
// layoutProblem's look at the raw text, missing fields, the image text, the boards named and the
// signature. They meet in a RecordCheck whose passes member sums them up, and printRecordCheck
// writes that out without judging anything again. The raw body and the parsed record are both
// used, because some layout mistakes can be seen only in the body.
std::string upperCase(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// What the updater would read differently from what the record means:
// it finds field names in upper case only and ends each value at a CR, so
// a lower-case name or a line ended by LF alone makes a record that is
// fetched again for ever. Empty when the layout is sound.
std::string layoutProblem(const std::string& body)
{
    // Only the lines before FILE: are examined, so the image text is not held to the line rules;
    // without a FILE: the whole body is.
    const size_t fileAt = body.find("FILE:");
    const size_t fieldsEnd = fileAt == std::string::npos ? body.size() : fileAt;
    for (size_t line = 0; line < fieldsEnd;) {
        for (const char* name : RECORD_FIELD_NAMES) {
            const size_t length = std::strlen(name);
            // Compares twice, upper-cased and as written: "For:" matches FOR: in the first and
            // differs in the second, so it is reported, while "FOR:" passes both. Near the end of
            // the body substr returns fewer characters, which then match no name.
            if (upperCase(body.substr(line, length)) == name &&
                body.compare(line, length, name) != 0)
                return "the field name \"" + body.substr(line, length) +
                       "\" is not upper case: the updater reads only " + name;
        }
        // A last line without LF, or one whose LF lies past the fields, ends the scan without a
        // complaint about its ending.
        const size_t lf = body.find('\n', line);
        if (lf == std::string::npos || lf >= fieldsEnd)
            break;
        // The test for 0 keeps lf - 1 from running below the start when the body begins with LF.
        // In "VER:1\n" the LF is at 5 and body[4] is '1', so it is reported; in "VER:1\r\n" it is
        // at 6, body[5] is CR, and the next line starts at 7.
        if (lf == 0 || body[lf - 1] != '\r')
            return "a line ends with LF alone: the updater ends a value only at CR, so the lines "
                   "must end with CR LF";
        line = lf + 1;
    }
    return "";
}

} // namespace

RecordCheck checkRecordFile(RecordFile& file, const TrustedKeys* keys, const std::string& identity)
{
    const std::string& body = file.body;
    Record& record = *file.record;
    const int32_t size = file.size;
    const std::string boards = recordBoards(record);
    // Room for the largest image, handed to checkRecord and used again by decodeImage below; the
    // decoded bytes are dropped on return.
    std::vector<unsigned char> imageBytes(MAX_IMAGE_BYTES);
    // Stands in when keys is null, since checkRecord takes a key set and not a pointer.
    const TrustedKeys none;
    const RecordVerdict verdict =
        checkRecord(record, keys ? *keys : none, identity.empty() ? nullptr : identity.c_str(),
                    imageBytes.data(), imageBytes.size());

    RecordCheck check;
    check.type = record.typ;
    check.version = record.wersja;
    check.size = size;
    // What a publisher should mend, whether or not the updater would notice.
    std::string& problem = check.problem;
    // The first problem found is the one reported: each later test runs only while problem is
    // empty.
    problem = layoutProblem(body);
    // SIG: and FOR: may be absent without making the record ill-formed, because the signature and
    // boards findings report on them separately.
    for (const char* name : RECORD_FIELD_NAMES) {
        if (problem.empty() && std::strcmp(name, "SIG:") != 0 && std::strcmp(name, "FOR:") != 0 &&
            body.find(name) == std::string::npos)
            problem = std::string("no ") + name + " field";
    }
    // The 5 is the length of "FILE:". With FILE: at 40 in a body of 145 bytes, 100 characters
    // follow, so SIZE 100 fits and 102 is too long. The range of SIZE is tested first because a
    // negative size would become huge in the cast to size_t. An odd SIZE cannot be whole pairs;
    // 100 digits decode to 50 bytes.
    const size_t fileAt = body.find("FILE:");
    if (problem.empty() && verdict == RecordVerdict::SizeOutOfRange)
        problem =
            "SIZE " + std::to_string(size) + " is outside 0.." + std::to_string(MAX_IMAGE_TEXT);
    else if (problem.empty() && body.size() - fileAt - 5 < size_t(size))
        problem = "the image text is shorter than SIZE";
    else if (problem.empty() &&
             (size % 2 != 0 || !decodeImage(record.obraz, uint32_t(size) / 2, imageBytes.data())))
        problem = "the image text is not pairs of hexadecimal digits";
    else if (problem.empty() && verdict == RecordVerdict::DamagedImage)
        problem = "the image text is empty";

    // Absence is decided from the raw body, so that a missing field and a badly formed one get
    // different reports.
    if (body.find("FOR:") == std::string::npos) {
        check.boards = RecordCheck::Boards::Absent;
    } else if (!forBoardsWellFormed(boards)) {
        check.boards = RecordCheck::Boards::Malformed;
    } else {
        check.boards = RecordCheck::Boards::Named;
        check.forBoards = boards;
        check.everyBoard = forBoardsNameEveryBoard(boards);
    }
    check.sumMatches = recordArrivedWhole(verdict);

    // No keys comes first, so even a record that is not firmware is reported as not checked when
    // none were given.
    if (!keys) {
        check.signature = RecordCheck::Signature::NotChecked;
    } else if (verdict == RecordVerdict::NotFirmware) {
        // As the updater: a record that is not firmware never reaches the board.
        check.signature = RecordCheck::Signature::NotNeeded;
    } else {
        // The signature is verified only for a record that came whole and has well-formed boards,
        // so Invalid also covers a damaged record or a malformed FOR field.
        const bool valid = recordArrivedWhole(verdict) && forBoardsWellFormed(boards) &&
                           recordSignatureValid(record, boards.c_str(), *keys);
        check.signature = valid ? RecordCheck::Signature::Valid : RecordCheck::Signature::Invalid;
    }
    check.identity = identity;
    // Without an identity boardNamed keeps its default of true and does not hold back passes.
    if (!identity.empty())
        check.boardNamed = boardNamed(boards, identity.c_str());
    // A record that is not firmware is sound when it came whole: the
    // updater never programs it, so it needs no signature and no decode.
    const bool accepted = verdict == RecordVerdict::Good || verdict == RecordVerdict::NotFirmware;
    // The signature is no separate term: the keys went into checkRecord, so it counts through the
    // verdict. A record that is not firmware must still be well formed and name the board asked
    // about.
    check.passes = problem.empty() && accepted && check.boardNamed;
    return check;
}

void printRecordCheck(const RecordCheck& check, std::ostream& out)
{
    // SIZE counts hexadecimal digits, two to a byte, so 131072 is shown as 65536 bytes.
    out << "TYPE: " << check.type << "\nVER: " << check.version << "\nSIZE: " << check.size
        << " (hexadecimal digits of the image: " << check.size / 2 << " bytes)\n";
    switch (check.boards) {
    case RecordCheck::Boards::Absent:
        out << "FOR: none (a keyed updater takes the record on no board)\n";
        break;
    case RecordCheck::Boards::Malformed:
        out << "FOR: not one well-formed field (a keyed updater takes the record on no board)\n";
        break;
    case RecordCheck::Boards::Named:
        out << "FOR: " << check.forBoards << (check.everyBoard ? " (every board)" : "") << "\n";
        break;
    }
    out << "well formed: " << (check.problem.empty() ? "yes" : "no, " + check.problem) << "\n";
    out << "sum: " << (check.sumMatches ? "matches" : "does not match") << "\n";
    switch (check.signature) {
    case RecordCheck::Signature::NotChecked: out << "signature: not checked (no --pubkey)\n"; break;
    case RecordCheck::Signature::NotNeeded:
        out << "signature: not needed (TYPE holds no FW: never programmed)\n";
        break;
    case RecordCheck::Signature::Valid: out << "signature: valid\n"; break;
    case RecordCheck::Signature::Invalid:
        out << "signature: missing or not valid for these keys\n";
        break;
    }
    // The board line appears only when an identity was given, since boardNamed would otherwise
    // show its default.
    if (!check.identity.empty())
        out << "board " << check.identity << ": "
            << (check.boardNamed ? "named by FOR" : "not named by FOR: a keyed updater refuses it")
            << "\n";
}

// The limit must be the one the file was read with, as it is quoted in the message: 64 * 1024
// gives "is longer than 65536 bytes". Results other than TooLarge share the plain "cannot read"
// text.
std::string readError(const std::string& path, BoundedRead read, size_t limit)
{
    return read == BoundedRead::TooLarge
               ? path + " is longer than " + std::to_string(limit) + " bytes"
               : "cannot read " + path;
}
