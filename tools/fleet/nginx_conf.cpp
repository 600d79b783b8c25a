#include "nginx_conf.h"

#include <algorithm>
#include <vector>

namespace {

const char DEFAULT_RECORD[] = "default.txt";

} // namespace

std::string poolPath(const std::string& md5) { return "fleet/" + md5 + ".txt"; }

bool fleetConfig(const FleetState& state, std::string& config, std::string& error)
{
    for (const Slot& slot : state.slots)
        if (!slotValid(slot, error))
            return false;

    // What a slot's boards get: a file, or the variable of a slot whose
    // boards are split between two records.
    std::vector<std::string> answer(state.slots.size());
    auto indexOf = [&state](const Slot* slot) { return size_t(slot - state.slots.data()); };
    std::string splits;
    // Parents first (shorter prefixes), so that a split can fall back on its
    // parent's answer.
    std::vector<size_t> order(state.slots.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&state](size_t a, size_t b) {
        return state.slots[a].prefix.size() < state.slots[b].prefix.size();
    });
    for (size_t i : order) {
        const Slot& slot = state.slots[i];
        const Slot* parent = state.parentOf(slot);
        const std::string rest = !slot.base.empty() ? poolPath(slot.base)
                                 : parent           ? answer[indexOf(parent)]
                                                    : DEFAULT_RECORD;
        if (slot.next.empty()) {
            answer[i] = rest;
            continue;
        }
        // The hash of the id with the new record's name: the same board
        // always gets the same answer, a larger share keeps the boards of a
        // smaller one, and each record's first boards are others.
        const std::string n = std::to_string(i);
        splits += "# " + slotName(slot.prefix) + ": " + std::to_string(slot.share) + "% get " +
                  slot.next + (slot.paused ? " (paused)" : "") + "\n";
        splits += "split_clients \"${arg_id}:" + slot.next + "\" $vmc_fleet_pick_" + n + " {\n" +
                  "    " + std::to_string(slot.share) + "% 1;\n    * 0;\n}\n";
        splits += "map $vmc_fleet_pick_" + n + " $vmc_fleet_slot_" + n + " {\n    1 " +
                  poolPath(slot.next) + ";\n    default " + rest + ";\n}\n";
        answer[i] = "$vmc_fleet_slot_" + n;
    }

    // Regular expressions are tried in the order written: the longest prefix first.
    std::vector<size_t> longestFirst(order);
    std::stable_sort(longestFirst.begin(), longestFirst.end(), [&state](size_t a, size_t b) {
        return state.slots[a].prefix.size() > state.slots[b].prefix.size();
    });
    std::string map = "map $arg_id $vmc_fleet_record {\n";
    std::string fallback = DEFAULT_RECORD;
    for (size_t i : longestFirst) {
        if (state.slots[i].prefix.empty())
            fallback = answer[i];
        else
            map += "    ~^" + state.slots[i].prefix + " " + answer[i] + ";\n";
    }
    map += "    default " + fallback + ";\n}\n";

    // Where the record replies ask boards to report (update-locations.conf);
    // empty: nginx sends no such header, and the report location answers 404.
    const std::string report = std::string("map $arg_id $vmc_fleet_report {\n    default ") +
                               (state.reports ? "/report" : "\"\"") + ";\n}\n";
    config = "# Made by vmc-fleet from fleet-state.txt; every change rewrites it whole.\n"
             "# For nginx's http block: $vmc_fleet_record is the record of the longest\n"
             "# published prefix of the id, or default.txt; $vmc_fleet_report where a\n"
             "# board reports how its run ended, or empty.\n" +
             splits + map + report;
    return true;
}
