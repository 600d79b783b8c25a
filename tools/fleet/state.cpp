#include "state.h"

#include <algorithm>
#include <sstream>

#include "text.h"

namespace {

// Version 2 adds reports, since, policy and halted; version 1 files read as
// a site that asks for reports, with rollouts that have no policy.
const char STATE_HEADER[] = "vmc-fleet-state 2";
const char OLD_STATE_HEADER[] = "vmc-fleet-state 1";
const long long LARGEST_COUNT = 1000000000000LL;

bool digitsOnly(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool sharePercent(const std::string& text, int& share)
{
    if (text.size() > 2 || !digitsOnly(text))
        return false;
    share = std::stoi(text);
    return share >= 1 && share <= 99;
}

// A count or a time in seconds: digits only, no sign.
bool readCount(const std::string& text, long long& value)
{
    if (text.size() > 13 || !digitsOnly(text))
        return false;
    value = std::stoll(text);
    return value <= LARGEST_COUNT * 10;
}

bool readPolicy(const std::vector<std::string>& words, Policy& policy, std::string& error)
{
    policy = Policy();
    bool updated = false, failed = false;
    for (const std::string& word : words) {
        const size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
        bool ok = false;
        if (key == "steps")
            ok = readSteps(value, policy.steps);
        else if (key == "min-updated")
            ok = updated = readCount(value, policy.minUpdated);
        else if (key == "max-failed")
            ok = failed = readCount(value, policy.maxFailed);
        else if (key == "max-failure-rate")
            ok = readHundredths(value, 10000, policy.maxRateHundredths);
        else if (key == "min-hours")
            ok = readHundredths(value, 100 * 24 * 366, policy.minHoursHundredths);
        else if (key == "silent-after")
            ok = readHundredths(value, 100 * 24 * 366, policy.silentAfterHundredths) &&
                 policy.silentAfterHundredths > 0;
        if (!ok) {
            error = "a policy word that does not read: " + printableText(word);
            return false;
        }
    }
    if (policy.steps.empty() || !updated || !failed) {
        error = "a policy needs steps, min-updated and max-failed";
        return false;
    }
    return true;
}

std::string formatPolicy(const Policy& policy)
{
    std::string words = "steps=" + formatSteps(policy.steps) +
                        " min-updated=" + std::to_string(policy.minUpdated) +
                        " max-failed=" + std::to_string(policy.maxFailed);
    if (policy.maxRateHundredths > 0)
        words += " max-failure-rate=" + formatHundredths(policy.maxRateHundredths);
    if (policy.minHoursHundredths > 0)
        words += " min-hours=" + formatHundredths(policy.minHoursHundredths);
    if (policy.silentAfterHundredths > 0)
        words += " silent-after=" + formatHundredths(policy.silentAfterHundredths);
    return words;
}

bool limitText(const std::string& text)
{
    long long ignored;
    return readHundredths(text, LARGEST_COUNT, ignored);
}

} // namespace

bool Policy::operator==(const Policy& other) const
{
    return steps == other.steps && minUpdated == other.minUpdated && maxFailed == other.maxFailed &&
           maxRateHundredths == other.maxRateHundredths &&
           minHoursHundredths == other.minHoursHundredths &&
           silentAfterHundredths == other.silentAfterHundredths;
}

bool readHundredths(const std::string& text, long long most, long long& hundredths)
{
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string part = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.size() > 12 || !digitsOnly(whole) || (dot != std::string::npos && part.empty()) ||
        part.size() > 2 || (!part.empty() && !digitsOnly(part)))
        return false;
    hundredths = std::stoll(whole) * 100 +
                 (part.empty() ? 0 : std::stoll(part) * (part.size() == 1 ? 10 : 1));
    return hundredths <= most;
}

std::string formatHundredths(long long hundredths)
{
    std::string text = std::to_string(hundredths / 100);
    const long long part = hundredths % 100;
    if (part != 0)
        text += "." + std::string(part < 10 ? "0" : "") +
                std::to_string(part % 10 == 0 ? part / 10 : part);
    return text;
}

