// MD5 message digest (RFC 1321).
#pragma once
#include <cstdint>
#include <string>

class MD5 {
public:
    typedef uint32_t size_type;

    MD5();
    explicit MD5(const std::string& text);
    void update(const unsigned char* input, size_type length);
    void update(const char* input, size_type length);
    MD5& finalize();
    std::string hexdigest() const; // empty until finalize has run

private:
    void init();
    void transform(const uint8_t block[64]);
    static void decode(uint32_t output[], const uint8_t input[], size_type length);
    static void encode(uint8_t output[], const uint32_t input[], size_type length);

    // The auxiliary functions and step operations of RFC 1321; defined in
    // md5.cpp so that transform keeps every word in registers.
    static uint32_t F(uint32_t x, uint32_t y, uint32_t z);
    static uint32_t G(uint32_t x, uint32_t y, uint32_t z);
    static uint32_t H(uint32_t x, uint32_t y, uint32_t z);
    static uint32_t I(uint32_t x, uint32_t y, uint32_t z);
    static uint32_t rotate_left(uint32_t x, int n);
    static void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                   uint32_t ac);
    static void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                   uint32_t ac);
    static void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                   uint32_t ac);
    static void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                   uint32_t ac);

    bool finalized;
    uint8_t buffer[64]; // bytes of the block not yet complete
    uint32_t count[2];  // message length in bits, low word first
    uint32_t state[4];  // A, B, C, D
    uint8_t digest[16];
};

// 32 lower-case hexadecimal digits.
std::string md5(const std::string& text);
