// One download per identity in a run of several boards: the first board of
// an identity downloads its record, the others of that identity wait for it
// and take a copy, and every board keeps the record it read.
#pragma once
#include "core/update.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

class RecordCache {
public:
    // The share one board's run is given. The run's stop flag and its
    // deadline (--max-time) each end a wait for another board's download;
    // `kept` gets the record the run reads.
    class Share : public RecordShare {
    public:
        Share(RecordCache& cache, const Session& session, std::string& kept)
            : cache(cache), session(session), kept(kept)
        {
        }
        bool take(const char* identity, std::string& reply) override;
        void offer(const char* identity, const unsigned char* reply, size_t length) override;
        // The run has ended: a download it had promised will not come.
        void runEnded();

    private:
        RecordCache& cache;
        const Session& session;
        std::string& kept;
        std::string downloading; // the identity this board downloads for the others
    };

private:
    struct Entry {
        bool downloading = false; // a board is at it
        bool held = false;        // reply holds a record whose image matched its sum
        std::string reply;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, Entry> entries;
};
