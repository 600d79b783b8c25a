// vmc-mkrecord: the command line over the record library (record/build.h,
// record/firmware.h, record/check.h), the signing with a private key, and
// the writing of the record file.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

// Signs message with the EC P-256 private key in the PEM file keyPath:
// ECDSA with SHA-256, the DER signature in lower-case hexadecimal.
bool signMessage(const std::string& keyPath, const std::string& message, std::string& signatureHex,
                 std::string& error);

// Writes data to path without ever writing into anything but a regular file:
// a new file made exclusively beside the target, then renamed over it. An
// existing path that is not a regular file is refused; a symbolic link to one
// is followed and its target replaced.
bool replaceFile(const std::string& path, const std::string& data, std::string& error);

// The whole command line; returns the exit status. out receives the record
// when no -o is given, and the report of --check.
int mkrecordMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One option of a command line: its name as written in full ("--ver", "-o"),
// and whether it takes a value.
struct OptionName {
    const char* name;
    bool takesValue;
};

// One word of a command line as the publishing tools read it.
struct CommandWord {
    enum Kind {
        Option,  // name is the option's as the table has it, value its value
        Operand, // value is the word
        Unknown, // name is the word that is no option, up to any "="
        NoValue, // name is the option whose value is missing
    };
    Kind kind;
    std::string name;
    std::string value;
};

// Reads the words after the program's name with getopt_long: "--opt VALUE"
// and "--opt=VALUE" alike, short options by their letter, operands in their
// order wherever they stand (every word after "--" is one). The last word
// read is the first Unknown or NoValue, if there is one.
std::vector<CommandWord> readCommandWords(const std::vector<std::string>& words,
                                          const std::vector<OptionName>& options);
