// Helpers of the HLS validator tests: scratch folders, files written from
// text, captured standard output and the program run as a subprocess, whose
// JSON report is checked against its console on every run.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace trevant_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class scratch_dir {
public:
    scratch_dir()
    {
        std::string tmpl = (fs::temp_directory_path() / "trevant_test_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        path_ = tmpl;
    }
    ~scratch_dir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline void write_file(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Standard output of fn, as the program would print it.
inline std::string capture_stdout(const std::function<void()>& fn)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The console lines that carry ERROR or WARNING, in order.
inline std::vector<std::string> finding_lines(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

using tsup::run_result;
using tsup::shell_quote;

// Reads a run's JSON report with Python's json module and compares it with
// the run's console (standard output and error files) and exit status: the
// program and version, the result (PASS, FAILED or NOT VALIDATED as the
// verdict line says, ERROR when the run printed none) and exit status, and
// the findings: exactly the console lines that carry ERROR, FAILURE or
// WARNING, as many times as the console prints them. It also holds every
// run to two rules: nothing passes (run or entry) while it has an error
// finding or, for an entry, a part left unchecked; nothing fails without an
// error finding that says why (a media playlist's may be at its segments).
// Prints what differs and exits 1 when anything does.
inline constexpr const char* k_report_checker = R"py(
import collections, json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
def lines(path):
    text = open(path, "rb").read().decode("utf-8", "replace")
    return [l for l in text.split("\n") if "ERROR" in l or "FAILURE" in l or "WARNING" in l]
out = open(sys.argv[2], "rb").read().decode("utf-8", "replace")
status = int(sys.argv[4])
problems = []
if "\nvalidation result: PASSED\n" in out:
    want = "PASS"
elif "\nvalidation result: FAILED\n" in out:
    want = "FAILED"
elif "\nvalidation result: NOT VALIDATED\n" in out:
    want = "NOT VALIDATED"
else:
    want = "ERROR"
if (doc["program"], doc["version"]) != ("trevant", "2.2.0"):
    problems.append("program %r version %r" % (doc["program"], doc["version"]))
if doc["result"] != want:
    problems.append("result %r, console says %r" % (doc["result"], want))
if doc["exit_status"] != status:
    problems.append("exit_status %r, program exited %r" % (doc["exit_status"], status))
def errors(findings):
    return [f for f in findings if f["severity"] == "error"]
all_errors = errors(doc["findings"]) + [f for s in doc["streams"] for f in errors(s["findings"])]
for s in doc["streams"]:
    if s["verdict"] not in ("PASS", "FAILED", "NOT VALIDATED", None):
        problems.append("verdict %r of %r" % (s["verdict"], s["id"]))
    if want == "PASS" and s["verdict"] == "FAILED":
        problems.append("%r FAILED in a passing run" % s["id"])
    if s["verdict"] == "PASS" and (errors(s["findings"]) or not s["checked"]):
        problems.append("%r PASS with an error finding or unchecked" % s["id"])
    if s["verdict"] == "FAILED" and not errors(s["findings"]):
        parts = [t for t in doc["streams"] if t["properties"].get("playlist") == s["id"]]
        if not any(errors(t["findings"]) for t in parts):
            problems.append("%r FAILED without an error finding" % s["id"])
if want == "PASS" and all_errors:
    problems.append("PASS with error findings: %r" % [f["text"] for f in all_errors][:3])
if want == "FAILED" and not all_errors:
    problems.append("FAILED without any error finding")
found = [f["text"] for s in doc["streams"] for f in s["findings"]] + [f["text"] for f in doc["findings"]]
console = lines(sys.argv[2]) + lines(sys.argv[3])
missing = collections.Counter(console) - collections.Counter(found)
extra = collections.Counter(found) - collections.Counter(console)
if missing:
    problems.append("console lines not in the report: %r" % list(missing.elements()))
if extra:
    problems.append("report findings not on the console: %r" % list(extra.elements()))
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
)py";

// Runs the program with args in folder cwd (empty: the current folder).
// Unless the arguments are empty or name a report themselves, the run also
// writes a JSON report ("-j" in front of the other arguments, which leaves
// the console as it is), and the report is checked against the console.
inline run_result run_trevant(const std::vector<std::string>& args, const std::string& cwd = std::string())
{
    const std::string base = (fs::temp_directory_path() / ("trevant_run_" + std::to_string(::getpid()))).string();
    const bool with_report = !args.empty() && std::find(args.begin(), args.end(), "-j") == args.end();
    std::string cmd;
    if (!cwd.empty()) {
        cmd = "cd " + shell_quote(cwd) + " && ";
    }
    cmd += shell_quote(TREVANT_BIN);
    if (with_report) {
        cmd += " -j " + shell_quote(base + ".json");
    }
    for (const std::string& a : args) {
        cmd += " " + shell_quote(a);
    }
    cmd += " >" + shell_quote(base + ".out") + " 2>" + shell_quote(base + ".err");
    run_result r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(base + ".out");
    r.err = read_file(base + ".err");
    if (with_report) {
        write_file(base + ".py", k_report_checker);
        const std::string check = "python3 " + shell_quote(base + ".py") + " " + shell_quote(base + ".json") + " " +
                                  shell_quote(base + ".out") + " " + shell_quote(base + ".err") + " " +
                                  std::to_string(r.status) + " >" + shell_quote(base + ".check") + " 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0)
            << "the JSON report of " << cmd << " differs from its console:\n"
            << read_file(base + ".check");
        for (const char* ext : {".json", ".py", ".check"}) {
            std::remove((base + ext).c_str());
        }
    }
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

// Runs a Python expression over the parsed JSON document at path (bound to
// d) and returns what it prints; a document that does not parse fails the
// test.
inline std::string json_query(const std::string& path, const std::string& expression)
{
    const std::string script = path + ".q.py";
    write_file(script, "import json, sys\nd = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                       "print((" + expression + "))\n");
    const std::string out = path + ".q.out";
    const std::string cmd = "python3 " + shell_quote(script) + " " + shell_quote(path) + " >" + shell_quote(out) +
                            " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::string text = read_file(out);
    EXPECT_EQ(rc, 0) << text;
    std::remove(script.c_str());
    std::remove(out.c_str());
    return text;
}

// Every regular file under a folder, as paths relative to it, sorted.
inline std::vector<std::string> files_under(const fs::path& root)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) {
            names.push_back(fs::relative(it->path(), root).string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace trevant_test
