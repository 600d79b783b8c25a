// md5 throughput on one large buffer, beside OpenSSL's MD5 on the same buffer
// in the same process. Prints key=value lines for scripts/bench.sh.
//   vmc-bench-md5 [MIB [ROUNDS]]     defaults: 64 MiB, best of 5
#include "record/md5.h"

#include <openssl/evp.h>

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Core cycles of this thread, where the kernel lets us count them (it often
// does not in containers and virtual machines: then -1).
class CycleCounter {
public:
    // When the open fails, fd stays negative: start() then does nothing and stop() returns -1, so
    // callers need no check of their own.
    CycleCounter()
    {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_CPU_CYCLES;
        attr.disabled = 1;
        // Leaves user-mode cycles only, which a kernel may allow where counting its own is
        // refused.
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        // Pid 0 with cpu -1 follows the calling thread over whichever CPU it runs on.
        fd = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~CycleCounter()
    {
        if (fd >= 0)
            close(fd);
    }
    void start()
    {
        if (fd < 0)
            return;
        // Reset before enabling, so that one counter serves many rounds without carrying cycles
        // over from the last.
        ioctl(fd, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
    }
    long long stop()
    {
        if (fd < 0)
            return -1;
        ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
        long long cycles = -1;
        // With no read_format set the kernel hands back one 64-bit count, so any other length is a
        // failure.
        if (read(fd, &cycles, sizeof cycles) != sizeof cycles)
            return -1;
        return cycles;
    }

private:
    int fd;
};

std::string hex(const unsigned char* bytes, unsigned n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        // High half first: 0xA7 gives "a", then "7".
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string productDigest(const std::vector<unsigned char>& buf)
{
    MD5 m;
    m.update(buf.data(), MD5::size_type(buf.size()));
    return m.finalize().hexdigest();
}

std::string opensslDigest(const std::vector<unsigned char>& buf)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (!EVP_Digest(buf.data(), buf.size(), out, &n, EVP_md5(), nullptr))
        return "";
    return hex(out, n);
}

struct Best {
    // So high that the first round always replaces it.
    double seconds = 1e30;
    long long cycles = -1;
    std::string digest;
};

// The counter starts before the clock and stops after it, so the cycles also take in the clock
// reads, a tiny cost beside a buffer of a mebibyte or more.
template <class F> Best measure(CycleCounter& counter, F digestOf)
{
    Best b;
    counter.start();
    auto t0 = Clock::now();
    b.digest = digestOf();
    b.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    b.cycles = counter.stop();
    return b;
}

void print(const char* name, const Best& b, size_t bytes)
{
    // Decimal gigabytes per second: 67108864 bytes in 0.1 s print 0.6711.
    printf("%s_gbps=%.4f\n", name, double(bytes) / b.seconds / 1e9);
    printf("%s_seconds=%.6f\n", name, b.seconds);
    // Without a cycle count the cpb line is left out, so a reader of the output must not rely on
    // it.
    if (b.cycles > 0)
        printf("%s_cpb=%.3f\n", name, double(b.cycles) / double(bytes));
    printf("%s_digest=%s\n", name, b.digest.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // A MIB text that strtoul cannot read comes out as 0 and ends here too.
    if (mib == 0 || mib > 2048 || rounds < 1) {
        fprintf(stderr, "usage: vmc-bench-md5 [MIB (1..2048) [ROUNDS]]\n");
        return 2;
    }
    const size_t bytes = mib << 20;
    // Hexadecimal text, like the image texts the updater digests.
    std::vector<unsigned char> buf(bytes);
    uint32_t x = 2026;
    for (size_t i = 0; i < bytes; ++i) {
        // The product wraps modulo 2^32, and the fixed seed gives the same text on every run. The
        // top four bits, x >> 28, are 0 to 15 and pick the digit.
        x = x * 1664525u + 1013904223u;
        buf[i] = "0123456789ABCDEF"[x >> 28];
    }

    CycleCounter counter;
    // Best of each, interleaved, so that a burst of load elsewhere hits both alike.
    Best ours;
    Best theirs;
    for (int r = 0; r < rounds; ++r) {
        Best a = measure(counter, [&] { return productDigest(buf); });
        Best b = measure(counter, [&] { return opensslDigest(buf); });
        // The round is kept whole: cycles and digest are those of the fastest round, not minimums
        // of their own.
        if (a.seconds < ours.seconds)
            ours = a;
        if (b.seconds < theirs.seconds)
            theirs = b;
    }
    printf("bytes=%zu\nrounds=%d\n", bytes, rounds);
    print("vmc", ours, bytes);
    print("openssl", theirs, bytes);
    printf("digests_equal=%d\n", ours.digest == theirs.digest ? 1 : 0);
    // Above 1 the product's md5 was the faster: 0.10 s for OpenSSL against 0.08 s gives 1.25.
    printf("ratio=%.4f\n", theirs.seconds / ours.seconds);
    return ours.digest == theirs.digest ? 0 : 1;
}
