/*
 * Edits one prefix's slot in memory; no function here writes a file. In a slot, base is the
 * settled record and next the one being rolled out to share percent, so an empty next means no
 * rollout is under way. A publisher's requests come through the first four functions, which test
 * everything before they change anything. The policy's path is split: decideRollout only reads a
 * slot and counts and returns an Advice, and applyAdvice then changes the slot. On either path,
 * reaching 100 goes through endRollout, which turns next into base.
 */
#include "rollout.h"

#include <algorithm>

namespace {

// Gives the slot only while it has a next record. On nullptr error is already set, so callers just
// return false.
Slot* rolloutOf(FleetState& state, const std::string& prefix, std::string& error)
{
    Slot* slot = state.find(prefix);
    if (!slot || slot->next.empty()) {
        error = slotName(prefix) + ": no record is being rolled out";
        return nullptr;
    }
    return slot;
}

void clearRollout(Slot& slot)
{
    // Base, history and halted stay as they are: endRollout and applyAdvice rely on that.
    slot.next.clear();
    slot.share = 0;
    slot.paused = false;
    slot.policy = Policy();
    slot.rolloutSince = slot.stepSince = 0;
}

void endRollout(Slot& slot)
{
    // A prefix's first record replaces nothing. An empty base kept in history would count as a
    // record to go back to in withdrawRecord.
    if (!slot.base.empty())
        slot.history.push_back(slot.base);
    // Next must be copied before clearRollout empties it.
    slot.base = slot.next;
    clearRollout(slot);
}

std::string percent(long long share) { return std::to_string(share) + "%"; }

} // namespace

bool publishRecord(FleetState& state, const std::string& prefix, const std::string& md5, int share,
                   const Policy& policy, long long now, std::string& error)
{
    Slot* slot = state.find(prefix);
    if (!slot) {
        state.slots.emplace_back();
        state.slots.back().prefix = prefix;
        slot = &state.slots.back();
    }
    // Tested before the "another record" refusal below, so that publishing the same record again
    // becomes a raise, under raiseShare's rules on pausing and on smaller shares.
    if (slot->next == md5) {
        if (policy.active()) {
            error = slotName(prefix) +
                    ": this record is being rolled out already: its policy stays as it is "
                    "(withdraw it and publish again for another)";
            return false;
        }
        return raiseShare(state, prefix, share, now, error);
    }
    if (!slot->next.empty()) {
        error = slotName(prefix) + ": another record is being rolled out to " +
                percent(slot->share) + " of its boards: raise it to 100 or withdraw it first";
        return false;
    }
    if (slot->base == md5) {
        error = slotName(prefix) + ": every board of it gets this record already";
        return false;
    }
    // Past the refusals: a refused publish keeps the earlier halt on the slot.
    slot->halted = Halt();
    slot->next = md5;
    slot->share = share;
    slot->policy = policy;
    slot->rolloutSince = slot->stepSince = now;
    // A publish straight to 100 is a rollout that ends at once: with base A, publishing B leaves
    // base B and A at the end of history.
    if (share == 100)
        endRollout(*slot);
    state.prune();
    return true;
}

bool raiseShare(FleetState& state, const std::string& prefix, int share, long long now,
                std::string& error)
{
    Slot* slot = rolloutOf(state, prefix, error);
    if (!slot)
        return false;
    if (slot->paused) {
        error = slotName(prefix) + ": the rollout is paused at " + percent(slot->share) +
                ": resume it first";
        return false;
    }
    if (share < slot->share) {
        error = slotName(prefix) + ": the share can only grow (it is " + percent(slot->share) +
                "): a smaller one would take the record back from boards that have it; "
                "withdraw takes it back from all";
        return false;
    }
    // Repeating the present share succeeds but does not restart the step, so its hours and
    // successes so far still count.
    if (share != slot->share)
        slot->stepSince = now;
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
    // stepSince is left alone, so the step goes on ageing while paused and may be due to widen as
    // soon as it is resumed.
    slot->paused = pause;
    return true;
}

bool withdrawRecord(FleetState& state, const std::string& prefix, std::string& error)
{
    Slot* slot = state.find(prefix);
    // A slot can exist with neither record, such as after its first rollout was halted.
    if (!slot || (slot->base.empty() && slot->next.empty())) {
        error = slotName(prefix) + ": nothing is published for it";
        return false;
    }
    slot->halted = Halt();
    // Each call goes back one record. With history A, base B and next C, the first call drops C,
    // the second makes A the base, and the third leaves no base.
    if (!slot->next.empty()) {
        clearRollout(*slot);
    } else if (!slot->history.empty()) {
        slot->base = slot->history.back();
        slot->history.pop_back();
    } else {
        slot->base.clear();
    }
    state.prune();
    return true;
}

