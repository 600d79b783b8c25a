#include "site.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "mkrecord.h" // replaceFile
#include "nginx_conf.h"
#include "nginx_run.h"
#include "record/bounded_read.h"
#include "record/build.h"
#include "record/md5.h"
#include "record/record.h"

namespace {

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

bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool readText(const std::string& path, std::string& text)
{
    std::string reason;
    return readBoundedFile(path, 64 * 1024 * 1024, text, reason) == BoundedRead::Ok;
}

} // namespace

Site::~Site()
{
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
    lockFd = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lockFd < 0) {
        error = "cannot open the lock of " + dir + ": " + std::strerror(errno);
        return false;
    }
    for (int i = 0; i < 300; i++) {
        if (flock(lockFd, LOCK_EX | LOCK_NB) == 0)
            return true;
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
    return true;
}

bool Site::storeRecord(const std::string& body, const std::string& md5, std::string& error) const
{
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

bool Site::commit(const FleetState& before, const FleetState& after, std::string& error,
                  bool withServer) const
{
    std::string newConfig, oldConfig, newState, oldState;
    if (!formatState(after, newState, error) || !formatState(before, oldState, error) ||
        !fleetConfig(after, newConfig, error) || !checkFleetConfig(newConfig, error))
        return false;
    const bool hadConfig = readText(configPath(), oldConfig);
    // The state first: should the configuration not follow, the next change
    // makes it again from the state.
    if (!replaceFile(statePath(), newState, error))
        return false;
    if (!replaceFile(configPath(), newConfig, error)) {
        std::string ignored;
        replaceFile(statePath(), oldState, ignored);
        return false;
    }
    if (!withServer)
        return true;
    std::string serverError;
    if (!checkServer(after, serverError)) {
        std::string ignored;
        replaceFile(statePath(), oldState, ignored);
        if (hadConfig)
            replaceFile(configPath(), oldConfig, ignored);
        error = serverError + "\nnothing was changed";
        return false;
    }
    if (!reloadServer(after, error)) {
        error += "\nthe change is saved in " + dir + " but the server still serves the one before";
        return false;
    }
    return true;
}
