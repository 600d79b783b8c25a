// The report's picture: how many boards run each version, over the time the
// audit logs and the reports cover, as stacked bands: the versions with the
// most boards each a band, the rest one "other" band, so that the picture
// and its making stay the same size however many versions the logs hold.
// Plain SVG with no script and nothing fetched from elsewhere; every text
// from a log goes through markupText.
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "text.h"

namespace {

const int WIDTH = 960, HEIGHT = 540;
const int LEFT = 70, RIGHT = 230, TOP = 60, BOTTOM = 60; // margins around the plot
const int SAMPLES = 120;
const size_t BANDS = 9; // versions drawn each as a band; the rest are "other"
const char* const COLOURS[] = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f",
                               "#edc948", "#b07aa1", "#ff9da7", "#9c755f"};
const char OTHER_COLOUR[] = "#bab0ac";

struct Event {
    uint32_t time, board, version;
};

std::string number(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The top of the axis: four round steps (1, 2 or 5 times a power of ten)
// that reach most.
long long axisTop(long long most)
{
    // Tries 4, 8, 20, 40, 80, 200 and so on. For most = 7 the top is 8 with steps of 2; for 9 it
    // is 20 with steps of 5.
    for (long long power = 1;; power *= 10)
        for (long long times : {1, 2, 5})
            if (4 * power * times >= most)
                return 4 * power * times;
}

// A tick's label, as fine as the ticks' spacing needs for no two to read the
// same: seconds under a minute apart, the day from a day apart.
std::string tickLabel(long long at, long long spacing)
{
    if (spacing < 60)
        return formatSecond(at).substr(11);
    if (spacing >= 86400)
        return formatMinute(at).substr(0, 10);
    return formatMinute(at).substr(spacing >= 3600 ? 5 : 11);
}

const char MARK_COLOUR[] = "#c00000";

} // namespace

