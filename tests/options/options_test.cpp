// The one option grammar: what each word of a command line is read as, and
// what a refused word says about itself, which each program words its
// messages from. The same table passes with glibc and under Wine.
#include "os/options.h"

#include <gtest/gtest.h>

namespace {

enum { QUIET, VERIFY, PORT, PUBKEY, OUTPUT };

const std::vector<OptionSpec> TABLE = {
    HELP_SPEC,
    VERSION_SPEC,
    {QUIET, "quiet", 'q', false},
    {VERIFY, "verify", 0, false},
    {PORT, "port", 0, true},
    {PUBKEY, "pubkey", 0, true},
    {OUTPUT, nullptr, 'o', true},
};

// A read word in one line: "option --port=COM1", "operand x", "novalue
// --port [--port]", "unknown - x [-qx]" (the option getopt named, the
// letter, the word).
std::string shown(const CommandWord& w)
{
    const std::string spec = w.spec ? optionName(*w.spec) : "-";
    switch (w.kind) {
    case CommandWord::Option: return "option " + spec + "=" + w.value;
    case CommandWord::Operand: return "operand " + w.value;
    case CommandWord::NoValue: return "novalue " + spec + " [" + w.word + "]";
    case CommandWord::Unknown:
        return "unknown " + spec + " " + (w.letter ? std::string(1, w.letter) : "-") + " [" +
               w.word + "]";
    }
    return "";
}

std::vector<std::string> read(const std::vector<std::string>& words)
{
    std::vector<std::string> lines;
    for (const CommandWord& w : readCommandWords(words, TABLE))
        lines.push_back(shown(w));
    return lines;
}

using Lines = std::vector<std::string>;

TEST(Options, EachSpellingReadsTheSame)
{
    const Lines portAndQuiet = {"option --port=COM1", "option --quiet="};
    for (const Lines& words : {Lines{"--port", "COM1", "--quiet"}, Lines{"--port=COM1", "-q"},
                               Lines{"--po", "COM1", "--qu"}, Lines{"--port=COM1", "--quiet"}})
        EXPECT_EQ(read(words), portAndQuiet) << words[0];
    EXPECT_EQ(read({"-qoFILE"}), (Lines{"option --quiet=", "option -o=FILE"}));
    EXPECT_EQ(read({"-qo", "FILE"}), (Lines{"option --quiet=", "option -o=FILE"}));
    EXPECT_EQ(read({"--port="}), (Lines{"option --port="}));
    EXPECT_EQ(read({"-h", "--help", "--version"}),
              (Lines{"option --help=", "option --help=", "option --version="}));
}

TEST(Options, OperandsStayInTheirPlace)
{
    EXPECT_EQ(read({"a", "-q", "-", "b", "--", "--quiet", "-x"}),
              (Lines{"operand a", "option --quiet=", "operand -", "operand b", "operand --quiet",
                     "operand -x"}));
    EXPECT_EQ(read({"--port", "--quiet"}), (Lines{"option --port=--quiet"}));
}

TEST(Options, ARefusedWordSaysWhatItIsAndEndsTheReading)
{
    const struct {
        Lines words;
        size_t before; // words read as options before the refused one
        std::string last;
    } cases[] = {
        {{"--port"}, 0, "novalue --port [--port]"},
        {{"-q", "-o"}, 1, "novalue -o [-o]"},
        // A value given to a switch: glibc's '?' and mingw-w64's ':' alike.
        {{"--quiet=1"}, 0, "unknown --quiet - [--quiet=1]"},
        {{"--help=1"}, 0, "unknown --help - [--help=1]"},
        {{"--bogus=x", "--quiet"}, 0, "unknown - - [--bogus=x]"},
        {{"-qx", "--quiet"}, 1, "unknown - x [-qx]"},
        {{"-x"}, 0, "unknown - x [-x]"},
        // A prefix of two options is neither.
        {{"--ver"}, 0, "unknown - - [--ver]"},
        {{"--p", "COM1"}, 0, "unknown - - [--p]"},
    };
    for (const auto& c : cases) {
        const Lines lines = read(c.words);
        ASSERT_EQ(lines.size(), c.before + 1) << c.words[0];
        EXPECT_EQ(lines.back(), c.last) << c.words[0];
    }
}

} // namespace
