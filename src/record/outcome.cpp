#include "record/outcome.h"

const char* outcomeName(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::PortNotOpened: return "port_not_opened";
    case UpdateOutcome::NoBoard: return "no_board";
    case UpdateOutcome::NotBootLoader: return "not_boot_loader";
    case UpdateOutcome::NotFirmware: return "not_firmware";
    case UpdateOutcome::BadImage: return "bad_image";
    case UpdateOutcome::SumMismatch: return "sum_mismatch";
    case UpdateOutcome::BadSignature: return "bad_signature";
    case UpdateOutcome::NotAcknowledged: return "not_acknowledged";
    case UpdateOutcome::VerifyFailed: return "verify_failed";
    case UpdateOutcome::Success: return "success";
    case UpdateOutcome::Identified: return "identified";
    case UpdateOutcome::TimedOut: return "timed_out";
    case UpdateOutcome::Stopped: return "stopped";
    }
    return "unknown";
}

const char* stageName(Stage stage)
{
    switch (stage) {
    case Stage::Idle: return "starting";
    case Stage::OpeningPort: return "opening_port";
    case Stage::Detecting: return "detecting";
    case Stage::Downloading: return "downloading";
    case Stage::Programming: return "programming";
    case Stage::Done: return "done";
    }
    return "unknown";
}

bool outcomeNamed(std::string_view name, UpdateOutcome& outcome)
{
    for (int i = 0; i < OUTCOME_COUNT; i++) {
        if (name == outcomeName(UpdateOutcome(i))) {
            outcome = UpdateOutcome(i);
            return true;
        }
    }
    return false;
}