std::string FleetReport::chart(const std::vector<FleetEvent>& allMarks) const
{
    // Each record's version, records of the same VER as one version.
    std::vector<std::string> versions;
    std::unordered_map<std::string, uint32_t> versionIndexes;
    std::vector<uint32_t> recordVersion(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry& entry = entries[i];
        const std::string name = entry.row.versionKnown       ? entry.row.version
                                 : entry.reportedVersionKnown ? entry.reportedVersion
                                                              : "?";
        const auto found = versionIndexes.emplace(name, uint32_t(versions.size()));
        if (found.second)
            versions.push_back(name);
        recordVersion[i] = found.first->second;
    }
    // A board moves to a record's version at its first and at its latest
    // success with it: enough to draw a board that went back to a version.
    std::vector<Event> events;
    pairs.forEach([&](uint64_t key, const Pair& pair) {
        const Decided decided = decide(pair);
        const uint32_t version = recordVersion[key >> 32];
        if (decided.firstSuccess != 0)
            events.push_back(Event{decided.firstSuccess, uint32_t(key), version});
        if (decided.lastSuccess != decided.firstSuccess)
            events.push_back(Event{decided.lastSuccess, uint32_t(key), version});
    });
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.time != b.time     ? a.time < b.time
               : a.board != b.board ? a.board < b.board
                                    : a.version < b.version;
    });
    long long start = events.empty() ? 0 : events.front().time;
    long long end = events.empty() ? 0 : events.back().time;
    // The marks of the records the logs name: the span takes them in.
    std::vector<FleetEvent> marks;
    for (const FleetEvent& mark : allMarks)
        if (byMd5.count(mark.md5)) {
            marks.push_back(mark);
            start = events.empty() && marks.size() == 1 ? mark.time : std::min(start, mark.time);
            end = events.empty() && marks.size() == 1 ? mark.time : std::max(end, mark.time);
        }
    if (end - start < 60) {
        start -= 1800;
        end += 1800;
    }

    // Boards on each version at each sample time (a board is on the version
    // of its latest success), walked twice: first for each version's most
    // boards, then for the bands of the largest and "other".
    std::vector<size_t> firstSeen; // versions in the order they first appear
    std::vector<long long> peak(versions.size(), 0);
    std::vector<int> band(versions.size(), -1); // band of each version; BANDS: other
    std::vector<std::vector<long long>> samples(SAMPLES, std::vector<long long>(BANDS + 1, 0));
    long long most = 1;
    for (int pass = 0; pass < 2; pass++) {
        std::vector<int64_t> boardVersion(boardCount, -1);
        std::vector<long long> onVersion(versions.size(), 0);
        std::vector<bool> listed(versions.size(), false);
        size_t next = 0;
        for (int k = 0; k < SAMPLES; k++) {
            const long long at = start + (end - start) * k / (SAMPLES - 1);
            for (; next < events.size() && events[next].time <= at; next++) {
                const Event& event = events[next];
                if (boardVersion[event.board] >= 0)
                    onVersion[size_t(boardVersion[event.board])]--;
                boardVersion[event.board] = event.version;
                onVersion[event.version]++;
                if (pass == 0 && !listed[event.version]) {
                    listed[event.version] = true;
                    firstSeen.push_back(event.version);
                }
            }
            long long total = 0;
            for (size_t v = 0; v < versions.size(); v++) {
                total += onVersion[v];
                if (pass == 0)
                    peak[v] = std::max(peak[v], onVersion[v]);
                else
                    samples[size_t(k)][size_t(band[v] < 0 ? BANDS : band[v])] += onVersion[v];
            }
            most = std::max(most, total);
        }
        if (pass == 0) {
            std::vector<size_t> largest = firstSeen;
            std::stable_sort(largest.begin(), largest.end(),
                             [&peak](size_t a, size_t b) { return peak[a] > peak[b]; });
            largest.resize(std::min(largest.size(), BANDS));
            // Bands in the order the versions first appear: the oldest at the bottom.
            int n = 0;
            for (size_t v : firstSeen)
                if (std::find(largest.begin(), largest.end(), v) != largest.end())
                    band[v] = n++;
        }
    }
    size_t bands = 0; // drawn, besides other
    for (int b : band)
        bands += b >= 0;
    const size_t others = firstSeen.size() - bands;
    const long long top = axisTop(most);
    const double plotWidth = WIDTH - LEFT - RIGHT, plotHeight = HEIGHT - TOP - BOTTOM;
    auto x = [&](int k) { return number(LEFT + plotWidth * k / (SAMPLES - 1)); };
    auto y = [&](long long boardsOn) {
        return number(TOP + plotHeight * (1.0 - double(boardsOn) / double(top)));
    };

    std::string svg = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(WIDTH) + "\" height=\"" + std::to_string(HEIGHT) +
                      "\" viewBox=\"0 0 " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) +
                      "\" font-family=\"sans-serif\" font-size=\"13\">\n"
                      "<title>Boards on each version</title>\n"
                      "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
                      "<text x=\"" +
                      std::to_string(LEFT) +
                      "\" y=\"32\" font-size=\"18\">Boards on each version, " +
                      formatMinute(start) + " to " + formatMinute(end) + " UTC</text>\n";

    // The bands, "other" at the bottom, then the oldest version.
    std::vector<size_t> drawOrder;
    if (others > 0)
        drawOrder.push_back(BANDS);
    for (size_t b = 0; b < bands; b++)
        drawOrder.push_back(b);
    std::vector<long long> below(SAMPLES, 0);
    for (size_t b : drawOrder) {
        std::string upper, lower;
        for (int k = 0; k < SAMPLES; k++) {
            const long long base = below[size_t(k)];
            upper += x(k) + "," + y(base + samples[size_t(k)][b]) + " ";
            lower = x(k) + "," + y(base) + " " + lower;
            below[size_t(k)] = base + samples[size_t(k)][b];
        }
        svg += "<polygon fill=\"" + std::string(b == BANDS ? OTHER_COLOUR : COLOURS[b]) +
               "\" stroke=\"none\" points=\"" + upper + lower + "\"/>\n";
    }

    // Axes, with the time along the bottom and the boards up the side.
    svg += "<g stroke=\"#333333\" fill=\"none\">\n<line x1=\"" + std::to_string(LEFT) + "\" y1=\"" +
           y(0) + "\" x2=\"" + number(LEFT + plotWidth) + "\" y2=\"" + y(0) + "\"/>\n<line x1=\"" +
           std::to_string(LEFT) + "\" y1=\"" + y(0) + "\" x2=\"" + std::to_string(LEFT) +
           "\" y2=\"" + y(top) + "\"/>\n</g>\n";
    long long lastCount = -1;
    // The ticks are samples apart: the closest two are this far apart.
    const long long spacing = (end - start) * ((SAMPLES - 1) / 4) / (SAMPLES - 1);
    for (int tick = 0; tick <= 4; tick++) {
        const int k = tick * (SAMPLES - 1) / 4;
        const long long at = start + (end - start) * k / (SAMPLES - 1);
        svg += "<text x=\"" + x(k) + "\" y=\"" + number(HEIGHT - BOTTOM + 20) +
               "\" text-anchor=\"middle\" font-size=\"11\">" + tickLabel(at, spacing) + "</text>\n";
        const long long count = top * tick / 4;
        if (count != lastCount)
            svg += "<text x=\"" + std::to_string(LEFT - 8) + "\" y=\"" + y(count) +
                   "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + std::to_string(count) +
                   "</text>\n";
        lastCount = count;
    }
    svg += "<text transform=\"translate(" + std::to_string(LEFT - 52) + "," +
           number(TOP + plotHeight / 2) +
           ") rotate(-90)\" text-anchor=\"middle\" font-size=\"12\">boards</text>\n";
    // The rollouts' changes, each a line across the plot at its time.
    for (size_t i = 0; i < marks.size(); i++) {
        const FleetEvent& mark = marks[i];
        const double at = LEFT + plotWidth * double(mark.time - start) / double(end - start);
        std::string what = mark.kind + " " + markupText(slotName(mark.prefix));
        if (mark.kind == "publish" || mark.kind == "widen")
            what += " " + std::to_string(mark.share) + "%";
        svg += "<line x1=\"" + number(at) + "\" y1=\"" + y(top) + "\" x2=\"" + number(at) +
               "\" y2=\"" + y(0) + "\" stroke=\"" + MARK_COLOUR +
               "\" stroke-dasharray=\"4 3\"/>\n<text x=\"" + number(at + 3) + "\" y=\"" +
               number(TOP + 12 + 13 * double(i % 4)) + "\" font-size=\"11\" fill=\"" + MARK_COLOUR +
               "\">" + what + "</text>\n";
    }
    svg += "<text x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(HEIGHT - 12) +
           "\" font-size=\"11\">boards whose latest successful update (audit logs and reports) "
           "was to each version</text>\n";

    // The legend: each band with its boards at the end.
    const int legendX = WIDTH - RIGHT + 20;
    std::vector<std::string> legend(BANDS + 1);
    for (size_t v = 0; v < versions.size(); v++)
        if (band[v] >= 0)
            legend[size_t(band[v])] = markupText(versions[v]);
    legend[BANDS] = "other (" + std::to_string(others) + " versions)";
    int row = 0;
    for (size_t b = 0; b <= BANDS; b++) {
        if (b < BANDS ? b >= bands : others == 0)
            continue;
        const int rowY = TOP + 22 * row++;
        svg += "<rect x=\"" + std::to_string(legendX) + "\" y=\"" + std::to_string(rowY) +
               "\" width=\"14\" height=\"14\" fill=\"" + (b == BANDS ? OTHER_COLOUR : COLOURS[b]) +
               "\"/>\n<text x=\"" + std::to_string(legendX + 20) + "\" y=\"" +
               std::to_string(rowY + 12) + "\">" + legend[b] + ": " +
               std::to_string(samples.back()[b]) + "</text>\n";
    }
    if (firstSeen.empty())
        svg += "<text x=\"" + number(LEFT + plotWidth / 2) + "\" y=\"" +
               number(TOP + plotHeight / 2) +
               "\" text-anchor=\"middle\">No update ended with success in these logs</text>\n";
    return svg + "</svg>\n";
}
