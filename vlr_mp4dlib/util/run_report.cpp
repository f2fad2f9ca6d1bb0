/*
 * Gathers the results of one run and turns them into a single JSON object with json_writer. These
 * include program identity, options, per-stream properties, components, verdicts and findings.
 * begin_stream appends a stream and records its index as current. record sends each finding to the
 * stream current() gives, or to the run-level list when there is none. end_stream, cancel_stream
 * and resume_stream move the current index. result combines a stop flag, an explicit result and
 * the stream verdicts. write sends the document to a file or, for "-", to stdout or to the
 * descriptor that divert_console saved before pointing stdout at /dev/null.
 */
#include "run_report.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "json_writer.h"

namespace {

// Strings and int64_t values take their own branches. Any other alternative is read as bool, and
// std::get throws bad_variant_access if it is not one.
void write_value(json_writer& w, const report_value& v)
{
    if (const auto* s = std::get_if<std::string>(&v)) {
        w.value(std::string_view(*s));
    } else if (const auto* n = std::get_if<int64_t>(&v)) {
        w.value(*n);
    } else {
        w.value(std::get<bool>(v));
    }
}

// Properties are written in stored order. add_option appends without checking for duplicates, so a
// repeated option name appears twice.
void write_properties(json_writer& w, const report_properties& props)
{
    w.begin_object();
    for (const auto& [k, v] : props) {
        w.key(k);
        write_value(w, v);
    }
    w.end_object();
}

void write_findings(json_writer& w, const std::vector<finding>& findings)
{
    w.begin_array();
    for (const finding& f : findings) {
        w.begin_object();
        // Any severity other than error is written as "warning".
        w.member("severity", f.severity == finding_severity::error ? "error" : "warning");
        w.member("text", std::string_view(f.text));
        if (!f.condition.empty()) {
            w.member("condition", std::string_view(f.condition));
        }
        // If either value is set, both are written, so a reader always gets the pair.
        if (!f.expected.empty() || !f.found.empty()) {
            w.member("expected", std::string_view(f.expected));
            w.member("found", std::string_view(f.found));
        }
        const finding_place& p = f.place;
        // "where" is always present, even as {}. A negative sample, offset or packet means unset
        // and is left out, so sample 41 with offset -1 gives {"sample":41}.
        w.key("where").begin_object();
        if (!p.stream.empty()) {
            w.member("stream", std::string_view(p.stream));
        }
        if (p.sample >= 0) {
            w.member("sample", p.sample);
        }
        if (p.offset >= 0) {
            w.member("offset", p.offset);
        }
        if (!p.segment.empty()) {
            w.member("segment", std::string_view(p.segment));
        }
        if (p.packet >= 0) {
            w.member("packet", p.packet);
        }
        w.end_object();
        w.end_object();
    }
    w.end_array();
}

}  // namespace

// An existing key keeps its position and takes the new value; otherwise the pair is appended. The
// search is linear.
void report_set(report_properties& properties, std::string key, report_value v)
{
    for (auto& [k, old] : properties) {
        if (k == key) {
            old = std::move(v);
            return;
        }
    }
    properties.emplace_back(std::move(key), std::move(v));
}

report_component& report_stream::add_component()
{
    components.emplace_back();
    return components.back();
}

bool report_stream::has_error() const
{
    for (const finding& f : findings) {
        if (f.severity == finding_severity::error) {
            return true;
        }
    }
    return false;
}

run_report::run_report(std::string program, std::string version, std::string input)
    : program_(std::move(program)), version_(std::move(version)), input_(std::move(input))
{
}

void run_report::add_option(std::string name, report_value v)
{
    options_.emplace_back(std::move(name), std::move(v));
}

report_stream& run_report::begin_stream(std::string id)
{
    streams_.emplace_back();
    streams_.back().id = std::move(id);
    // Stores the new stream's index, for example 0 for the first.
    current_ = static_cast<long>(streams_.size()) - 1;
    return streams_.back();
}

void run_report::end_stream()
{
    current_ = -1;
}

void run_report::cancel_stream()
{
    // The stream is dropped only if it is current and also the last one. Its findings move to the
    // run-level list so their errors still count. After resume_stream(0) with two streams nothing
    // is removed, and only current_ is cleared.
    if (current_ >= 0 && static_cast<size_t>(current_) + 1 == streams_.size()) {
        std::vector<finding>& findings = streams_.back().findings;
        run_findings_.insert(run_findings_.end(), findings.begin(), findings.end());
        streams_.pop_back();
    }
    current_ = -1;
}

