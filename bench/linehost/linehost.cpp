// The bytes of a whole update on a serial line, with nothing else: detection,
// erase, address, one write per block load, exit, and the same two pauses.
// What it takes beyond the line floor is the price of the line itself (for a
// simulated board: the pseudo-terminal and the scheduler), not of an updater.
//   vmc-bench-linehost PORT IMAGE_BYTES     prints seconds=...
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

int fd = -1;

void put(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t k = write(fd, bytes.data() + done, bytes.size() - done);
        if (k <= 0) {
            perror("vmc-bench-linehost: write");
            exit(1);
        }
        done += size_t(k);
    }
}

void take(size_t n)
{
    uint8_t buf[64];
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 4000) != 1) {
            fprintf(stderr, "vmc-bench-linehost: no answer\n");
            exit(1);
        }
        ssize_t k = read(fd, buf, n < sizeof buf ? n : sizeof buf);
        if (k <= 0) {
            perror("vmc-bench-linehost: read");
            exit(1);
        }
        n -= size_t(k);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: vmc-bench-linehost PORT IMAGE_BYTES\n");
        return 2;
    }
    const long size = std::atol(argv[2]);
    if (size < 1 || size > 1 << 20) {
        fprintf(stderr, "vmc-bench-linehost: IMAGE_BYTES must be 1..1048576\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (fd < 0 || tcgetattr(fd, &tio) != 0) {
        perror("vmc-bench-linehost: open");
        return 1;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);

    put({'d'});
    take(60);
    put({'e'});
    take(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    put({'A', 0, 0});
    take(1);
    for (long at = 0; at < size; at += 512) {
        const long n = size - at < 512 ? size - at : 512;
        std::vector<uint8_t> block{'B', uint8_t(n >> 8), uint8_t(n & 0xFF), 'F'};
        block.resize(size_t(4 + n), uint8_t(at));
        put(block);
        take(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    put({'E'});
    take(1);
    close(fd);
    printf("seconds=%.4f\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return 0;
}
