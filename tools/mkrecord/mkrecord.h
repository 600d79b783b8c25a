// vmc-mkrecord: the command line over the record library (record/build.h,
// record/firmware.h, record/check.h), the signing with a private key, and
// the writing of the record file; --check is record_check.h.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

struct OptionSpec;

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

// vmc-mkrecord's options, the table mkrecordMain reads with (os/options.h);
// the tests hold the manual page and the completion to it.
const std::vector<OptionSpec>& mkrecordOptions();
