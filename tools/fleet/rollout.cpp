/*
 * Moves one prefix's slot through a rollout, in memory only; saving the state is left to the
 * caller. An empty next means that no rollout is under way. publishRecord fills next, raiseShare
 * widens its share, and at 100 endRollout makes it the base and puts the old base on history, from
 * which withdrawRecord takes it back.
 */
#include "rollout.h"

namespace {

Slot* rolloutOf(FleetState& state, const std::string& prefix, std::string& error)
{
    Slot* slot = state.find(prefix);
    if (!slot || slot->next.empty()) {
        error = slotName(prefix) + ": no record is being rolled out";
        return nullptr;
    }
    return slot;
}

// With base A and next B, the slot ends with base B and A last in history. A first record has no
// base before it, so nothing is pushed.
void endRollout(Slot& slot)
{
    if (!slot.base.empty())
        slot.history.push_back(slot.base);
    slot.base = slot.next;
    slot.next.clear();
    slot.share = 0;
    slot.paused = false;
}

} // namespace

bool publishRecord(FleetState& state, const std::string& prefix, const std::string& md5, int share,
                   std::string& error)
{
    Slot* slot = state.find(prefix);
    if (!slot) {
        state.slots.push_back(Slot{prefix, "", "", 0, false, {}});
        slot = &state.slots.back();
    }
    // Has to come before the check for a rollout under way, which would refuse the same record
    // too.
    if (slot->next == md5)
        return raiseShare(state, prefix, share, error);
    if (!slot->next.empty()) {
        error = slotName(prefix) + ": another record is being rolled out to " +
                std::to_string(slot->share) +
                "% of its boards: raise it to 100 or withdraw it first";
        return false;
    }
    if (slot->base == md5) {
        error = slotName(prefix) + ": every board of it gets this record already";
        return false;
    }
    slot->next = md5;
    slot->share = share;
    if (share == 100)
        endRollout(*slot);
    state.prune();
    return true;
}

bool raiseShare(FleetState& state, const std::string& prefix, int share, std::string& error)
{
    Slot* slot = rolloutOf(state, prefix, error);
    if (!slot)
        return false;
    if (slot->paused) {
        error = slotName(prefix) + ": the rollout is paused at " + std::to_string(slot->share) +
                "%: resume it first";
        return false;
    }
    // An equal share passes and changes nothing: at 25, a request for 25 succeeds and one for 10
    // is refused.
    if (share < slot->share) {
        error = slotName(prefix) + ": the share can only grow (it is " +
                std::to_string(slot->share) +
                "%): a smaller one would take the record back from boards that have it; "
                "withdraw takes it back from all";
        return false;
    }
    slot->share = share;
    if (share == 100)
        endRollout(*slot);
    return true;
}

bool pauseRollout(FleetState& state, const std::string& prefix, bool pause, std::string& error)
{
    Slot* slot = rolloutOf(state, prefix, error);
    if (!slot)
        return false;
    slot->paused = pause;
    return true;
}

bool withdrawRecord(FleetState& state, const std::string& prefix, std::string& error)
{
    Slot* slot = state.find(prefix);
    if (!slot) {
        error = slotName(prefix) + ": nothing is published for it";
        return false;
    }
    if (!slot->next.empty()) {
        // Dropping next is enough, as base stayed in place during the rollout. A paused rollout
        // can be withdrawn too.
        slot->next.clear();
        slot->share = 0;
        slot->paused = false;
    } else if (!slot->history.empty()) {
        // With base C and history A, B, the base becomes B and history keeps A; C is not kept.
        slot->base = slot->history.back();
        slot->history.pop_back();
    } else {
        slot->base.clear();
    }
    state.prune();
    return true;
}
