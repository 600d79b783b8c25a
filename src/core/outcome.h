// How an update run ended.
#pragma once

enum class UpdateOutcome {
    PortNotOpened,   // the chosen port could not be opened
    NoBoard,         // no answer to the detection byte, or a short identity
    NotBootLoader,   // the device went on sending after its "identity": it got only 'd'
    NotFirmware,     // the record's type does not hold "FW"
    BadImage,        // the image text is not hexadecimal: nothing was sent
    SumMismatch,     // a local record whose image does not match its SUM: nothing was sent
    BadSignature,    // a keyed program found no valid SIG: nothing was sent
    NotAcknowledged, // programmed, but some exchange was not acknowledged
    VerifyFailed,    // the image read back differs: no exit command was sent
    Success,
    Identified, // identity read, as asked: the run's id holds it
    Stopped,    // the run's stop flag was set
};
