// Running nginx: checking a configuration (nginx -t) and reloading the
// server. nginx is started directly with its arguments, never through a
// shell, so no path or text can become a command.
#pragma once
#include <string>

#include "state.h"

// Checks a configuration file made by fleetConfig on its own, in a small
// nginx configuration around it in a temporary folder.
bool checkFleetConfig(const std::string& fleetConfigText, std::string& error);
// The site names the nginx that serves it (else it is copied to servers).
bool namesServer(const FleetState& state);
// nginx -t on the site's own nginx (state.nginxConf / nginxPrefix); true
// when the site names none.
bool checkServer(const FleetState& state, std::string& error);
// nginx -s reload; true when the site names no nginx. told: nginx was
// sent the reload, so that it may serve the new configuration even when
// this fails (its old workers did not stop in time).
bool reloadServer(const FleetState& state, std::string& error, bool& told);
