// A publishing site: one folder with the records root nginx serves
// (records/: default.txt, ID.txt per board, fleet/MD5.txt per published
// record), the configuration made for nginx's http block (fleet.conf), the
// state it is made from (fleet-state.txt), and what the site's nginx last
// took (fleet-served.txt). Changes take the site's lock and go in whole or
// not at all: a command killed at any step and run again first makes what is
// served agree with the state, then makes its change once.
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
    // The MD5 sum of the fleet.conf of the site's nginx's last reload, or
    // "reloading MD5" while one is under way.
    std::string servedPath() const { return dir + "/fleet-served.txt"; }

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
    // Makes what is served agree with the state, when a command before was
    // cut short: fleet.conf made again from the state and, if the site
    // names an nginx that did not take it, checked and reloaded.
    bool reconcile(const FleetState& state, std::string& error) const;
    // Puts a changed state in place, after reconcile: the configuration it
    // makes is checked with nginx -t on its own, renamed into place and,
    // withServer, checked with the site's nginx (if it names one), which is
    // then reloaded; only then is the new state renamed into place, the
    // change's commit point. A refused change puts the old configuration back.
    bool commit(const FleetState& before, const FleetState& after, std::string& error,
                bool withServer = true) const;
    // Empty when nginx serves what the state makes, as far as the site knows;
    // else why it may not.
    std::string servedDiffers(const FleetState& state) const;

private:
    std::string dir;
    int lockFd = -1;
};
