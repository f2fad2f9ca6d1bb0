// A live presentation on 127.0.0.1 for tests that follow HLS or DASH: nginx
// (local_nginx.h) serves a folder into which a publisher thread writes,
// every target duration, the next version of
// - a sliding-window HLS media playlist /hls/live.m3u8 over segments
//   /hls/s<N>.ts, and
// - two dynamic MPDs computed from the time, /dash/number.mpd
//   (SegmentTemplate with $Number$) and /dash/timeline.mpd (SegmentTimeline
//   with $Time$), with availabilityStartTime, publishTime,
//   minimumUpdatePeriod, timeShiftBufferDepth and a UTCTiming element
//   (urn:mpeg:dash:utc:http-iso:2014) naming /time, which nginx answers with
//   its current time.
// Every file is replaced by rename, so a reader never sees half a version.
// A fault can break one rule from a given version on, and hooks can edit
// any version. Version p is a pure function of p and the options
// (hls_text, mpd_text), so tests can compare what was served with what
// was meant. Publishing stops by itself after `lifetime`; the destructor
// stops it and nginx.
#pragma once

#include "hls_writer.h"
#include "local_nginx.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsup {

enum class live_fault {
    none,
    // HLS: version fault_at lists the window of two versions before, so
    // EXT-X-MEDIA-SEQUENCE goes one back; later versions slide on from it.
    media_sequence_back,
    // HLS: from version fault_at on, segment fault_at + 1 (listed in the
    // version before) has EXTINF 0.500 instead of the target duration.
    duration_changed,
    // Nothing is written from version fault_at on: playlist and MPDs stale.
    stale,
    // The segment that version fault_at adds is listed (HLS) and announced
    // (DASH) but never written: fetching it gives 404.
    missing_segment,
    // DASH: from version fault_at on, availabilityStartTime is one segment
    // duration later.
    ast_changed,
};

enum class mpd_addressing { number, timeline };

struct live_server_options {
    // Target duration of the HLS playlist and duration of every segment,
    // whole seconds.
    std::chrono::seconds target_duration{1};
    // Segments in the HLS window and in the DASH time-shift buffer.
    uint64_t window = 4;
    // Contents of the segment files, used in turn (segment k gets
    // segments[k % size]); empty: small texts naming the segment.
    std::vector<std::string> segments;
    std::string init = "init segment\n";  // DASH initialization segment
    live_fault fault = live_fault::none;
    uint64_t fault_at = 3;
    // Publishing stops after this long (the presentation then goes stale).
    std::chrono::seconds lifetime{20};
    // Edit a version before it is written: the HLS playlist, and the text
    // of an MPD.
    std::function<void(uint64_t version, hls_media_playlist&)> edit_playlist;
    std::function<void(uint64_t version, mpd_addressing, std::string&)> edit_mpd;
};

class live_server {
public:
    explicit live_server(live_server_options options = {});
    ~live_server();
    live_server(const live_server&) = delete;
    live_server& operator=(const live_server&) = delete;

    // Starts nginx, publishes version 0 and starts the publisher; false with
    // a reason in error().
    bool start();
    void stop();
    const std::string& error() const { return error_; }

    std::string url(const std::string& path) const { return nginx_.url(path); }
    std::string hls_url() const { return url("/hls/live.m3u8"); }
    std::string mpd_url(mpd_addressing a) const
    {
        return url(a == mpd_addressing::number ? "/dash/number.mpd" : "/dash/timeline.mpd");
    }
    std::string time_url() const { return url("/time"); }
    std::filesystem::path www() const { return nginx_.www(); }

    // Versions due so far (version 0 at start, one more every target
    // duration until the lifetime ends), counting those a stale fault left
    // unwritten.
    uint64_t versions() const;
    // Waits (at most `limit`) until at least n versions are due.
    bool wait_for_versions(uint64_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // What version p is (whether or not a fault keeps it from being written).
    std::string hls_text(uint64_t p) const;
    std::string mpd_text(mpd_addressing a, uint64_t p) const;
    // availabilityStartTime of version p, as written in the MPD.
    std::string availability_start_time(uint64_t p) const;
    // File names of segment k (k = 0, 1, ... from availabilityStartTime).
    static std::string hls_segment_name(uint64_t k) { return "s" + std::to_string(k) + ".ts"; }
    static std::string number_segment_name(uint64_t k) { return "seg_" + std::to_string(k + 1) + ".m4s"; }
    std::string timeline_segment_name(uint64_t k) const;
    std::string segment_content(uint64_t k) const;

private:
    void publish(uint64_t p);
    void run();
    void write_atomically(const std::filesystem::path& path, const std::string& content) const;

    live_server_options options_;
    local_nginx nginx_;
    std::string error_;
    std::chrono::system_clock::time_point wall_start_;
    std::chrono::steady_clock::time_point steady_start_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    uint64_t versions_ = 0;
    bool stopping_ = false;
    std::thread publisher_;
};

}  // namespace tsup
