/*
 * Lets boards of one identity share a single download under one lock. When take returns false, the
 * caller has either promised the download or been told to stop; offer then stores the reply, and
 * runEnded gives back a promise that was not kept.
 */
#include "cli/record_cache.h"

#include <chrono>

bool RecordCache::Board::take(const char* id, std::string& reply)
{
    std::unique_lock<std::mutex> held(cache.lock);
    for (;;) {
        Entry& entry = cache.entries[id];
        if (entry.held) {
            reply = entry.reply;
            kept = reply;
            return true;
        }
        if (!entry.downloading) {
            entry.downloading = true;
            downloading = id;
            return false;
        }
        // The stop flag is looked at now and then: a signal handler cannot notify.
        if (stop)
            return false;
        // The wait releases the lock, so the entry is looked up and tested afresh on each pass.
        cache.changed.wait_for(held, std::chrono::milliseconds(100));
    }
}

void RecordCache::Board::offer(const char* id, const unsigned char* reply, size_t length)
{
    kept.assign(reinterpret_cast<const char*>(reply), length);
    std::lock_guard<std::mutex> held(cache.lock);
    Entry& entry = cache.entries[id];
    // The first reply offered stays; a later one only reaches the offering board's own kept.
    if (!entry.held) {
        entry.reply = kept;
        entry.held = true;
    }
    if (downloading == id) {
        entry.downloading = false;
        downloading.clear();
    }
    cache.changed.notify_all();
}

void RecordCache::Board::runEnded()
{
    std::lock_guard<std::mutex> held(cache.lock);
    if (!downloading.empty()) {
        // A waiting board now finds no download under way and takes it on itself.
        cache.entries[downloading].downloading = false;
        downloading.clear();
    }
    cache.changed.notify_all();
}
