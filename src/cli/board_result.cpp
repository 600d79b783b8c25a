/*
 * Collects what one board's run came to and turns it into JSON fields, a key fingerprint and a
 * latency hint. During the run ResultTap notes the version, size and cable latency in the
 * BoardResult it shares with its owner, then passes the event on to the front end that shows it.
 * completeResult copies the rest from the Update and relies on versionShown as recordAccepted left
 * it, so it must come after the run's events.
 */
#include "cli/board_result.h"

#include "cli/run_outcome.h"
#include "os/portlist.h"
#include "record/md5.h"
#include "record/signature.h"

#include <cstdlib>
#include <ctime>

// absent is tested first because outcome still holds a value then: Stopped, unless something else
// was set.
int boardExitCode(const BoardResult& result)
{
    return result.absent ? EXIT_OK : exitCode(result.outcome);
}

void addResultFields(JsonObject& object, const BoardResult& result)
{
    const std::string md5 = recordMd5(result.record);
    // The last argument says when a field is null. version goes by versionShown, not by emptiness;
    // a size or latency of 0 is still written as a number.
    object.textOrNull("identity", result.identity, result.identity.empty())
        .textOrNull("version", result.version, !result.versionShown)
        .numberOrNull("size", result.size, result.size < 0)
        .textOrNull("record_md5", md5, md5.empty())
        .textOrNull("signed_by", result.signedBy, result.signedBy.empty())
        .text("outcome", result.absent ? ABSENT_NAME : outcomeName(result.outcome))
        .number("exit_code", boardExitCode(result))
        .text("stage", stageName(result.stage))
        .seconds("seconds", result.seconds)
        .text("source", result.source)
        .numberOrNull("latency_ms", result.latencyMs, result.latencyMs < 0);
}

std::string keyFingerprint(const P256Point& key)
{
    // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (the point) }
    static const unsigned char SPKI_PREFIX[] = {
        0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
        0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
    // Fed in two pieces, the digest equals that of one buffer holding the prefix and then the
    // point, so the order of the updates matters.
    MD5 digest;
    digest.update(SPKI_PREFIX, sizeof SPKI_PREFIX);
    digest.update(key.data(), MD5::size_type(key.size()));
    return digest.finalize().hexdigest();
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    // The two calls take their arguments in opposite order; both fill the local utc instead of a
    // buffer shared between threads.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string cableLatencyHint(int latencyMs)
{
    // Each 512-byte block waits for its one-byte acknowledgement, which the
    // adapter may hold for its whole timer: 256 blocks make 128 KiB.
    const int threshold = 2, blocksIn128KiB = 256;
    if (latencyMs <= threshold)
        return "";
    // Tenths of a second, rounded in integers: 16 ms gives 16 * 256 = 4096 ms, (4096 + 50) / 100 =
    // 41, shown as 4,1 s.
    const int tenths = (latencyMs * blocksIn128KiB + 50) / 100;
    const std::string ms = std::to_string(latencyMs);
    std::string line = "vmc-update: adapter USB tego portu trzyma odpowiedzi plytki do " + ms +
                       " ms (latency timer), wiec kazdy blok 512 B moze czekac do " + ms +
                       " ms dluzej: do " + std::to_string(tenths / 10) + "," +
                       std::to_string(tenths % 10) + " s na 128 KiB. ";
#ifdef _WIN32
    line += "Obnizenie do 1 ms (administrator): Menedzer urzadzen, Porty (COM i LPT), ten port, "
            "Wlasciwosci, Port Settings, Advanced, Latency Timer (msec).\n";
#else
    line += "Sterownik nie przyjal prosby o 1 ms; obniza go regula udev, np. w "
            "/etc/udev/rules.d/99-ftdi-latency.rules: ACTION==\"add\", "
            "SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"\n";
#endif
    return line;
}

void ResultTap::stageEntered(Stage stage)
{
    // Detection comes right after the open, which asked for low latency
    // (Linux): the timer as it stands now is the one the run gets.
    static std::atomic<bool> hinted{false};
    if (stage == Stage::Detecting && result.latencyMs < 0) {
        result.latencyMs = adapterOfPort(result.path, deviceRoot).latencyMs;
        const std::string hint = cableLatencyHint(result.latencyMs);
        // All taps share the flag, and exchange lets one thread through. The hint is tested first,
        // so a fast cable does not use up the single showing.
        if (!hint.empty() && !hinted.exchange(true))
            shown.diagnostic(hint.c_str());
    }
    shown.stageEntered(stage);
}

void ResultTap::boardAnswered()
{
    answered = true;
    shown.boardAnswered();
}

void ResultTap::recordAccepted(const char* version, long size)
{
    result.version = version;
    result.versionShown = true;
    result.size = size;
    shown.recordAccepted(version, size);
}

// Unless the version was shown, signer stays -1 and update.record is not dereferenced. signer is
// an index into the trusted keys, checked against their number; with no valid one, signedBy is
// left as it was.
void completeResult(BoardResult& result, const Update& update, UpdateOutcome outcome)
{
    result.identity = update.identity.text;
    result.outcome = outcome;
    result.stage = update.currentStage.load();
    result.seconds = update.runSeconds;
    result.reported = update.reported;
    result.endTime = utcNow();
    // Checked and passed: the run went on to show the version.
    const int signer = result.versionShown ? recordSigner(*update.record, update.keys) : -1;
    const std::vector<P256Point>& keys = update.keys.keys();
    if (signer >= 0 && size_t(signer) < keys.size())
        result.signedBy = keyFingerprint(keys[size_t(signer)]);
}
