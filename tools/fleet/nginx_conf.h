// The nginx configuration a site's state makes: included in nginx's http
// block, it sets $vmc_fleet_record, the record file (under the records root)
// for a board that has no ID.txt of its own, and $vmc_fleet_report, where
// boards report how their runs ended. server/update-locations.conf serves it.
#pragma once
#include <string>

#include "state.h"

// The configuration, or false and why when the state holds anything that
// is not a prefix, a digest or a share: nothing else may reach the text.
bool fleetConfig(const FleetState& state, std::string& config, std::string& error);

// Where a published record lies under the records root.
std::string poolPath(const std::string& md5);
