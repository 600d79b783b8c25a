#include "state.h"

#include <algorithm>
#include <sstream>

#include "text.h"

namespace {

const char STATE_HEADER[] = "vmc-fleet-state 1";

bool sharePercent(const std::string& text, int& share)
{
    if (text.empty() || text.size() > 2 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    share = std::stoi(text);
    return share >= 1 && share <= 99;
}

} // namespace

bool fitsOnStateLine(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

Slot* FleetState::find(const std::string& prefix)
{
    for (Slot& slot : slots)
        if (slot.prefix == prefix)
            return &slot;
    return nullptr;
}

const Slot* FleetState::find(const std::string& prefix) const
{
    return const_cast<FleetState*>(this)->find(prefix);
}

const Slot* FleetState::parentOf(const Slot& slot) const
{
    const Slot* parent = nullptr;
    for (const Slot& other : slots) {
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
                               [](const Slot& s) { return s.base.empty() && s.next.empty(); }),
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
    else if (slot.next.empty() && (slot.share != 0 || slot.paused))
        error = name + ": a share or pause without a record being rolled out";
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
    for (const Slot& slot : state.slots) {
        out << "slot " << slotName(slot.prefix) << "\n";
        if (!slot.base.empty())
            out << "base " << slot.base << "\n";
        if (!slot.next.empty())
            out << "next " << slot.next << " " << slot.share << (slot.paused ? " paused" : "")
                << "\n";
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
            if (line != STATE_HEADER)
                return fail("not a vmc-fleet state");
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
        } else if (key == "slot" && parts.size() == 1) {
            const std::string prefix = parts[0] == "*" ? EVERY_BOARD_SLOT : parts[0];
            if (state.find(prefix))
                return fail("the prefix " + printableText(parts[0]) + " twice");
            state.slots.push_back(Slot{prefix, "", "", 0, false, {}});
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
