// Fuzzes one download attempt as the update run makes it: the real HTTP
// client receives the fuzz input from a server on the loopback (sent in
// pieces whose sizes the first byte picks, then the connection closed), the
// record reader copies the fields, and the record's check cuts the image text
// at SIZE, digests it, checks the signature as a keyed program does, and
// decodes it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/download.h"
#include "fuzz/fuzz_key.h"
#include "os/http.h"
#include "record/check.h"
#include "record/hex.h"
#include "record/record.h"

namespace {

// One listening socket for the whole run; each input is one connection.
int listener()
{
    static const int socketFd = [] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(s, 4) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length))
            std::abort();
        updateServer.host = "127.0.0.1";
        updateServer.port = ntohs(address.sin_port);
        return s;
    }();
    return socketFd;
}

void serve(const uint8_t* reply, size_t size, size_t piece)
{
    int client = accept(listener(), nullptr, nullptr);
    if (client < 0)
        return;
    char request[2048];
    (void)!recv(client, request, sizeof request, 0); // the GET; its bytes have their own tests
    for (size_t at = 0; at < size;) {
        ssize_t n = send(client, reply + at, std::min(piece, size - at), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        at += size_t(n);
    }
    close(client);
}

const TrustedKeys KEYS = fuzzKeys();

unsigned char imageBytes[MAX_IMAGE_BYTES];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || !KEYS.firstError().empty())
        return 0;
    listener();
    // A fresh record for each input, kept between inputs: allocating one
    // each time would slow the search down.
    static const std::unique_ptr<Record> kept = std::make_unique<Record>();
    Record& record = *kept;
    std::memset(&record, 0, sizeof record);
    const size_t piece = 1 + size_t(data[0]) * 64;
    std::thread server(serve, data + 1, size - 1, piece);
    static const std::atomic<bool> neverStopped{false};
    const int32_t imageSize = HTTP_QUERY_MD5(record, "05A1B2", {neverStopped, {}});
    server.join();
    if (record.http_stream[HTTP_STREAM_SIZE - 1] != 0)
        std::abort(); // the reply never fills the last byte

    // The run's check: a SIZE the buffers cannot hold is a failed attempt;
    // otherwise the image text ends right after SIZE characters, and the
    // digest, the signature and the decode see no more of it.
    const RecordVerdict verdict =
        checkRecord(record, KEYS, "05A1B2", imageBytes, sizeof imageBytes);
    if (imageSize < 0 || imageSize > MAX_IMAGE_TEXT) {
        if (verdict != RecordVerdict::SizeOutOfRange)
            std::abort();
        return 0;
    }
    if (record.obraz[imageSize] != 0)
        std::abort();
    // A keyed check stops at the signature, which the search never makes:
    // the decoder is given the text here as well.
    const size_t length = strnlen(reinterpret_cast<const char*>(record.obraz), OBRAZ_SIZE);
    if (length % 2 == 0)
        decodeImage(record.obraz, uint32_t(length / 2), imageBytes);
    return 0;
}
