// The report's picture: how many boards run each version, over the time the
// audit logs cover, as stacked bands. Plain SVG with no script and nothing
// fetched from elsewhere; every text from a log goes through markupText.
#include "report.h"

#include <algorithm>
#include <cstdio>

#include "text.h"

namespace {

// Draws the version history as one SVG text. The successful runs are sorted by time and walked
// once over 120 evenly spaced sample times, with a running count of boards per version copied at
// each sample. The axis height, the bands and the legend are all taken from those samples, so
// sampling has to be finished before drawing starts. The order in which versions first appear
// fixes the stacking, the colours and the legend rows alike.
const int WIDTH = 960, HEIGHT = 540;
// The right margin is the widest because the legend stands in it; the plot itself is left with 660
// by 420.
const int LEFT = 70, RIGHT = 230, TOP = 60, BOTTOM = 60; // margins around the plot
const int SAMPLES = 120;
const size_t LEGEND_ROWS = 14;
// Versions beyond the tenth start again at the first colour. The drawing code takes the index
// modulo a literal 10, which has to change with the length of this list.
const char* const COLOURS[] = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f",
                               "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac"};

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

} // namespace

std::string FleetReport::chart() const
{
    std::vector<Success> events = successes;
    // std::sort keeps no order among equals, so runs with the same time are ordered by line; the
    // later one then decides the board's version.
    std::sort(events.begin(), events.end(), [](const Success& a, const Success& b) {
        return a.time != b.time ? a.time < b.time : a.line < b.line;
    });
    long long start = events.empty() ? 0 : events.front().time;
    long long end = events.empty() ? 0 : events.back().time;
    // A lone run would otherwise give every tick the same time. It is set in the middle of an hour
    // instead; with no runs at all the hour lies around time zero.
    if (end - start < 60) {
        start -= 1800;
        end += 1800;
    }

    // Boards on each version at each sample time: a board is on the version
    // of its latest successful run.
    std::vector<int64_t> boardVersion(boardCount, -1);
    std::vector<long long> onVersion(versions.size(), 0);
    std::vector<std::vector<long long>> samples(SAMPLES, std::vector<long long>(versions.size()));
    std::vector<size_t> firstSeen; // versions in the order they first appear
    std::vector<bool> listed(versions.size(), false);
    // Carried over from sample to sample, so each run is applied once.
    size_t next = 0;
    // Starting at 1 keeps the axis from having no height when there are no runs: its top is then
    // 4.
    long long most = 1;
    for (int k = 0; k < SAMPLES; k++) {
        // Multiplying before dividing makes the first sample fall on start and the last exactly on
        // end, so the latest run is counted.
        const long long at = start + (end - start) * k / (SAMPLES - 1);
        for (; next < events.size() && events[next].time <= at; next++) {
            const Success& event = events[next];
            // A board leaves its old version before it joins the new one and so is counted once;
            // -1 marks a board with no run so far.
            if (boardVersion[event.board] >= 0)
                onVersion[size_t(boardVersion[event.board])]--;
            boardVersion[event.board] = event.version;
            onVersion[event.version]++;
            if (!listed[event.version]) {
                listed[event.version] = true;
                firstSeen.push_back(event.version);
            }
        }
        samples[size_t(k)] = onVersion;
        long long total = 0;
        for (long long count : onVersion)
            total += count;
        most = std::max(most, total);
    }
    const long long top = axisTop(most);
    const double plotWidth = WIDTH - LEFT - RIGHT, plotHeight = HEIGHT - TOP - BOTTOM;
    auto x = [&](int k) { return number(LEFT + plotWidth * k / (SAMPLES - 1)); };
    // SVG counts y downwards: zero boards lie at 480 and the top of the axis at 60.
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

    // The bands, the oldest version at the bottom.
    std::vector<long long> below(SAMPLES, 0);
    for (size_t i = 0; i < firstSeen.size(); i++) {
        const size_t v = firstSeen[i];
        std::string upper, lower;
        for (int k = 0; k < SAMPLES; k++) {
            const long long base = below[size_t(k)];
            // The upper edge is built from left to right and the lower edge from right to left, by
            // putting each point in front. Joined, they run once round the band without crossing.
            upper += x(k) + "," + y(base + samples[size_t(k)][v]) + " ";
            lower = x(k) + "," + y(base) + " " + lower;
            // The next version's band rests on the top of this one.
            below[size_t(k)] = base + samples[size_t(k)][v];
        }
        svg += "<polygon fill=\"" + std::string(COLOURS[i % 10]) + "\" stroke=\"none\" points=\"" +
               upper + lower + "\"/>\n";
    }

    // Axes, with the time along the bottom and the boards up the side.
    svg += "<g stroke=\"#333333\" fill=\"none\">\n<line x1=\"" + std::to_string(LEFT) + "\" y1=\"" +
           y(0) + "\" x2=\"" + number(LEFT + plotWidth) + "\" y2=\"" + y(0) + "\"/>\n<line x1=\"" +
           std::to_string(LEFT) + "\" y1=\"" + y(0) + "\" x2=\"" + std::to_string(LEFT) +
           "\" y2=\"" + y(top) + "\"/>\n</g>\n";
    long long lastCount = -1;
    for (int tick = 0; tick <= 4; tick++) {
        // The ticks fall on samples 0, 29, 59, 89 and 119. The time is worked out again from the
        // rounded k, so the label matches the place where it stands.
        const int k = tick * (SAMPLES - 1) / 4;
        const long long at = start + (end - start) * k / (SAMPLES - 1);
        svg += "<text x=\"" + x(k) + "\" y=\"" + number(HEIGHT - BOTTOM + 20) +
               "\" text-anchor=\"middle\" font-size=\"11\">" + formatMinute(at) + "</text>\n";
        // The top is a multiple of four, so the division is exact: 20 gives 0, 5, 10, 15 and 20.
        const long long count = top * tick / 4;
        if (count != lastCount)
            svg += "<text x=\"" + std::to_string(LEFT - 8) + "\" y=\"" + y(count) +
                   "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + std::to_string(count) +
                   "</text>\n";
        lastCount = count;
    }
    svg += "<text x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(HEIGHT - 12) +
           "\" font-size=\"11\">boards whose latest successful update (audit logs) was to each "
           "version</text>\n";

    // The legend: each version with its boards at the end.
    const int legendX = WIDTH - RIGHT + 20;
    // The counts come from the last sample, so a version that all its boards have left is still
    // listed, with 0.
    for (size_t i = 0; i < firstSeen.size() && i < LEGEND_ROWS; i++) {
        const int rowY = TOP + 22 * int(i);
        svg += "<rect x=\"" + std::to_string(legendX) + "\" y=\"" + std::to_string(rowY) +
               "\" width=\"14\" height=\"14\" fill=\"" + COLOURS[i % 10] + "\"/>\n<text x=\"" +
               std::to_string(legendX + 20) + "\" y=\"" + std::to_string(rowY + 12) + "\">" +
               markupText(versions[firstSeen[i]]) + ": " +
               std::to_string(samples.back()[firstSeen[i]]) + "</text>\n";
    }
    // Takes the row below the last one listed: with 20 versions it reads "and 6 more versions".
    if (firstSeen.size() > LEGEND_ROWS)
        svg += "<text x=\"" + std::to_string(legendX) + "\" y=\"" +
               std::to_string(TOP + 22 * int(LEGEND_ROWS) + 12) + "\">and " +
               std::to_string(firstSeen.size() - LEGEND_ROWS) + " more versions</text>\n";
    if (firstSeen.empty())
        svg +=
            "<text x=\"" + number(LEFT + plotWidth / 2) + "\" y=\"" + number(TOP + plotHeight / 2) +
            "\" text-anchor=\"middle\">No update ended with success in these audit logs</text>\n";
    return svg + "</svg>\n";
}