Advice decideRollout(const Slot& slot, const RolloutCounts& counts, long long now)
{
    // The halt rules come before the test for a pause, so a paused rollout can still be halted.
    const Policy& policy = slot.policy;
    // A board silent past silent-after counts as a failure it never reported.
    const long long silentFailed = policy.silentAfterHundredths > 0 ? counts.silentPast : 0;
    const long long failed = counts.failed + silentFailed;
    const long long reported = counts.updated + failed;
    std::string failures = std::to_string(failed) + " failed";
    if (silentFailed > 0)
        failures += " (" + std::to_string(silentFailed) + " of them silent " +
                    formatHundredths(policy.silentAfterHundredths) + " h)";
    failures += " of " + std::to_string(reported) + " reported, " + std::to_string(counts.fetched) +
                " fetched, " + std::to_string(counts.silent) + " silent";
    Advice advice;
    advice.failed = failed;
    advice.silentFailed = silentFailed;
    advice.reported = reported;
    // The limit is inclusive: a maxFailed of 3 halts at the third failure.
    if (failed >= policy.maxFailed) {
        advice.decision = Decision::Halt;
        advice.rule = "max-failed";
        advice.why = "halt: " + failures + " (max-failed " + std::to_string(policy.maxFailed) + ")";
        return advice;
    }
    // A share of failures only once enough boards have reported for it to mean something.
    if (policy.maxRateHundredths > 0 && reported >= policy.minUpdated &&
        failed * 10000 >= policy.maxRateHundredths * reported) {
        // The rate is in hundredths of a percent, and multiplying out avoids rounding. At 5%
        // (500), 3 failed of 40 reported gives 30000 >= 20000 and halts; 1 of 40 gives 10000 and
        // does not.
        advice.decision = Decision::Halt;
        advice.rule = "max-failure-rate";
        advice.why = "halt: " + failures + " (max-failure-rate " +
                     formatHundredths(policy.maxRateHundredths) + "%)";
        return advice;
    }
    // A clock set back gives an age of 0, not a negative one.
    const long long age = std::max(0LL, now - slot.stepSince);
    const std::string updated = std::to_string(counts.updatedAtStep) + " updated at this step (" +
                                std::to_string(policy.minUpdated) + " needed)";
    // A hundredth of an hour is 36 s: 5400 s shows as 150 hundredths. The test below compares
    // seconds, so this rounding down touches only the text.
    const std::string old = "the step " + formatHundredths(age / 36) + " h old (" +
                            formatHundredths(policy.minHoursHundredths) + " h needed)";
    const std::string all = updated + ", " + old + "; " + failures;
    const std::string hold = "hold at " + percent(slot.share) + ": ";
    if (slot.paused) {
        advice.why = hold + "paused (resume lets it widen); " + all;
        return advice;
    }
    if (counts.updatedAtStep < policy.minUpdated || age < policy.minHoursHundredths * 36) {
        advice.why = hold + all;
        return advice;
    }
    // Takes the first step above the present share, so steps must be in rising order. With steps
    // 10, 30 and 60, a share of 25 goes to 30, and 60 goes to 100.
    int next = 100;
    for (int step : policy.steps)
        if (step > slot.share) {
            next = step;
            break;
        }
    advice.decision = Decision::Widen;
    advice.share = next;
    advice.why = "widen " + percent(slot.share) + " -> " + percent(next) + ": " + all;
    return advice;
}

void applyAdvice(FleetState& state, const std::string& prefix, const Advice& advice, long long now)
{
    Slot* slot = state.find(prefix);
    if (!slot || slot->next.empty() || advice.decision == Decision::Hold)
        return;
    // Unlike raiseShare, this tests neither a pause nor a smaller share: the advice must come from
    // decideRollout on this same slot.
    if (advice.decision == Decision::Widen) {
        slot->share = advice.share;
        slot->stepSince = now;
        if (advice.share == 100)
            endRollout(*slot);
        return;
    }
    // The halt is filled in before clearRollout, which empties the next and policy it is made
    // from. Base is not touched, so boards go back to it.
    Halt halt;
    halt.md5 = slot->next;
    halt.time = now;
    halt.rule = advice.rule;
    halt.failed = advice.failed;
    halt.reported = advice.reported;
    halt.silent = advice.silentFailed;
    halt.limit = advice.rule == "max-failed" ? std::to_string(slot->policy.maxFailed)
                                             : formatHundredths(slot->policy.maxRateHundredths);
    clearRollout(*slot);
    slot->halted = halt;
}
