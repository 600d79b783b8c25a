// MD5 message digest (RFC 1321).
#include "record/md5.h"

#include <cstring>

#include "record/hex.h"

namespace {

// The RFC's shift amounts for each round.
// clang-format off
enum : uint32_t {
    // One row for each round; its four amounts are taken in turn, over and over, through the
    // round's sixteen steps.
    S11 = 7, S12 = 12, S13 = 17, S14 = 22,
    S21 = 5, S22 = 9, S23 = 14, S24 = 20,
    S31 = 4, S32 = 11, S33 = 16, S34 = 23,
    S41 = 6, S42 = 10, S43 = 15, S44 = 21,
};
// clang-format on

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool LITTLE_ENDIAN_HOST = true;
#else
// Also the choice where the compiler does not name its byte order: the byte-by-byte paths give the
// same result on any host.
constexpr bool LITTLE_ENDIAN_HOST = false;
#endif

} // namespace

MD5::MD5() { init(); }

// Digests the whole text and finalizes, so hexdigest can be called at once.
MD5::MD5(const std::string& text)
{
    init();
    // update takes 32-bit lengths; feed longer strings in pieces.
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // A full piece is 2^30 bytes, a multiple of 64, so no partial block is carried from one
        // piece to the next.
        size_type piece = left > 0x40000000u ? 0x40000000u : size_type(left);
        update(p, piece);
        p += piece;
        left -= piece;
    }
    finalize();
}

// Starts a new message. The buffer needs no clearing, because a zero count marks it as empty, and
// hexdigest does not read digest until finalized is set.
void MD5::init()
{
    finalized = false;
    count[0] = 0;
    count[1] = 0;
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
}

// Picks each bit from y where x is 1 and from z where x is 0. With x=1100, y=1010, z=0110: y^z is
// 1100, masked by x still 1100, and ^z gives 1010.
inline uint32_t MD5::F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The same choice with z as the selector: x where z is 1, y where it is 0.
inline uint32_t MD5::G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t MD5::H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t MD5::I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// n must lie in 1..31, since a shift by 32 is undefined; the amounts used here run from 4 to 23.
inline uint32_t MD5::rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The message word and the constant are added first: they do not wait for b,
// the result of the step before, which keeps the dependency chain short.
inline void MD5::FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                    uint32_t ac)
{
    // Sums of uint32_t wrap modulo 2^32, which is the addition MD5 is defined with.
    a += x + ac;
    a += F(b, c, d);
    a = rotate_left(a, int(s)) + b;
}

inline void MD5::GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                    uint32_t ac)
{
    // G is (b & d) | (c & ~d); the two parts never share a bit, so they can be
    // added one at a time and only the second one waits for b.
    a += x + ac + (c & ~d);
    a += b & d;
    a = rotate_left(a, int(s)) + b;
}

inline void MD5::HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                    uint32_t ac)
{
    a += x + ac;
    a += H(b, c, d);
    a = rotate_left(a, int(s)) + b;
}

inline void MD5::II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                    uint32_t ac)
{
    a += x + ac;
    a += I(b, c, d);
    a = rotate_left(a, int(s)) + b;
}

// Reads little-endian words: bytes 01 02 03 04 become 0x04030201. length counts bytes and must be
// a multiple of 4.
void MD5::decode(uint32_t output[], const uint8_t input[], size_type length)
{
    if (LITTLE_ENDIAN_HOST) {
        std::memcpy(output, input, length);
        return;
    }
    for (size_type i = 0, j = 0; j < length; i++, j += 4)
        output[i] = uint32_t(input[j]) | (uint32_t(input[j + 1]) << 8) |
                    (uint32_t(input[j + 2]) << 16) | (uint32_t(input[j + 3]) << 24);
}

// The inverse of decode, with length again in bytes; finalize uses it for the bit count and for
// the digest.
void MD5::encode(uint8_t output[], const uint32_t input[], size_type length)
{
    if (LITTLE_ENDIAN_HOST) {
        std::memcpy(output, input, length);
        return;
    }
    for (size_type i = 0, j = 0; j < length; i++, j += 4) {
        output[j] = uint8_t(input[i]);
        output[j + 1] = uint8_t(input[i] >> 8);
        output[j + 2] = uint8_t(input[i] >> 16);
        output[j + 3] = uint8_t(input[i] >> 24);
    }
}

