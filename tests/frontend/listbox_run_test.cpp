// A whole run as the dialog's list boxes take it: every append, delete and
// insert of the status log, the version and size fields, and each progress
// value, in the order they come, for runs that end in each broad way.
#include "support/recording_frontend.h"

#include "core/update.h"
#include "record/build.h"
#include "support/memory_line.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Lines = std::vector<std::string>;

// The recorder, with the fields and the progress put in line with the list.
struct Timeline : RecordingFrontend {
    void showVersion(const char* text) override
    {
        RecordingFrontend::showVersion(text);
        operations.push_back(std::string("version ") + text);
    }
    void showSize(const char* text) override
    {
        RecordingFrontend::showSize(text);
        operations.push_back(std::string("size ") + text);
    }
    void showProgress(int percent) override
    {
        RecordingFrontend::showProgress(percent);
        operations.push_back("progress " + std::to_string(percent));
    }
};

std::string recordOf(size_t size)
{
    std::mt19937 random{7};
    std::vector<uint8_t> image(size);
    for (auto& b : image)
        b = uint8_t(random());
    RecordFields fields;
    fields.type = "FW";
    fields.desc = "test";
    fields.ver = "3.1";
    std::string body, error;
    EXPECT_TRUE(buildRecord(fields, image, body, error)) << error;
    return "\r\n" + body; // the line end that stands for a reply's header lines
}

Lines runOn(MemoryLine& board, const std::string& record, bool verify)
{
    Timeline shown;
    const TrustedKeys keys; // none: the record needs no signature
    Update update(shown, keys, board);
    update.detectionTries = 5;
    RunOptions options;
    options.verify = verify;
    options.localRecord = reinterpret_cast<const unsigned char*>(record.data());
    options.localRecordSize = record.size();
    runUpdate(update, "COM3", "memory", options);
    return shown.operations;
}

Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(ListBoxRun, EachCallOfAWholeRunInOrder)
{
    const std::string record = recordOf(1500); // two blocks and a part
    const Lines opening = {"add Wybrano COM3", "add Czekam na uruchomienie VMC..."};
    const Lines upToTheLastBlock =
        opening + Lines{"delete 1",
                        "insert 1 Wykrywanie VMC... OK",
                        "add Wczytywanie oprogramowania z pliku...",
                        "delete 2",
                        "insert 2 Wczytywanie oprogramowania z pliku... OK",
                        "version 3.1",
                        "size 1500",
                        "add Kasowanie VMC...",
                        "delete 3",
                        "insert 3 Kasowanie VMC... OK",
                        "add Programowanie VMC...",
                        "progress 1",
                        "delete 4",
                        "insert 4 Programowanie VMC... 1%",
                        "progress 51",
                        "delete 4",
                        "insert 4 Programowanie VMC... 51%"};
    struct Case {
        const char* name;
        std::vector<boardsim::Fault> faults;
        bool verify;
        Lines calls;
    } cases[] = {
        {"verified",
         {},
         true,
         upToTheLastBlock + Lines{"progress 100", "add Weryfikacja VMC...", "delete 5",
                                  "insert 5 Weryfikacja VMC... OK", "delete 5",
                                  "insert 5 Programowanie VMC... OK",
                                  "add Aktualizacja oprogramowania zakonczona sukcesem!"}},
        // The exit's line replaces the no-answer line, the last appended.
        {"second block refused",
         {faults::nak(4)},
         false,
         upToTheLastBlock + Lines{"add Brak odpowiedzi z urzadzenia.", "progress 100", "delete 5",
                                  "insert 5 Programowanie VMC... OK",
                                  "add Aktualizacja oprogramowania zakonczona bledem!"}},
        {"silent board",
         {faults::silent()},
         false,
         opening + Lines{"add Brak odpowiedzi z urzadzenia", "add Wykrywanie VMC... BLAD!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLine board(c.faults);
        EXPECT_EQ(runOn(board, record, c.verify), c.calls);
    }
}
