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
    std::string hexdigest() const;

private:
    void init();
    void transform(const uint8_t block[64]);
    static void decode(uint32_t output[], const uint8_t input[], size_type length);
    static void encode(uint8_t output[], const uint32_t input[], size_type length);

    bool finalized;
    uint8_t buffer[64]; // bytes of the block not yet complete
    uint32_t count[2];  // message length in bits, low word first
    uint32_t state[4];  // A, B, C, D
    uint8_t digest[16];
};

// 32 lower-case hexadecimal digits.
std::string md5(const std::string& text);