bool readSteps(const std::string& text, std::vector<int>& steps)
{
    steps.clear();
    std::istringstream in(text);
    for (std::string step; std::getline(in, step, ',');) {
        if (step.size() > 3 || !digitsOnly(step))
            return false;
        const int share = std::stoi(step);
        if (share < 1 || share > 100 || (!steps.empty() && share <= steps.back()))
            return false;
        steps.push_back(share);
    }
    if (!text.empty() && text.back() == ',')
        return false;
    return steps.size() >= 2 && steps.back() == 100;
}

std::string formatSteps(const std::vector<int>& steps)
{
    std::string text;
    for (int step : steps)
        text += (text.empty() ? "" : ",") + std::to_string(step);
    return text;
}

std::string describePolicy(const Policy& policy)
{
    std::string steps;
    for (int step : policy.steps)
        steps += (steps.empty() ? "" : " ") + std::to_string(step) + "%";
    std::string text = steps + ", each after " + std::to_string(policy.minUpdated) + " updated";
    if (policy.minHoursHundredths > 0)
        text += " and " + formatHundredths(policy.minHoursHundredths) + " h";
    text += "; halt at " + std::to_string(policy.maxFailed) + " failed";
    if (policy.maxRateHundredths > 0)
        text += " or " + formatHundredths(policy.maxRateHundredths) + "% failed of " +
                std::to_string(policy.minUpdated) + " or more reported";
    if (policy.silentAfterHundredths > 0)
        text += "; a board silent " + formatHundredths(policy.silentAfterHundredths) +
                " h after its fetch has failed";
    return text;
}

