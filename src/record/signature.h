// The publisher's signature on an update record (the SIG: field): the one
// message that is signed, the boards it names (the FOR: field), the public
// keys a program trusts, and the check the update run makes after the sum
// matches. A program with no key checks nothing and reads neither field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/ecdsa.h" // P256Point
#include "record/record.h"

// Room for the SIG: value: the hexadecimal text of the longest DER signature
// on P-256 (72 bytes, 144 characters) and its zero byte, with a little spare
// so that a longer value is cut and then refused, never taken in part.
constexpr size_t SIG_SIZE = 160;
// Room for the FOR: value: sixteen whole identities with their commas. A
// longer value is cut, and a cut value fails the signature.
constexpr size_t FOR_SIZE = 16 * 119 + 1;
// An identity prefix in FOR: is 2 to 118 upper-case hexadecimal digits.
constexpr size_t MIN_BOARD_PREFIX = 2;
constexpr size_t MAX_BOARD_PREFIX = 118;
// The FOR: value that names every board; a publisher asks for it by name.
constexpr char ANY_BOARD[] = "*";

// What is signed: a fixed prefix with the format's version, then TYPE, VER,
// DESC, FOR, the SIZE number in decimal and the first SIZE characters of the
// image text, each as "<byte count>:<bytes>\n". The counts make it
// unambiguous.
std::string signedMessage(const char* type, const char* version, const char* desc,
                          const char* forBoards, const unsigned char* imageText, uint32_t size);

// A FOR: value is "*" or identity prefixes parted by commas. True when it is
// well formed and identity (the id= text sent to the server) starts with one
// of its prefixes, or the value is "*".
bool forBoardsWellFormed(const std::string& forBoards);
bool boardNamed(const std::string& forBoards, const char* identity);

// Every identity starts with these digits: the updater sends 05 as its first
// byte. A prefix that is a start of them names every board, not a model.
constexpr char EVERY_IDENTITY_START[] = "05";
bool prefixNamesEveryBoard(const std::string& prefix);
// The parts of a FOR: value between its commas, in its order, whether they
// are well formed or not; {"*"} for every board.
std::vector<std::string> forBoardsPrefixes(const std::string& forBoards);
// True for "*" and for a well-formed value with a prefix that names every board.
bool forBoardsNameEveryBoard(const std::string& forBoards);

// The public keys a program trusts. None: nothing is checked, and a record
// needs no signature. Each program that runs updates starts from the keys
// built into it (builtInTrustedKeys); keys given at run time are added to
// them, or, where keys are built in, can only narrow them.
class TrustedKeys {
public:
    // Adds the keys of a PEM text ("-----BEGIN PUBLIC KEY-----" blocks, EC
    // P-256), given at run time. Checking is on from the first call, even one
    // that fails: a key that cannot be read must never leave a program
    // flashing unsigned records. With built-in keys each key must be one of
    // them, and from the first such call only the keys given are trusted.
    bool add(const std::string& pem, std::string& error);
    // The keys built into the program.
    bool addBuiltIn(const P256Point* points, size_t count, std::string& error);

    // Whether records must be signed: some key was set, even one refused.
    bool required() const { return signaturesRequired; }
    // The keys a record's signature is checked against, in the order tried.
    const std::vector<P256Point>& keys() const { return trusted; }
    // Why the first key text that failed was refused; empty while none failed.
    const std::string& firstError() const { return refusal; }

private:
    void noteError(const std::string& error);
    bool signaturesRequired = false;
    std::vector<P256Point> builtIn;
    std::vector<P256Point> trusted;
    bool narrowed = false; // a run-time key has replaced the built-in set
    std::string refusal;
};

// The keys built into this program: made for each program that runs updates
// by cmake/pubkeys.cmake (vmc_embed_public_keys), none where its build has
// no VMC_UPDATE_PUBKEY. A key that cannot be taken leaves firstError() set
// and every record refused.
TrustedKeys builtInTrustedKeys();

// The FOR: value of the reply in record.http_stream, read as the other
// fields are; empty when the reply holds no FOR: or holds it more than once.
std::string recordBoards(const Record& record);

// True when the SIG: field of the reply in record.http_stream is a signature
// by one of the keys on the record as it was read (its TYPE, VER, DESC, the
// given FOR value and the first xmega_image_size characters of its image
// text).
bool recordSignatureValid(const Record& record, const char* forBoards, const TrustedKeys& keys);

// The step after the sum matches: true when no key is set, or when the
// record names identity in its FOR: field and its signature is valid. A null
// identity, for tools that ask about no board in particular, asks only for a
// well-formed FOR: and a valid signature.
bool recordSignatureAccepted(const Record& record, const char* identity, const TrustedKeys& keys);

// The place in keys.keys() of the key whose signature on the record, as it
// was read, is valid (with the record's own FOR: value); -1 when none is, or
// no key is set. For telling which key a checked record was signed with.
int recordSigner(const Record& record, const TrustedKeys& keys);
