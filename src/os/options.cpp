// The one option grammar, over the C library's getopt_long.
#include "os/options.h"

#include <getopt.h>

namespace {

// getopt_long's code for an option: its letter, or for a long name alone a
// number past every letter.
int codeOf(const std::vector<OptionSpec>& table, size_t i)
{
    return table[i].letter ? table[i].letter : int(256 + i);
}

} // namespace

std::string optionName(const OptionSpec& spec)
{
    return spec.name ? std::string("--") + spec.name : std::string("-") + spec.letter;
}

std::string refusedOptionName(const CommandWord& word)
{
    const std::string name = word.spec     ? optionName(*word.spec)
                             : word.letter ? std::string("-") + word.letter
                                           : word.word;
    return name.substr(0, name.find('='));
}

std::vector<CommandWord> readCommandWords(const std::vector<std::string>& words,
                                          const std::vector<OptionSpec>& table)
{
    // getopt_long's tables. A leading "-" returns operands in place (code
    // 1), ":" a missing value as ':'.
    std::vector<option> longOptions;
    std::string letters = "-:";
    for (size_t i = 0; i < table.size(); i++) {
        const OptionSpec& spec = table[i];
        if (spec.name)
            longOptions.push_back({spec.name, spec.takesValue ? required_argument : no_argument,
                                   nullptr, codeOf(table, i)});
        if (spec.letter)
            letters += std::string(1, spec.letter) + (spec.takesValue ? ":" : "");
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});
    const auto specOf = [&table](int code) -> const OptionSpec* {
        for (size_t i = 0; i < table.size(); i++)
            if (codeOf(table, i) == code)
                return &table[i];
        return nullptr;
    };

    std::vector<std::string> copies = words;
    std::vector<char*> argv{const_cast<char*>("")};
    for (std::string& word : copies)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const int argc = int(argv.size() - 1);

    // The messages are the program's own; optind 0 starts a fresh scan.
    opterr = 0;
    optind = 0;
    std::vector<CommandWord> read;
    int code;
    while ((code = getopt_long(argc, argv.data(), letters.c_str(), longOptions.data(), nullptr)) !=
           -1) {
        if (code == 1) {
            read.push_back({CommandWord::Operand, nullptr, optarg, 0, ""});
            continue;
        }
        if (const OptionSpec* known = code != '?' && code != ':' ? specOf(code) : nullptr) {
            read.push_back({CommandWord::Option, known, optarg ? optarg : "", 0, ""});
            continue;
        }
        // A refused word. getopt names in optopt an unknown letter, or the
        // option it refused: one whose value is missing (':'), or one given
        // a value it does not take (glibc's '?', mingw-w64's ':'). A word
        // that is no option at all is the last it read, on either library.
        const OptionSpec* refused = specOf(optopt);
        const char letter = !refused && optopt > 0 && optopt < 256 ? char(optopt) : 0;
        const bool missing = code == ':' && refused && refused->takesValue;
        read.push_back({missing ? CommandWord::NoValue : CommandWord::Unknown, refused, "", letter,
                        argv[size_t(optind - 1)]});
        return read;
    }
    for (int i = optind; i < argc; i++)
        read.push_back({CommandWord::Operand, nullptr, argv[size_t(i)], 0, ""});
    return read;
}
