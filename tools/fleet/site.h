// A publishing site: one folder with the records root nginx serves
// (records/: default.txt, ID.txt per board, fleet/MD5.txt per published
// record), the configuration made for nginx's http block (fleet.conf), the
// state it is made from (fleet-state.txt), and what the site's nginx last
// took (fleet-served.txt). Every change goes one way: begin (lock, load,
// settle a change cut short, make what is served agree with the state), the
// change, commit. A change goes in whole or not at all, and one that nginx
// may have taken is never undone: commit writes the state it is about to
// serve (fleet-state.pending) before fleet.conf and the reload, and once
// that fleet.conf is in place, nginx serves it at any reload, so the next
// command rolls forward to the pending state, never back.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "state.h"

class Site {
public:
    // notices: where a wait for the lock is told (null: nowhere).
    explicit Site(std::string dir, std::ostream* notices = nullptr)
        : dir(std::move(dir)), notices(notices)
    {
    }
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    std::string recordsDir() const { return dir + "/records"; }
    std::string configPath() const { return dir + "/fleet.conf"; }
    std::string statePath() const { return dir + "/fleet-state.txt"; }
    // The state a commit is putting in place, from before its reload to its
    // commit point.
    std::string pendingPath() const { return dir + "/fleet-state.pending"; }
    // The MD5 sum of the fleet.conf of the site's nginx's last reload, or
    // "reloading MD5" while one is under way.
    std::string servedPath() const { return dir + "/fleet-served.txt"; }
    // Each rollout's publish, widening, halt and withdraw, for the report's
    // picture (changeEvents), appended after each change's commit point.
    std::string eventsPath() const { return dir + "/fleet-events.txt"; }
    // The events kept; none when there is no such file.
    std::vector<FleetEvent> events() const;

    // Makes the folders, default.txt and an empty state where they are
    // missing; keeps whatever is there.
    bool create(std::string& error);
    // Waits up to 30 s for any other vmc-fleet changing this site, saying
    // so at once.
    bool lock(std::string& error);
    // The state nginx serves: fleet-state.txt, or the pending state of a
    // commit cut short after its fleet.conf was in place.
    bool load(FleetState& state, std::string& error) const;
    // The start of a change: lock, load, the pending state put in place (or
    // dropped, when its fleet.conf never was), and reconcile.
    bool begin(FleetState& state, std::string& error);
    // Lays a record into the records tree under its MD5 sum (once: the same
    // sum is the same record). Written beside and renamed, never in place.
    bool storeRecord(const std::string& body, const std::string& md5, std::string& error) const;
    // The bytes of a published record; false when it cannot be read.
    bool readPublished(const std::string& md5, std::string& body) const;
    // Makes what is served agree with the state, when a command before was
    // cut short: fleet.conf made again from the state and, if the site
    // names an nginx that did not take it, checked and reloaded.
    bool reconcile(const FleetState& state, std::string& error) const;
    // Puts a changed state in place, after begin: the configuration it makes
    // is checked with nginx -t on its own; the state is written as pending;
    // the configuration is renamed into place and, withServer, checked with
    // the site's nginx (if it names one), which is then reloaded; then the
    // pending state is renamed over the state. A change nginx refused, or
    // whose reload was never sent, puts the old configuration back and drops
    // the pending state; one whose reload nginx was sent (it may serve it,
    // whatever failed after) or whose state cannot be renamed stands, and
    // says that the next command completes it.
    bool commit(const FleetState& before, const FleetState& after, std::string& error,
                bool withServer = true) const;
    // Empty when nginx serves what the state makes, as far as the site knows;
    // else why it may not.
    std::string servedDiffers(const FleetState& state) const;

private:
    // A pending state left by a commit cut short: read, and whether its
    // fleet.conf is the one in place.
    bool pendingServed(FleetState& pending) const;

    std::string dir;
    std::ostream* notices;
    int lockFd = -1;
};