report_stream* run_report::resume_stream(size_t index)
{
    if (index >= streams_.size()) {
        return nullptr;
    }
    current_ = static_cast<long>(index);
    return &streams_[index];
}

bool run_report::any_failed() const
{
    for (const auto& s : streams_) {
        // Only an exact "FAILED" verdict counts.
        if (s.verdict == "FAILED") {
            return true;
        }
    }
    return false;
}

size_t run_report::error_count() const
{
    // Counts errors both in the run-level list and in each stream; warnings are ignored.
    auto errors = [](const std::vector<finding>& findings) {
        size_t n = 0;
        for (const finding& f : findings) {
            n += f.severity == finding_severity::error ? 1 : 0;
        }
        return n;
    };
    size_t n = errors(run_findings_);
    for (const auto& s : streams_) {
        n += errors(s.findings);
    }
    return n;
}

std::string run_report::result() const
{
    // A stop comes first, then any explicit result, then the verdicts; with no streams the result
    // is "PASS".
    if (stopped_) {
        return "ERROR";
    }
    if (!result_.empty()) {
        return result_;
    }
    return any_failed() ? "FAILED" : "PASS";
}

void run_report::record(const finding& f)
{
    if (report_stream* s = current()) {
        s->findings.push_back(f);
    } else {
        run_findings_.push_back(f);
    }
}

std::string run_report::to_json() const
{
    json_writer w;
    w.begin_object();
    w.member("program", std::string_view(program_));
    w.member("version", std::string_view(version_));
    w.member("input", std::string_view(input_));
    w.key("options");
    write_properties(w, options_);
    w.member("result", std::string_view(result()));
    w.member("exit_status", exit_status_);
    w.key("streams").begin_array();
    for (const report_stream& s : streams_) {
        w.begin_object();
        w.member("id", std::string_view(s.id));
        w.key("properties");
        write_properties(w, s.properties);
        if (!s.components.empty()) {
            w.key("components").begin_array();
            for (const report_component& c : s.components) {
                write_properties(w, c.properties);
            }
            w.end_array();
        }
        w.member("checked", s.checked);
        // The reason is written only for unchecked streams, even when it is empty.
        if (!s.checked) {
            w.member("not_checked_reason", std::string_view(s.not_checked_reason));
        }
        // An empty verdict is written as JSON null.
        if (s.verdict.empty()) {
            w.key("verdict").null();
        } else {
            w.member("verdict", std::string_view(s.verdict));
        }
        w.key("findings");
        write_findings(w, s.findings);
        w.end_object();
    }
    w.end_array();
    w.key("findings");
    write_findings(w, run_findings_);
    w.end_object();
    // The document ends with a newline.
    return w.text() + "\n";
}

// Returns 0 on success and 1 on any failure.
int run_report::write(const std::string& path) const
{
    const std::string doc = to_json();
    if (path == "-") {
        // stdout is flushed so buffered console text comes before the JSON.
        std::fflush(stdout);
        const int fd = json_fd_ >= 0 ? json_fd_ : STDOUT_FILENO;
        size_t done = 0;
        // The loop handles short writes; any write returning 0 or -1, including one interrupted by
        // a signal, fails the call.
        while (done < doc.size()) {
            const ssize_t n = ::write(fd, doc.data() + done, doc.size() - done);
            if (n <= 0) {
                return 1;
            }
            done += static_cast<size_t>(n);
        }
        return 0;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 1;
    }
    const bool ok = std::fwrite(doc.data(), 1, doc.size(), f) == doc.size();
    // A short write or a failed fclose both count as failure.
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

// The real stdout is duplicated and kept in json_fd_, then /dev/null replaces descriptor 1. Later
// console printing is discarded while write("-") still reaches the original stdout.
int run_report::divert_console()
{
    // Flushed first so pending text reaches the real stdout before the switch.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    if (saved < 0) {
        return 1;
    }
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // On failure every descriptor opened here is closed, stdout stays as it was and 1 is returned.
    if (null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0) {
        if (null_fd >= 0) {
            ::close(null_fd);
        }
        ::close(saved);
        return 1;
    }
    ::close(null_fd);
    json_fd_ = saved;
    return 0;
}

// "-" always passes. Any other path is opened with "wb", which creates the file or empties an
// existing one, to test that it can be written.
int run_report_probe_path(const std::string& path)
{
    if (path == "-") {
        return 0;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
