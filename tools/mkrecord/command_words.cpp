// The one option grammar of vmc-mkrecord and vmc-fleet, getopt_long's.
#include "mkrecord.h"

#include <cstring>
#include <getopt.h>

std::vector<CommandWord> readCommandWords(const std::vector<std::string>& words,
                                          const std::vector<OptionName>& options)
{
    // getopt_long's tables: the long options, each coded by its place in
    // options; the letters, each coded by itself. A leading "-" returns
    // operands in place (code 1), ":" a missing value as ':'.
    std::vector<option> longOptions;
    std::string letters = "-:";
    for (size_t i = 0; i < options.size(); i++) {
        const char* name = options[i].name;
        const int hasArg = options[i].takesValue ? required_argument : no_argument;
        if (std::strncmp(name, "--", 2) == 0)
            longOptions.push_back({name + 2, hasArg, nullptr, int(256 + i)});
        else
            letters += std::string(1, name[1]) + (options[i].takesValue ? ":" : "");
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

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
            read.push_back({CommandWord::Operand, "", optarg});
            continue;
        }
        const OptionName* known = nullptr;
        for (const OptionName& o : options)
            if ((code >= 256 && &o == &options[size_t(code - 256)]) ||
                (code < 256 && o.name[0] == '-' && o.name[1] == code && o.name[2] == '\0'))
                known = &o;
        if (known) {
            read.push_back({CommandWord::Option, known->name, optarg ? optarg : ""});
            continue;
        }
        // A refused word. getopt names in optopt an unknown letter, or the
        // option it refused: one whose value is missing (':'), or one given
        // a value it does not take (glibc's '?', mingw-w64's ':'). A word
        // that is no option at all is the last it read, on either library.
        const OptionName* refused = nullptr;
        for (size_t i = 0; i < options.size(); i++)
            if (optopt == int(256 + i) ||
                (optopt < 256 && options[i].name[1] == optopt && options[i].name[2] == '\0'))
                refused = &options[i];
        std::string name = refused                      ? refused->name
                           : optopt > 0 && optopt < 256 ? std::string("-") + char(optopt)
                                                        : argv[optind - 1];
        name = name.substr(0, name.find('='));
        const bool missing = code == ':' && refused && refused->takesValue;
        read.push_back({missing ? CommandWord::NoValue : CommandWord::Unknown, name, ""});
        return read;
    }
    for (int i = optind; i < argc; i++)
        read.push_back({CommandWord::Operand, "", argv[size_t(i)]});
    return read;
}
