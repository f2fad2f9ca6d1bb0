// The live test server: nginx serving a folder, and a thread that writes
// version p of every document at start + p target durations.
#include "live_server.h"

#include "live_clock.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace tsup {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The HLS and DASH folders with their media types, and /time answered by
// nginx itself with its ISO 8601 time.
const char* const k_locations =
    "    location /hls/ { types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }"
    " add_header Cache-Control no-cache; }\n"
    "    location /dash/ { types { application/dash+xml mpd; video/mp4 mp4 m4s; }"
    " add_header Cache-Control no-cache; }\n"
    "    location = /time { default_type text/plain; add_header Cache-Control no-store;"
    " return 200 \"$time_iso8601\"; }\n";

// Formats a duration as an ISO 8601 duration with millisecond precision, splitting the count into
// whole seconds and a three-digit remainder: 1500 ms gives "PT1.500S", 4000 ms gives "PT4.000S".
std::string seconds_attr(milliseconds d)
{
    char text[40];
    std::snprintf(text, sizeof(text), "PT%lld.%03lldS", static_cast<long long>(d.count() / 1000),
                  static_cast<long long>(d.count() % 1000));
    return text;
}

}  // namespace

// Clamps the options before any use: a window of 0 would make hls_text's last segment first +
// window - 1 wrap around, and run divides the lifetime by the target duration.
live_server::live_server(live_server_options options) : options_(std::move(options)), nginx_(k_locations)
{
    if (options_.window == 0) {
        options_.window = 1;
    }
    if (options_.target_duration < seconds(1)) {
        options_.target_duration = seconds(1);
    }
}

live_server::~live_server()
{
    stop();
}

bool live_server::start()
{
    // nginx must be up first, since www() is its folder. Directory errors are ignored; failed
    // writes show up as missing files.
    if (!nginx_.start()) {
        error_ = nginx_.error();
        return false;
    }
    std::error_code ec;
    fs::create_directories(www() / "hls", ec);
    fs::create_directories(www() / "dash", ec);
    // The init segment is the same in every version, so it is written only once.
    write_atomically(www() / "dash" / "init.mp4", options_.init);
    // Both clocks are taken before publish(0): mpd_text dates versions from wall_start_, and run
    // schedules version p at steady_start_ + p target durations.
    wall_start_ = system_clock::now();
    steady_start_ = steady_clock::now();
    publish(0);
    {
        std::lock_guard<std::mutex> lock(m_);
        // Version 0 is already written, so one version is due. stopping_ is cleared so a server
        // started again after stop() does not quit at once.
        versions_ = 1;
        stopping_ = false;
    }
    publisher_ = std::thread([this] { run(); });
    return true;
}

// The flag is set under the lock before notifying, so the publisher's wait_until sees it and
// returns early. The publisher is joined before nginx stops. The destructor calls this again; the
// joinable check makes the second call skip the join.
void live_server::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (publisher_.joinable()) {
        publisher_.join();
    }
    nginx_.stop();
}

uint64_t live_server::versions() const
{
    std::lock_guard<std::mutex> lock(m_);
    return versions_;
}

bool live_server::wait_for_versions(uint64_t n, milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_);
    // Returns the predicate's value, so false means the limit passed with fewer than n versions
    // due.
    return cv_.wait_for(lock, limit, [&] { return versions_ >= n; });
}

void live_server::run()
{
    // With the defaults (20 s lifetime, 1 s target) versions 1..20 are published, and versions_
    // ends at 21. Deadlines are absolute on the steady clock, so a slow publish does not delay
    // later versions.
    const uint64_t last = static_cast<uint64_t>(options_.lifetime / options_.target_duration);
    for (uint64_t p = 1; p <= last; ++p) {
        {
            std::unique_lock<std::mutex> lock(m_);
            // The predicate holds only once stop() has been called. A timeout with it still false
            // means version p is due.
            if (cv_.wait_until(lock, steady_start_ + static_cast<int64_t>(p) * options_.target_duration, [this] { return stopping_; })) {
                return;
            }
        }
        publish(p);
        {
            std::lock_guard<std::mutex> lock(m_);
            // Counts versions 0..p, including one that a stale fault returned from without
            // writing.
            versions_ = p + 1;
        }
        cv_.notify_all();
    }
}

