// The one check of a record that has been read: what the update run, the
// publishing tool's --check, the tests and the benchmark all ask before an
// image may go to a board.
#pragma once
#include <cstddef>

#include "record/record.h"

class TrustedKeys;

// The bytes of the largest image text decoded.
constexpr size_t MAX_IMAGE_BYTES = size_t(MAX_IMAGE_TEXT) / 2;

// The verdict on a record, from the first step it fails; the steps in order:
enum class RecordVerdict {
    SizeOutOfRange, // SIZE lies outside 0..MAX_IMAGE_TEXT: the buffers cannot hold it
    SumMismatch,    // the MD5 of the image text (its first SIZE characters) is not SUM
    NotFirmware,    // TYPE does not hold "FW": never programmed
    BadSignature,   // keys are set, and FOR: does not name the board or SIG: is not valid
    DamagedImage,   // the image text is empty, of odd length or not hexadecimal
    Good,           // firmware that may be programmed: imageBytes holds it
};

// Whether the record came whole: its SIZE fits and its sum matches. A
// download that did not is asked again.
bool recordArrivedWhole(RecordVerdict verdict);

// Whether a record whose SIZE lies outside 0..MAX_IMAGE_TEXT came whole all
// the same: the image text after FILE: in its reply (record.replyLength
// bytes), up to its line's end, matches SUM. Such a record is no cut
// download: asking again brings it back, and it can never be programmed.
bool outOfRangeRecordCameWhole(const Record& record);

// Checks the record as read by readRecord, in the run's order: SIZE within
// 0..MAX_IMAGE_TEXT and the MD5 of the image text equal to SUM (the text in
// obraz is first ended right after SIZE characters, so that the digest, the
// signature and the decode see only what this record brought); then TYPE
// holds "FW"; then the signature (recordSignatureAccepted with identity and
// keys, record/signature.h: nothing to check when no key is set); then the image
// text decodes into imageBytes, which has room for imageCapacity bytes
// (MAX_IMAGE_BYTES is enough for any record).
RecordVerdict checkRecord(Record& record, const TrustedKeys& keys, const char* identity,
                          unsigned char* imageBytes, size_t imageCapacity);
