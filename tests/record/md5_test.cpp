// MD5 against RFC 1321's own test suite and an independent implementation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/md5.h"

namespace {

TEST(Md5, Rfc1321Suite)
{
    const struct {
        const char* text;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite)
        EXPECT_EQ(md5(c.text), c.digest) << '"' << c.text << '"';
}

// Each length puts the end of the message at another point of the last
// block: 1 byte of padding at 55, a whole extra block at 56, and so on.
TEST(Md5, PaddingEdges)
{
    const struct {
        size_t length;
        const char* digest; // of that many 'a' bytes
    } edges[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto& e : edges)
        EXPECT_EQ(md5(std::string(e.length, 'a')), e.digest) << e.length;
}

std::vector<unsigned char> randomMessage(uint32_t seed, size_t length)
{
    std::vector<unsigned char> out(length);
    uint32_t x = seed;
    for (auto& byte : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = uint8_t(x);
    }
    return out;
}

const struct Vector {
    uint32_t length;
    uint32_t seed;
    const char* digest;
} vectors[] = {
#include "md5_vectors.inc"
};

// The table is made at build time: an empty one must not pass as a table
// whose every digest matched.
TEST(Md5, MatchesPythonHashlib)
{
    size_t tried = 0;
    for (const Vector& v : vectors) {
        auto data = randomMessage(v.seed, v.length);
        EXPECT_EQ(md5(std::string(data.begin(), data.end())), v.digest) << "length " << v.length;
        tried++;
    }
    EXPECT_GT(tried, 0u);
}

// One update, bytes one at a time, and uneven pieces that straddle block
// borders all give the same digest.
TEST(Md5, SplitUpdatesGiveTheSameDigest)
{
    size_t tried = 0;
    for (const Vector& v : vectors) {
        if (v.length > 5000)
            continue;
        tried++;
        auto data = randomMessage(v.seed, v.length);
        MD5 bytewise;
        for (unsigned char b : data)
            bytewise.update(&b, 1);
        EXPECT_EQ(bytewise.finalize().hexdigest(), v.digest) << v.length;

        for (size_t step : {3u, 63u, 64u, 65u, 130u}) {
            MD5 pieces;
            for (size_t at = 0; at < data.size(); at += step) {
                size_t n = std::min(step, data.size() - at);
                pieces.update(reinterpret_cast<const char*>(&data[at]), MD5::size_type(n));
            }
            EXPECT_EQ(pieces.finalize().hexdigest(), v.digest) << v.length << " by " << step;
        }
    }
    EXPECT_GT(tried, 0u);
}

TEST(Md5, HexdigestOnlyOnceFinalAndFinalOnlyOnce)
{
    MD5 digest;
    digest.update("abc", 3);
    EXPECT_EQ(digest.hexdigest(), "");
    digest.finalize();
    EXPECT_EQ(digest.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    digest.finalize(); // a second call must not pad again
    EXPECT_EQ(digest.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, TextWithZeroBytesIsDigestedWhole)
{
    EXPECT_EQ(md5(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
    EXPECT_NE(md5(std::string("a\0b", 3)), md5("a"));
}

} // namespace