// Mixes one 64-byte block into state. The rounds work on copies, because the old state is needed
// again at the end.
void MD5::transform(const uint8_t block[64])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    decode(x, block, 64);

    // Round 1
    FF(a, b, c, d, x[0], S11, 0xd76aa478);
    // The arguments rotate instead of the values: the steps write a, d, c, b in turn, and each
    // reads what the one before wrote, so the order of these lines is fixed.
    FF(d, a, b, c, x[1], S12, 0xe8c7b756);
    FF(c, d, a, b, x[2], S13, 0x242070db);
    FF(b, c, d, a, x[3], S14, 0xc1bdceee);
    FF(a, b, c, d, x[4], S11, 0xf57c0faf);
    FF(d, a, b, c, x[5], S12, 0x4787c62a);
    FF(c, d, a, b, x[6], S13, 0xa8304613);
    FF(b, c, d, a, x[7], S14, 0xfd469501);
    FF(a, b, c, d, x[8], S11, 0x698098d8);
    FF(d, a, b, c, x[9], S12, 0x8b44f7af);
    FF(c, d, a, b, x[10], S13, 0xffff5bb1);
    FF(b, c, d, a, x[11], S14, 0x895cd7be);
    FF(a, b, c, d, x[12], S11, 0x6b901122);
    FF(d, a, b, c, x[13], S12, 0xfd987193);
    FF(c, d, a, b, x[14], S13, 0xa679438e);
    FF(b, c, d, a, x[15], S14, 0x49b40821);

    // Round 2
    GG(a, b, c, d, x[1], S21, 0xf61e2562);
    // This round steps through the words by 5 modulo 16, from 1: 1, 6, 11, 0, 5 and on.
    GG(d, a, b, c, x[6], S22, 0xc040b340);
    GG(c, d, a, b, x[11], S23, 0x265e5a51);
    GG(b, c, d, a, x[0], S24, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], S21, 0xd62f105d);
    GG(d, a, b, c, x[10], S22, 0x02441453);
    GG(c, d, a, b, x[15], S23, 0xd8a1e681);
    GG(b, c, d, a, x[4], S24, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], S21, 0x21e1cde6);
    GG(d, a, b, c, x[14], S22, 0xc33707d6);
    GG(c, d, a, b, x[3], S23, 0xf4d50d87);
    GG(b, c, d, a, x[8], S24, 0x455a14ed);
    GG(a, b, c, d, x[13], S21, 0xa9e3e905);
    GG(d, a, b, c, x[2], S22, 0xfcefa3f8);
    GG(c, d, a, b, x[7], S23, 0x676f02d9);
    GG(b, c, d, a, x[12], S24, 0x8d2a4c8a);

    // Round 3
    HH(a, b, c, d, x[5], S31, 0xfffa3942);
    // Here the words go by 3 modulo 16, from 5: 5, 8, 11, 14, 1 and on.
    HH(d, a, b, c, x[8], S32, 0x8771f681);
    HH(c, d, a, b, x[11], S33, 0x6d9d6122);
    HH(b, c, d, a, x[14], S34, 0xfde5380c);
    HH(a, b, c, d, x[1], S31, 0xa4beea44);
    HH(d, a, b, c, x[4], S32, 0x4bdecfa9);
    HH(c, d, a, b, x[7], S33, 0xf6bb4b60);
    HH(b, c, d, a, x[10], S34, 0xbebfbc70);
    HH(a, b, c, d, x[13], S31, 0x289b7ec6);
    HH(d, a, b, c, x[0], S32, 0xeaa127fa);
    HH(c, d, a, b, x[3], S33, 0xd4ef3085);
    HH(b, c, d, a, x[6], S34, 0x04881d05);
    HH(a, b, c, d, x[9], S31, 0xd9d4d039);
    HH(d, a, b, c, x[12], S32, 0xe6db99e5);
    HH(c, d, a, b, x[15], S33, 0x1fa27cf8);
    HH(b, c, d, a, x[2], S34, 0xc4ac5665);

    // Round 4
    II(a, b, c, d, x[0], S41, 0xf4292244);
    // Here the words go by 7 modulo 16, from 0: 0, 7, 14, 5, 12 and on.
    II(d, a, b, c, x[7], S42, 0x432aff97);
    II(c, d, a, b, x[14], S43, 0xab9423a7);
    II(b, c, d, a, x[5], S44, 0xfc93a039);
    II(a, b, c, d, x[12], S41, 0x655b59c3);
    II(d, a, b, c, x[3], S42, 0x8f0ccc92);
    II(c, d, a, b, x[10], S43, 0xffeff47d);
    II(b, c, d, a, x[1], S44, 0x85845dd1);
    II(a, b, c, d, x[8], S41, 0x6fa87e4f);
    II(d, a, b, c, x[15], S42, 0xfe2ce6e0);
    II(c, d, a, b, x[6], S43, 0xa3014314);
    II(b, c, d, a, x[13], S44, 0x4e0811a1);
    II(a, b, c, d, x[4], S41, 0xf7537e82);
    II(d, a, b, c, x[11], S42, 0xbd3af235);
    II(c, d, a, b, x[2], S43, 0x2ad7d2bb);
    II(b, c, d, a, x[9], S44, 0xeb86d391);

    // Adding to the old state, not replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;

    // The decoded words are message data: leave none of it behind.
    std::memset(x, 0, sizeof x);
}

