/*
 * Changes a site's files so that a command killed at any step can be settled by the next one. The
 * evidence is on disk: a fleet.conf equal, byte for byte, to what a state makes shows that this
 * state's change got that far, and fleet-served.txt tells whether nginx was reloaded with it. A
 * caller runs begin, edits the state it gets, and passes the old and new states to commit. Both
 * begin, through reconcile, and commit reach nginx by way of reloadWith. The const readers load
 * and servedDiffers take no lock and repair nothing.
 */
#include "site.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <thread>

#include "mkrecord.h" // replaceFile
#include "nginx_conf.h"
#include "nginx_run.h"
#include "record/bounded_read.h"
#include "record/build.h"
#include "record/md5.h"
#include "record/record.h"
#include "seams.h"

namespace {

// Makes one level only, so callers go from the parent down. EEXIST also comes back for a plain
// file, hence the stat; it follows links, so a link to a folder will do.
bool makeDir(const std::string& path, std::string& error)
{
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return true;
        error = path + " exists and is not a folder";
        return false;
    }
    error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
}

// lstat does not follow links: a link whose target is gone still counts as there, and create does
// not write over it.
bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// False for a missing file, an unreadable one and one over 64 MiB alike; callers that need a
// message make their own.
bool readText(const std::string& path, std::string& text)
{
    std::string reason;
    return readBoundedFile(path, 64 * 1024 * 1024, text, reason) == BoundedRead::Ok;
}

} // namespace

Site::~Site()
{
    // Closing the descriptor releases the flock. The .lock file itself stays.
    if (lockFd >= 0)
        close(lockFd);
}

bool Site::create(std::string& error)
{
    if (!makeDir(dir, error) || !makeDir(recordsDir(), error) ||
        !makeDir(recordsDir() + "/fleet", error))
        return false;
    if (!exists(recordsDir() + "/default.txt")) {
        // The answer for boards without an update: not firmware, so the
        // updater stops without touching the board.
        RecordFields fields;
        fields.type = "NONE";
        fields.desc = "No update for this board";
        fields.ver = "-";
        std::string body;
        if (!buildRecord(fields, {0x00}, body, error) ||
            !replaceFile(recordsDir() + "/default.txt", body, error))
            return false;
    }
    // The state comes last, because load takes it as the sign of a publishing site. Committing
    // empty over empty writes fleet.conf and the state without touching nginx.
    if (!exists(statePath())) {
        FleetState empty;
        return lock(error) && commit(empty, empty, error, false);
    }
    return true;
}

