// The one option grammar of every program: getopt_long's, read against a
// table each program keeps of its own options. The program says what a word
// means and words its own refusals; this only reads the words.
#pragma once
#include <string>
#include <vector>

// One option of a program's table.
struct OptionSpec {
    int id;           // the program's own code for it
    const char* name; // the long name without "--" ("port"), or nullptr for a letter alone
    char letter;      // its letter ('h' for -h), or 0
    bool takesValue;
};

// The two options every program answers alike, on standard output with
// exit status 0: --help (or -h) its help text, --version a line of its
// name, version and commit. Their ids are below any program's own.
constexpr int HELP_OPTION = -1;
constexpr int VERSION_OPTION = -2;
constexpr OptionSpec HELP_SPEC = {HELP_OPTION, "help", 'h', false};
constexpr OptionSpec VERSION_SPEC = {VERSION_OPTION, "version", 0, false};

// One word of a command line as read against a table.
struct CommandWord {
    enum Kind {
        Option,  // spec is the option read, value its value
        Operand, // value is the word
        NoValue, // spec is the option whose value is missing
        Unknown, // no option of the table: spec, letter and word say what getopt found
    };
    Kind kind;
    const OptionSpec* spec; // the option read or refused, when getopt names one; else null
    std::string value;
    char letter;      // Unknown: the letter given that is none of the table's, else 0
    std::string word; // NoValue, Unknown: the last word read, as written ("--colour=red")
};

// The option as written in full: "--port", or "-o" for a letter alone.
std::string optionName(const OptionSpec& spec);
// A refused word (NoValue, Unknown) by the option it names: in full when
// getopt names one of the table's, else the letter, or the word up to any "="
// ("--colour=red" is "--colour").
std::string refusedOptionName(const CommandWord& word);

// Reads the words after the program's name: "--opt VALUE" and "--opt=VALUE"
// alike, a long option by any prefix that names it alone, letters alone or
// together ("-qv"), operands in their order wherever they stand, and every
// word after "--" an operand. Reading stops at the first NoValue or Unknown,
// which is then the last word of the result. The pointers refer into table.
std::vector<CommandWord> readCommandWords(const std::vector<std::string>& words,
                                          const std::vector<OptionSpec>& table);