void MD5::update(const unsigned char* input, size_type length)
{
    // count holds bits, low word first, so this is the number of bytes waiting in buffer, 0 to 63:
    // a count of 800 bits is 100 bytes, which leaves 36.
    size_type index = count[0] / 8 % 64;

    size_type bits = length << 3;
    // A sum smaller than what was added has wrapped: 0xFFFFFFF8 + 8 gives 0, and the carry goes to
    // the high word.
    if ((count[0] += bits) < bits)
        count[1]++;
    // The top three bits of length, which the shift by 3 pushed out.
    count[1] += length >> 29;

    size_type room = 64 - index;
    size_type i = 0;
    // Completes the waiting block first, then transforms whole blocks straight from input. With 36
    // bytes waiting and 100 new ones, 28 fill the buffer, 64 go directly and 8 are kept.
    if (length >= room) {
        std::memcpy(&buffer[index], input, room);
        transform(buffer);
        for (i = room; i + 64 <= length; i += 64)
            transform(&input[i]);
        index = 0;
    }
    // What is left is always less than the free room, so a full block never stays in buffer.
    std::memcpy(&buffer[index], &input[i], length - i);
}

void MD5::update(const char* input, size_type length)
{
    update(reinterpret_cast<const unsigned char*>(input), length);
}

MD5& MD5::finalize()
{
    static const unsigned char padding[64] = {0x80};

    // A second call must not pad again: that would change the digest.
    if (finalized)
        return *this;

    unsigned char bits[8];
    // The length must be saved before padding, since update counts the padding bytes too.
    encode(bits, count, 8);

    size_type index = count[0] / 8 % 64;
    // Pads to 56 modulo 64, so that the 8 length bytes end a block exactly. With 3 bytes waiting
    // it adds 53; with 60 it adds 60 and runs into a further block. At least one byte is always
    // added, at most 64.
    size_type padLen = index < 56 ? 56 - index : 120 - index;
    update(padding, padLen);
    update(bits, 8);

    encode(digest, state, 16);

    std::memset(buffer, 0, sizeof buffer);
    // state is not reset here and finalized stays set, so a new message needs init first.
    count[0] = 0;
    count[1] = 0;
    finalized = true;
    return *this;
}

std::string MD5::hexdigest() const
{
    // Before finalize there is no digest to show, and the text is empty.
    if (!finalized)
        return std::string();
    // Gives 32 lower-case digits. The record check compares them with SUM character by character,
    // so the letter case matters.
    return bytesToHex(digest, sizeof digest, HexCase::Lower);
}

std::string md5(const std::string& text)
{
    MD5 digest(text);
    return digest.hexdigest();
}