bool Site::lock(std::string& error)
{
    if (lockFd >= 0)
        return true;
    // O_CLOEXEC keeps the descriptor out of programs this process runs: one that outlived it would
    // otherwise go on holding the lock.
    lockFd = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lockFd < 0) {
        error = "cannot open the lock of " + dir + ": " + std::strerror(errno);
        return false;
    }
    // Tries without blocking, 300 times 100 ms apart, so that the wait has an end and can be
    // announced after the first failed try.
    for (int i = 0; i < 300; i++) {
        if (flock(lockFd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (i == 0 && notices)
            *notices << "vmc-fleet: another vmc-fleet is changing " << dir
                     << ": waiting for it (up to 30 s)" << std::endl;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error = "another vmc-fleet has been changing " + dir + " for 30 s";
    return false;
}

bool Site::load(FleetState& state, std::string& error) const
{
    std::string text;
    if (!readText(statePath(), text)) {
        error =
            dir + " is not a publishing site (no fleet-state.txt): make one with vmc-fleet init";
        return false;
    }
    if (!parseState(text, state, error)) {
        error = statePath() + ": " + error;
        return false;
    }
    // Read into a state of its own, so that a pending file that fails the test leaves the loaded
    // state alone.
    FleetState pending;
    if (pendingServed(pending))
        state = pending;
    return true;
}

// Use pending only when this returns true. Killed before fleet.conf was renamed, a commit leaves
// the old configuration on disk, so the comparison fails; killed after, it matches. A pending
// state that makes the same configuration as the old one matches too, and is rolled forward.
bool Site::pendingServed(FleetState& pending) const
{
    std::string text, config, onDisk, ignored;
    return readText(pendingPath(), text) && parseState(text, pending, ignored) &&
           fleetConfig(pending, config, ignored) && readText(configPath(), onDisk) &&
           onDisk == config;
}

bool Site::begin(FleetState& state, std::string& error)
{
    if (!lock(error) || !load(state, error))
        return false;
    if (exists(pendingPath())) {
        FleetState pending;
        if (pendingServed(pending)) {
            // load has already put this pending state in state, so nothing is read again; the
            // rename makes the disk agree and removes the pending file in one step.
            if (std::rename(pendingPath().c_str(), statePath().c_str()) != 0) {
                error =
                    "cannot put " + pendingPath() + " in place of " + statePath() +
                    " (a change before was cut short after nginx took it): " + std::strerror(errno);
                return false;
            }
            // Otherwise its fleet.conf is not the one in place. Left behind, the file would pass
            // for a served change if a later fleet.conf happened to match it.
            fleetStep("pending state put in place");
        } else if (std::remove(pendingPath().c_str()) != 0) {
            error = "cannot remove " + pendingPath() + ": " + std::strerror(errno);
            return false;
        }
    }
    // Needed after the rename too: the earlier command may have stopped between placing fleet.conf
    // and the reload.
    return reconcile(state, error);
}

bool Site::storeRecord(const std::string& body, const std::string& md5, std::string& error) const
{
    // Compares the bytes, not just the name, so a damaged or cut-off file under this sum is
    // written again.
    std::string stored;
    if (readPublished(md5, stored) && stored == body)
        return true;
    return makeDir(recordsDir() + "/fleet", error) &&
           replaceFile(recordsDir() + "/" + poolPath(md5), body, error);
}

bool Site::readPublished(const std::string& md5, std::string& body) const
{
    std::string reason;
    return readBoundedFile(recordsDir() + "/" + poolPath(md5), MAX_RECORD_FILE, body, reason) ==
           BoundedRead::Ok;
}

namespace {

// With this in front, the file's text cannot equal a bare sum and newline, so reconcile takes an
// unfinished reload as not taken and reloads again.
const char RELOADING[] = "reloading ";

// Checks fleet.conf, already in place, with the site's nginx and reloads it;
// fleet-served.txt says "reloading" until the reload has taken, so that a
// command killed in between leaves the site saying nginx may serve either.
// On a failure, refused: nginx -t refused it; told: nginx was sent the
// reload, and may serve it.
bool reloadWith(const Site& site, const FleetState& state, const std::string& config, bool& refused,
                bool& told, std::string& error)
{
    refused = told = false;
    // A state that names no server has nothing to reload, and fleet-served.txt is left alone.
    if (!namesServer(state))
        return true;
    // Checked before fleet-served.txt is touched: after a refusal it still holds the sum of the
    // configuration before, which is right again once commit puts that one back.
    if (!checkServer(state, error)) {
        refused = true;
        return false;
    }
    const std::string sum = md5(config);
    if (!replaceFile(site.servedPath(), RELOADING + sum + "\n", error))
        return false;
    fleetStep("served: reloading");
    if (!reloadServer(state, error, told))
        return false;
    fleetStep("nginx reloaded");
    // The seam fails without a system call, so errno is set for strerror to have a cause to name.
    errno = EIO;
    if (fleetSeams().failServedWrite) {
        error = "cannot write " + site.servedPath() + ": " + std::strerror(errno);
        return false;
    }
    if (!replaceFile(site.servedPath(), sum + "\n", error))
        return false;
    fleetStep("served");
    return true;
}

} // namespace

bool Site::reconcile(const FleetState& state, std::string& error) const
{
    std::string config, onDisk, served;
    if (!fleetConfig(state, config, error))
        return false;
    const bool same = readText(configPath(), onDisk) && onDisk == config;
    // The newline counts, as reloadWith writes it after the sum. A missing file reads as not
    // taken, so a site that has just been given a server gets its first reload.
    const bool taken =
        !namesServer(state) || (readText(servedPath(), served) && served == md5(config) + "\n");
    if (same && taken)
        return true;
    // When only the reload is missing, fleet.conf is not written again.
    if (!same) {
        if (!replaceFile(configPath(), config, error))
            return false;
        fleetStep("fleet.conf made again from the state");
    }
    bool refused, told;
    // Here refused and told change nothing: fleet.conf already follows the state, so there is
    // nothing to put back.
    if (!reloadWith(*this, state, config, refused, told, error)) {
        error = "the site's state and what nginx serves may differ (a change before was cut "
                "short), and nginx did not take the configuration made from the state:\n" +
                error;
        return false;
    }
    return true;
}

// Call after begin, with the state it gave as before: the configuration made from it is what goes
// back if nginx refuses.
bool Site::commit(const FleetState& before, const FleetState& after, std::string& error,
                  bool withServer) const
{
    std::string newState, newConfig, oldConfig, onDisk;
    // Everything that can fail without writing comes first. The old configuration is made here
    // too, though only a failure further down needs it.
    if (!formatState(after, newState, error) || !fleetConfig(after, newConfig, error) ||
        !checkFleetConfig(newConfig, error) || !fleetConfig(before, oldConfig, error))
        return false;
    // From here until the rename below, the change is pending: once its
    // fleet.conf is in place, the next command completes it.
    if (!replaceFile(pendingPath(), newState, error))
        return false;
    fleetStep("pending state");
    // A change that leaves the configuration's bytes as they were skips nginx and goes straight to
    // the rename of the state.
    if (!readText(configPath(), onDisk) || onDisk != newConfig) {
        if (!replaceFile(configPath(), newConfig, error)) {
            std::remove(pendingPath().c_str());
            return false;
        }
        fleetStep("fleet.conf");
        bool refused = false, told = false;
        if (withServer && !reloadWith(*this, after, newConfig, refused, told, error)) {
            if (told) {
                // nginx was sent the reload and may serve the change: it
                // stands, pending, and the next command completes it.
                error += "\nnginx may serve this change, and " + pendingPath() +
                         " holds it: status shows it, and the next vmc-fleet command puts it "
                         "in place and reloads nginx with it (it does not undo it)";
                return false;
            }
            // The state is still the one before: so is the configuration again.
            // A configuration nginx -t refused was never served: its pending
            // state goes even when fleet.conf cannot be put back, and the next
            // command makes fleet.conf again from the state.
            std::string ignored;
            // The reason goes to ignored, so that error keeps what nginx or the reload said.
            const bool back = replaceFile(configPath(), oldConfig, ignored);
            // If the old configuration is not back and nginx did not refuse the new one,
            // fleet.conf still matches the pending state, which must stay for begin to complete
            // the change.
            if (back || refused)
                std::remove(pendingPath().c_str());
            if (back && refused)
                error += "\nnothing was changed";
            else if (back)
                error += "\nnothing was changed in the state; nginx may serve either: the next "
                         "vmc-fleet command reloads it with the configuration of the state";
            else if (refused)
                error += "\nnothing was changed in the state; fleet.conf could not be put back: "
                         "the next vmc-fleet command makes it again from the state";
            else
                error += "\nfleet.conf could not be put back: the next vmc-fleet command "
                         "completes the change";
            return false;
        }
    }
    // The commit point.
    errno = EIO;
    // The rename replaces the old state whole, so a reader finds one state or the other. On
    // failure the pending file is kept, because fleet.conf already matches it.
    if (fleetSeams().failStateWrite ||
        std::rename(pendingPath().c_str(), statePath().c_str()) != 0) {
        error = "cannot write " + statePath() + ": " + std::strerror(errno) + "\n" +
                (withServer && namesServer(after) ? "nginx already serves this change"
                                                  : "fleet.conf already holds this change") +
                ", and " + pendingPath() +
                " holds it: status shows it, and the next vmc-fleet command puts it in place "
                "(it does not undo it)";
        return false;
    }
    fleetStep("state");
    // Only for the picture: a change made stands whether or not it is told there.
    std::string told;
    for (const FleetEvent& event : changeEvents(before, after, fleetNow()))
        told += formatEvent(event);
    // A change without events does not open or create the file. The text goes out in one write, in
    // append mode, after the events already there.
    const int events = told.empty()
                           ? -1
                           : open(eventsPath().c_str(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (events >= 0) {
        if (write(events, told.data(), told.size()) < 0) {
            // The picture goes without these marks.
        }
        close(events);
    }
    return true;
}

std::vector<FleetEvent> Site::events() const
{
    std::string text;
    return readText(eventsPath(), text) ? parseEvents(text) : std::vector<FleetEvent>();
}

// Gives the first difference found: fleet.conf against the state, then, only if the state names a
// server, fleet-served.txt against fleet.conf's sum.
std::string Site::servedDiffers(const FleetState& state) const
{
    std::string config, onDisk, served, error;
    if (!fleetConfig(state, config, error))
        return error;
    if (!readText(configPath(), onDisk) || onDisk != config)
        return configPath() + " is not what the state makes (a change was cut short)";
    if (!namesServer(state))
        return "";
    if (!readText(servedPath(), served))
        return "nginx has not been reloaded by vmc-fleet yet (the first change reloads it)";
    if (served != md5(config) + "\n")
        return "nginx may serve another configuration than the state's (a change was cut short "
               "or a reload failed)";
    return "";
}
