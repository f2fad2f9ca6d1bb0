// The machine-readable report of one validator run: what was run on what,
// one entry per stream (quillon: stream and bit rate; trevant: media
// playlist or segment) saying what it is, whether it was checked and its
// verdict, and every finding recorded while it was being checked. Findings
// that arise outside any stream belong to the run. Written as one JSON
// document.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util.h"

class json_writer;

// A property value: text, a number, or a flag.
using report_value = std::variant<std::string, int64_t, bool>;
using report_properties = std::vector<std::pair<std::string, report_value>>;

// Sets key to v, in place when the key is already there, else at the end.
void report_set(report_properties& properties, std::string key, report_value v);

// One part of an entry that has parts of its own, such as an elementary
// stream of a transport stream segment or a track of a fragmented MP4
// segment: its properties alone.
struct report_component {
    report_properties properties;
    void set(std::string key, report_value v) { report_set(properties, std::move(key), std::move(v)); }
};

struct report_stream {
    std::string id;  // e.g. "1@128000" or a playlist URI
    report_properties properties;
    // The entry's parts, written as "components" when there are any.
    std::vector<report_component> components;
    bool checked = true;
    std::string not_checked_reason;  // why it was only copied, when not checked
    std::string verdict;             // "PASS", "FAILED", "NOT VALIDATED", or empty when none was given
    std::vector<finding> findings;

    void set(std::string key, report_value v) { report_set(properties, std::move(key), std::move(v)); }
    report_component& add_component();
    // True when a finding of the entry is an error.
    bool has_error() const;
};

class run_report : public finding_recorder {
public:
    run_report(std::string program, std::string version, std::string input);

    // The input as the command line named it, once it is known.
    void set_input(std::string input) { input_ = std::move(input); }
    void add_option(std::string name, report_value v);
    // Starts a new stream entry; findings recorded from now on go to it.
    report_stream& begin_stream(std::string id);
    // Findings recorded from now on go to the run itself.
    void end_stream();
    // Removes the current entry, begun for a step that might have failed
    // and did not; its findings become the run's own. Findings recorded
    // from now on go to the run.
    void cancel_stream();
    // Findings recorded from now on go to an entry begun earlier (index into
    // streams()); null when there is no such entry.
    report_stream* resume_stream(size_t index);
    report_stream* current() { return current_ < 0 ? nullptr : &streams_[static_cast<size_t>(current_)]; }
    std::vector<report_stream>& streams() { return streams_; }

    // The run's overall result: "PASS" when every stream passed, "FAILED"
    // when one failed, "ERROR" when the run stopped before its verdicts
    // (with the exit status); a program with rules of its own for it sets
    // the result instead.
    void set_exit_status(int status) { exit_status_ = status; }
    void set_stopped(bool stopped) { stopped_ = stopped; }
    // The result as the program's own verdict gives it (such as "NOT
    // VALIDATED" for a run that could validate nothing); a stopped run
    // stays "ERROR".
    void set_result(std::string result) { result_ = std::move(result); }
    bool any_failed() const;
    // Error findings of the run and of all its entries.
    size_t error_count() const;
    std::string result() const;

    void record(const finding& f) override;

    std::string to_json() const;
    // Writes the document to path ("-" for standard output); 0 or 1.
    int write(const std::string& path) const;

    // For a report on standard output: the console lines go to /dev/null
    // from now on, and the document alone reaches standard output. 0 or 1.
    int divert_console();

private:
    std::string program_;
    std::string version_;
    std::string input_;
    std::vector<std::pair<std::string, report_value>> options_;
    std::vector<report_stream> streams_;
    std::vector<finding> run_findings_;
    long current_ = -1;
    int exit_status_ = 0;
    bool stopped_ = false;
    std::string result_;  // set_result; empty: from the entries' verdicts
    int json_fd_ = -1;  // the real standard output while the console is diverted
};

// Checks that a report can be written at path before a run starts: the
// file is created (or truncated) and left empty. 0 or 1.
int run_report_probe_path(const std::string& path);
