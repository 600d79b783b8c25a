/*
 * Shares one reply per identity between board runs, in a map guarded by one mutex. A run calls
 * take first: true gives it the held reply, while false means either that it has claimed the
 * download or that its wait ended by stop or deadline. Its claim is freed by offer, or by runEnded
 * if no offer came.
 */
#include "cli/record_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

bool RecordCache::Share::take(const char* identity, std::string& reply)
{
    std::unique_lock<std::mutex> held(cache.lock);
    for (;;) {
        Entry& entry = cache.entries[identity];
        if (entry.held) {
            reply = entry.reply;
            kept = reply;
            return true;
        }
        if (!entry.downloading) {
            entry.downloading = true;
            downloading = identity;
            return false;
        }
        // The stop flag is looked at now and then: a signal handler cannot notify.
        const uint32_t left = session.msToDeadline();
        if (session.stopRequested || left == 0)
            return false;
        cache.changed.wait_for(held, std::chrono::milliseconds(std::min<uint32_t>(left, 100)));
    }
}

void RecordCache::Share::offer(const char* identity, const unsigned char* reply, size_t length)
{
    kept.assign(reinterpret_cast<const char*>(reply), length);
    std::lock_guard<std::mutex> held(cache.lock);
    Entry& entry = cache.entries[identity];
    // The first reply held stays; a later one changes only its own run's kept copy.
    if (!entry.held) {
        entry.reply = kept;
        entry.held = true;
    }
    if (downloading == identity) {
        entry.downloading = false;
        downloading.clear();
    }
    cache.changed.notify_all();
}

void RecordCache::Share::runEnded()
{
    std::lock_guard<std::mutex> held(cache.lock);
    // Without this, waiters would see a download under way until their own stop or deadline.
    if (!downloading.empty()) {
        cache.entries[downloading].downloading = false;
        downloading.clear();
    }
    cache.changed.notify_all();
}