bool fitsOnStateLine(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// The pointer goes into the slots vector: adding a slot or calling prune can leave it dangling.
Slot* FleetState::find(const std::string& prefix)
{
    for (Slot& slot : slots)
        if (slot.prefix == prefix)
            return &slot;
    return nullptr;
}

const Slot* FleetState::find(const std::string& prefix) const
{
    // The other find only reads, so dropping const here changes nothing, and the return type puts
    // it back.
    return const_cast<FleetState*>(this)->find(prefix);
}

const Slot* FleetState::parentOf(const Slot& slot) const
{
    const Slot* parent = nullptr;
    for (const Slot& other : slots) {
        // The strict size test keeps a slot from being its own parent. With the slots "", "1E" and
        // "1E95", the parent of "1E95" is "1E", that of "1E" is "", and "" has none.
        if (other.prefix.size() < slot.prefix.size() &&
            slot.prefix.compare(0, other.prefix.size(), other.prefix) == 0 &&
            (!parent || other.prefix.size() > parent->prefix.size()))
            parent = &other;
    }
    return parent;
}

void FleetState::prune()
{
    slots.erase(std::remove_if(slots.begin(), slots.end(),
                               [](const Slot& s) {
                                   return s.base.empty() && s.next.empty() && s.halted.md5.empty();
                               }),
                slots.end());
    std::sort(slots.begin(), slots.end(),
              [](const Slot& a, const Slot& b) { return a.prefix < b.prefix; });
}

std::string slotName(const std::string& prefix) { return prefix.empty() ? "*" : prefix; }

bool slotValid(const Slot& slot, std::string& error)
{
    const std::string name = slotName(slot.prefix);
    if (!slot.prefix.empty() && (slot.prefix.size() > 118 || !isUpperHex(slot.prefix)))
        error = "the prefix " + printableText(slot.prefix) + " is not hexadecimal digits";
    else if (!slot.base.empty() && !isMd5Text(slot.base))
        error = name + ": its record is not named by an MD5 sum";
    else if (!slot.next.empty() && !isMd5Text(slot.next))
        error = name + ": its new record is not named by an MD5 sum";
    else if (!slot.next.empty() && (slot.share < 1 || slot.share > 99))
        error = name + ": a share must be 1 to 99 percent while a record is rolled out";
    else if (slot.next.empty() && (slot.share != 0 || slot.paused || slot.policy.active() ||
                                   slot.rolloutSince != 0 || slot.stepSince != 0))
        error = name + ": a share, pause, policy or time without a record being rolled out";
    else if (slot.policy.active() &&
             (slot.policy.minUpdated < 1 || slot.policy.maxFailed < 1 ||
              slot.policy.minUpdated > LARGEST_COUNT || slot.policy.maxFailed > LARGEST_COUNT ||
              slot.policy.steps.size() < 2 || slot.policy.steps.back() != 100 ||
              !std::is_sorted(slot.policy.steps.begin(), slot.policy.steps.end())))
        error = name + ": its policy needs rising steps to 100, min-updated and max-failed of 1 "
                       "or more";
    else if (!slot.halted.md5.empty() &&
             (!isMd5Text(slot.halted.md5) ||
              (slot.halted.rule != "max-failed" && slot.halted.rule != "max-failure-rate") ||
              slot.halted.failed < 0 || slot.halted.reported < slot.halted.failed ||
              slot.halted.silent > slot.halted.failed || !limitText(slot.halted.limit)))
        error = name + ": its halt is not one this tool wrote";
    else if (!std::all_of(slot.history.begin(), slot.history.end(), isMd5Text))
        error = name + ": an earlier record is not named by an MD5 sum";
    else
        return true;
    return false;
}

bool formatState(const FleetState& state, std::string& text, std::string& error)
{
    for (const std::string* path : {&state.nginxConf, &state.nginxPrefix})
        if (!fitsOnStateLine(*path)) {
            error = "the nginx path " + printableText(*path) + " holds a control character";
            return false;
        }
    for (const Slot& slot : state.slots)
        if (!slotValid(slot, error))
            return false;
    std::ostringstream out;
    out << STATE_HEADER << "\n";
    if (!state.nginxConf.empty())
        out << "nginx-conf " << state.nginxConf << "\n";
    if (!state.nginxPrefix.empty())
        out << "nginx-prefix " << state.nginxPrefix << "\n";
    out << "reports " << (state.reports ? "on" : "off") << "\n";
    for (const Slot& slot : state.slots) {
        out << "slot " << slotName(slot.prefix) << "\n";
        if (!slot.base.empty())
            out << "base " << slot.base << "\n";
        if (!slot.next.empty())
            out << "next " << slot.next << " " << slot.share << (slot.paused ? " paused" : "")
                << "\n";
        if (!slot.next.empty())
            out << "since " << slot.rolloutSince << " " << slot.stepSince << "\n";
        if (slot.policy.active())
            out << "policy " << formatPolicy(slot.policy) << "\n";
        if (!slot.halted.md5.empty())
            out << "halted " << slot.halted.md5 << " " << slot.halted.time << " "
                << slot.halted.rule << " " << slot.halted.failed << " " << slot.halted.reported
                << " " << slot.halted.limit
                << (slot.halted.silent > 0 ? " " + std::to_string(slot.halted.silent) : "") << "\n";
        for (const std::string& md5 : slot.history)
            out << "earlier " << md5 << "\n";
    }
    text = out.str();
    return true;
}

bool parseState(const std::string& text, FleetState& state, std::string& error)
{
    state = FleetState();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    Slot* slot = nullptr;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        number++;
        if (number == 1) {
            if (line != STATE_HEADER && line != OLD_STATE_HEADER)
                return fail("not a vmc-fleet state (of this version or the one before)");
            continue;
        }
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        std::istringstream words(value);
        std::vector<std::string> parts;
        for (std::string word; words >> word;)
            parts.push_back(word);
        if ((key == "nginx-conf" || key == "nginx-prefix") && !value.empty()) {
            // One server, named once, by a path that is one line.
            if (!state.nginxConf.empty() || !state.nginxPrefix.empty())
                return fail("a second nginx path");
            if (!fitsOnStateLine(value))
                return fail("the nginx path " + printableText(value) +
                            " holds a control character");
            (key == "nginx-conf" ? state.nginxConf : state.nginxPrefix) = value;
        } else if (key == "reports" && (value == "on" || value == "off")) {
            state.reports = value == "on";
        } else if (key == "slot" && parts.size() == 1) {
            const std::string prefix = parts[0] == "*" ? EVERY_BOARD_SLOT : parts[0];
            if (state.find(prefix))
                return fail("the prefix " + printableText(parts[0]) + " twice");
            state.slots.emplace_back();
            state.slots.back().prefix = prefix;
            slot = &state.slots.back();
        } else if (slot && key == "base" && parts.size() == 1 && slot->base.empty()) {
            slot->base = parts[0];
        } else if (slot && key == "next" && (parts.size() == 2 || parts.size() == 3) &&
                   slot->next.empty()) {
            slot->next = parts[0];
            if (!sharePercent(parts[1], slot->share))
                return fail("a share must be 1 to 99 percent");
            if (parts.size() == 3 && parts[2] != "paused")
                return fail("unknown word " + printableText(parts[2]));
            slot->paused = parts.size() == 3;
        } else if (slot && key == "since" && parts.size() == 2 && !slot->next.empty() &&
                   slot->stepSince == 0) {
            if (!readCount(parts[0], slot->rolloutSince) || !readCount(parts[1], slot->stepSince))
                return fail("a time is seconds since 1970");
        } else if (slot && key == "policy" && !slot->policy.active()) {
            if (!readPolicy(parts, slot->policy, error))
                return fail(error);
        } else if (slot && key == "halted" && (parts.size() == 6 || parts.size() == 7) &&
                   slot->halted.md5.empty()) {
            Halt& halt = slot->halted;
            halt.md5 = parts[0];
            halt.rule = parts[2];
            halt.limit = parts[5];
            if (!readCount(parts[1], halt.time) || !readCount(parts[3], halt.failed) ||
                !readCount(parts[4], halt.reported) ||
                (parts.size() == 7 && !readCount(parts[6], halt.silent)))
                return fail("a halt's time and counts are whole numbers");
        } else if (slot && key == "earlier" && parts.size() == 1) {
            slot->history.push_back(parts[0]);
        } else {
            return fail("unknown item " + printableText(line.substr(0, 40)));
        }
        if (slot && !slotValid(*slot, error))
            return fail(error);
    }
    if (number == 0)
        return fail("empty");
    return true;
}

