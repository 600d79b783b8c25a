// A publishing site: one folder with the records root nginx serves
// (records/: default.txt, ID.txt per board, fleet/MD5.txt per published
// record), the configuration made for nginx's http block (fleet.conf) and the
// state it is made from (fleet-state.txt). Changes take the site's lock and
// go in whole or not at all.
#pragma once
#include <string>

#include "state.h"

class Site {
public:
    explicit Site(std::string dir) : dir(std::move(dir)) {}
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    std::string recordsDir() const { return dir + "/records"; }
    std::string configPath() const { return dir + "/fleet.conf"; }
    std::string statePath() const { return dir + "/fleet-state.txt"; }

    // Makes the folders, default.txt and an empty state where they are
    // missing; keeps whatever is there.
    bool create(std::string& error);
    // Waits up to 30 s for any other vmc-fleet changing this site.
    bool lock(std::string& error);
    bool load(FleetState& state, std::string& error) const;
    // Lays a record into the records tree under its MD5 sum (once: the same
    // sum is the same record). Written beside and renamed, never in place.
    bool storeRecord(const std::string& body, const std::string& md5, std::string& error) const;
    // The bytes of a published record; false when it cannot be read.
    bool readPublished(const std::string& md5, std::string& body) const;
    // Puts a changed state in place: the configuration it makes is checked
    // with nginx -t first; then the state and the configuration are each
    // renamed into place and, withServer, the site's nginx (if it names one)
    // checked with them and reloaded. A refused change puts the old files back.
    bool commit(const FleetState& before, const FleetState& after, std::string& error,
                bool withServer = true) const;

private:
    std::string dir;
    int lockFd = -1;
};
