// One record fetched from the update server and checked (sum, type,
// signature, decode), as the update run does it; repeated and timed.
// Prints key=value lines for scripts/bench.sh.
//   vmc-bench-download HOST:PORT [RUNS [ID]]    defaults: 50 runs, the simulated board's id
#include "core/download.h"
#include "os/http.h"
#include "record/check.h"
#include "record/record.h"
#include "record/signature.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// 05 and the first 58 identity bytes of vmc-boardsim's default board.
std::string boardsimId()
{
    char text[3];
    std::string id = "05";
    for (int i = 0; i < 58; ++i) {
        snprintf(text, sizeof text, "%02X", i);
        id += text;
    }
    return id;
}

unsigned char imageBytes[MAX_IMAGE_BYTES];

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: vmc-bench-download HOST:PORT [RUNS [ID]]\n");
        return 2;
    }
    const std::string server = argv[1];
    const size_t colon = server.rfind(':');
    if (colon == std::string::npos) {
        fprintf(stderr, "vmc-bench-download: expected HOST:PORT, got %s\n", argv[1]);
        return 2;
    }
    updateServer.host = server.substr(0, colon);
    updateServer.port = uint16_t(std::atoi(server.c_str() + colon + 1));
    const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
    const std::string id = argc > 3 ? argv[3] : boardsimId();
    if (runs < 1) {
        fprintf(stderr, "vmc-bench-download: RUNS must be at least 1\n");
        return 2;
    }

    const std::atomic<bool> neverStopped{false};
    const TrustedKeys keys; // as a build without a key
    auto record = std::make_unique<Record>();
    std::vector<double> ms;
    int matched = 0;
    int32_t size = 0;
    size_t replyBytes = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        size = HTTP_QUERY_MD5(*record, id.c_str(),
                              {neverStopped, [](const char* line) { fputs(line, stderr); }});
        const bool ok = checkRecord(*record, keys, id.c_str(), imageBytes, sizeof imageBytes) ==
                        RecordVerdict::Good;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        matched += ok ? 1 : 0;
        replyBytes =
            strnlen(reinterpret_cast<const char*>(record->http_stream), sizeof record->http_stream);
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    printf("runs=%d\n", runs);
    printf("size_field=%ld\n", long(size));
    printf("reply_bytes=%zu\n", replyBytes);
    printf("sum_matched=%d\n", matched);
    printf("median_ms=%.3f\n", sorted[sorted.size() / 2]);
    printf("min_ms=%.3f\n", sorted.front());
    printf("max_ms=%.3f\n", sorted.back());
    return matched == runs ? 0 : 1;
}