std::vector<FleetEvent> changeEvents(const FleetState& before, const FleetState& after,
                                     long long now)
{
    std::vector<FleetEvent> events;
    std::vector<std::string> prefixes;
    for (const FleetState* state : {&before, &after})
        for (const Slot& slot : state->slots)
            if (std::find(prefixes.begin(), prefixes.end(), slot.prefix) == prefixes.end())
                prefixes.push_back(slot.prefix);
    const Slot none;
    for (const std::string& prefix : prefixes) {
        const Slot& b = before.find(prefix) ? *before.find(prefix) : none;
        const Slot& a = after.find(prefix) ? *after.find(prefix) : none;
        auto add = [&](const char* kind, const std::string& md5, int share, long long at) {
            events.push_back({at, kind, prefix, md5, share});
        };
        if (!a.next.empty() && a.next != b.next)
            add("publish", a.next, a.share, now);
        else if (!a.next.empty() && a.share > b.share)
            add("widen", a.next, a.share, now);
        else if (!b.next.empty() && a.next.empty() && a.base == b.next)
            add("widen", b.next, 100, now);
        else if (!b.next.empty() && a.next.empty() && a.halted.md5 == b.next &&
                 a.halted.time != b.halted.time)
            add("halt", b.next, 0, a.halted.time);
        else if (!b.next.empty() && a.next.empty())
            add("withdraw", b.next, 0, now);
        else if (a.base != b.base && !a.base.empty() &&
                 std::find(b.history.begin(), b.history.end(), a.base) == b.history.end())
            add("publish", a.base, 100, now);
        else if (a.base != b.base && !b.base.empty())
            add("withdraw", b.base, 0, now);
    }
    return events;
}

std::string formatEvent(const FleetEvent& event)
{
    return std::to_string(event.time) + " " + event.kind + " " + slotName(event.prefix) + " " +
           event.md5 + " " + std::to_string(event.share) + "\n";
}

std::vector<FleetEvent> parseEvents(const std::string& text)
{
    std::vector<FleetEvent> events;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string time, kind, prefix, md5, share, more;
        FleetEvent event;
        if (!(words >> time >> kind >> prefix >> md5 >> share) || (words >> more) ||
            !readCount(time, event.time) || !isMd5Text(md5) || share.size() > 3 ||
            !digitsOnly(share) ||
            (kind != "publish" && kind != "widen" && kind != "halt" && kind != "withdraw") ||
            (prefix != "*" && (prefix.size() > 118 || !isUpperHex(prefix))))
            continue;
        event.kind = kind;
        event.prefix = prefix == "*" ? "" : prefix;
        event.md5 = md5;
        event.share = std::stoi(share);
        events.push_back(event);
    }
    return events;
}