// Never throws: it runs on the publisher thread. A file that cannot be
// written is simply missing, which the test then sees.
void live_server::write_atomically(const fs::path& path, const std::string& content) const
{
    const fs::path tmp = path.string() + ".tmp";
    {
        // The stream closes at the end of this block, flushing the content before the rename
        // replaces the old file in one step.
        std::ofstream out(tmp, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
}

std::string live_server::segment_content(uint64_t k) const
{
    if (options_.segments.empty()) {
        return "segment " + std::to_string(k) + "\n";
    }
    // Contents cycle through the list: with three entries, segment 4 gets segments[1].
    return options_.segments[k % options_.segments.size()];
}

std::string live_server::timeline_segment_name(uint64_t k) const
{
    // Names carry the segment's start in milliseconds, matching $Time$ at timescale 1000: with a 2
    // s target, segment 3 is chunk_6000.m4s.
    return "chunk_" + std::to_string(k * static_cast<uint64_t>(milliseconds(options_.target_duration).count())) +
           ".m4s";
}

// Version p: segments are available once they end, and availability
// starts `window` segments before the server did, so version 0 already
// lists a whole window: version p adds segment p + window - 1.
void live_server::publish(uint64_t p)
{
    const live_fault f = options_.fault;
    if (f == live_fault::stale && p >= options_.fault_at) {
        return;
    }
    // With window 4, version 0 writes segments 0..3 and version 1 writes only segment 4.
    const uint64_t first_new = p == 0 ? 0 : p + options_.window - 1;
    for (uint64_t k = first_new; k < p + options_.window; ++k) {
        if (f == live_fault::missing_segment && p == options_.fault_at) {
            continue;
        }
        const std::string content = segment_content(k);
        write_atomically(www() / "hls" / hls_segment_name(k), content);
        write_atomically(www() / "dash" / number_segment_name(k), content);
        write_atomically(www() / "dash" / timeline_segment_name(k), content);
    }
    // Playlists are written after their segments, so a listed segment already exists, unless
    // missing_segment skipped it above.
    write_atomically(www() / "hls" / "live.m3u8", hls_text(p));
    write_atomically(www() / "dash" / "number.mpd", mpd_text(mpd_addressing::number, p));
    write_atomically(www() / "dash" / "timeline.mpd", mpd_text(mpd_addressing::timeline, p));
}

std::string live_server::hls_text(uint64_t p) const
{
    uint64_t first = p;
    if (options_.fault == live_fault::media_sequence_back && p >= options_.fault_at) {
        // With fault_at 3, versions 2, 3 and 4 start at 2, 1 and 2: the sequence goes one back,
        // then slides on.
        first = p >= 2 ? p - 2 : 0;
    }
    const uint64_t td = static_cast<uint64_t>(options_.target_duration.count());
    hls_media_playlist pl = hls_media_playlist::window(td, first, first + options_.window - 1);
    if (options_.fault == live_fault::duration_changed && p >= options_.fault_at) {
        const uint64_t changed = options_.fault_at + 1;
        // The changed segment is edited only while it is still in this version's window.
        if (changed >= first && changed < first + options_.window) {
            pl.at(changed).duration = "0.500";
        }
    }
    if (options_.edit_playlist) {
        options_.edit_playlist(p, pl);
    }
    return pl.text();
}

std::string live_server::availability_start_time(uint64_t p) const
{
    const milliseconds d = options_.target_duration;
    // Availability starts window segments before the server did, so segment k ends at wall_start_
    // + (k + 1 - window) durations.
    live_utc ast = time_point_cast<milliseconds>(wall_start_) - d * static_cast<int64_t>(options_.window);
    if (options_.fault == live_fault::ast_changed && p >= options_.fault_at) {
        ast += d;
    }
    return live_utc_format(ast);
}

std::string live_server::mpd_text(mpd_addressing a, uint64_t p) const
{
    const milliseconds d = options_.target_duration;
    // publishTime of version p is p target durations after the wall start.
    const live_utc published = time_point_cast<milliseconds>(wall_start_) + d * static_cast<int64_t>(p);
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" profiles=\"urn:mpeg:dash:profile:isoff-live:2011\""
                    " type=\"dynamic\"\n"
                    "     availabilityStartTime=\"" +
                    availability_start_time(p) + "\" publishTime=\"" + live_utc_format(published) +
                    "\"\n"
                    "     minimumUpdatePeriod=\"" +
                    seconds_attr(d) + "\" timeShiftBufferDepth=\"" + seconds_attr(d * static_cast<int64_t>(options_.window)) +
                    "\" suggestedPresentationDelay=\"" + seconds_attr(d * 2) + "\" minBufferTime=\"" +
                    seconds_attr(d) +
                    "\">\n"
                    "  <Period id=\"p0\" start=\"PT0S\">\n"
                    "    <AdaptationSet id=\"1\" contentType=\"video\" mimeType=\"video/mp4\" segmentAlignment=\"true\""
                    " startWithSAP=\"1\">\n";
    const std::string ms = std::to_string(d.count());
    if (a == mpd_addressing::number) {
        t += "      <SegmentTemplate timescale=\"1000\" duration=\"" + ms +
             "\" startNumber=\"1\" initialization=\"init.mp4\" media=\"seg_$Number$.m4s\"/>\n";
    } else {
        // One S entry repeated window - 1 times covers segments p .. p + window - 1. Its t = p * d
        // matches timeline_segment_name.
        t += "      <SegmentTemplate timescale=\"1000\" initialization=\"init.mp4\" media=\"chunk_$Time$.m4s\">\n"
             "        <SegmentTimeline><S t=\"" +
             std::to_string(p * static_cast<uint64_t>(d.count())) + "\" d=\"" + ms + "\" r=\"" +
             std::to_string(options_.window - 1) +
             "\"/></SegmentTimeline>\n"
             "      </SegmentTemplate>\n";
    }
    t += "      <Representation id=\"v0\" bandwidth=\"200000\" codecs=\"avc1.42c00d\" width=\"320\" height=\"240\"/>\n"
         "    </AdaptationSet>\n"
         "  </Period>\n"
         "  <UTCTiming schemeIdUri=\"urn:mpeg:dash:utc:http-iso:2014\" value=\"" +
         time_url() +
         "\"/>\n"
         "</MPD>\n";
    // The hook gets the finished text and may change any of it.
    if (options_.edit_mpd) {
        options_.edit_mpd(p, a, t);
    }
    return t;
}

}  // namespace tsup
