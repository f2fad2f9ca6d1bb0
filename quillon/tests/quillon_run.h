// The validator program run as a subprocess, shared by the program tests:
// standard output and error captured apart, and on every run the JSON
// report checked against the console.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "test_files.h"

namespace quillon_test {

using tsup::quote_args;
using tsup::run_result;
using tsup::shell_quote;

inline std::string slurp(const std::string& path)
{
    return tsup::read_file(path);
}

// Reads a run's JSON report with Python's json module and compares it with
// the run's console (standard output and error files) and exit status:
// program and version; the verdicts of the entries, in order, are the
// "Summary:" lines; the result is FAILED when one of them is, PASS when
// none is, ERROR when the run stopped (a status other than 0 and 65); the
// exit status; each finding lies in its own stream; the findings are
// exactly the console lines that carry ERROR, FAILURE or WARNING (the
// E-AC-3 library's compliance codes and warnings included), as many times
// as the console prints them, and the conditions of the failed checks are
// theirs. Prints what differs and exits 1 when anything does.
inline constexpr const char* k_report_checker = R"py(
import collections, json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
def text(path):
    return open(path, "rb").read().decode("utf-8", "replace")
out = text(sys.argv[2])
err = text(sys.argv[3])
status = int(sys.argv[4])
problems = []
summaries = [l[len("[DEMUX]: Summary: "):] for l in out.split("\n") if l.startswith("[DEMUX]: Summary: ")]
verdicts = [s["verdict"] for s in doc["streams"] if s["verdict"] is not None]
if summaries != verdicts:
    problems.append("entry verdicts %r, console says %r" % (verdicts, summaries))
if status not in (0, 65):
    want = "ERROR"
else:
    want = "FAILED" if "FAILED" in summaries else "PASS"
if (doc["program"], doc["version"]) != ("quillon", "1.1.4"):
    problems.append("program %r version %r" % (doc["program"], doc["version"]))
if doc["result"] != want:
    problems.append("result %r, console and status say %r" % (doc["result"], want))
if doc["exit_status"] != status:
    problems.append("exit_status %r, program exited %r" % (doc["exit_status"], status))
for s in doc["streams"]:
    if s["verdict"] not in ("PASS", "FAILED", None):
        problems.append("verdict %r of %r" % (s["verdict"], s["id"]))
    if not s["checked"] and not s.get("not_checked_reason"):
        problems.append("%r not checked without a reason" % s["id"])
    for f in s["findings"]:
        where = f["where"].get("stream")
        if where is not None and where != s["id"]:
            problems.append("finding %r of %r placed in %r" % (f["text"], s["id"], where))
# The check convention's first line ("FAILED: <path>: <line>: <condition>"
# on standard error) is recorded as the condition of the ERROR line that
# follows it.
conditions = [l.split(": ", 3)[3] for l in err.split("\n") if l.startswith("FAILED: ") and l.count(": ") >= 3]
recorded = [f.get("condition") for s in doc["streams"] for f in s["findings"]] + [f.get("condition") for f in doc["findings"]]
lost = collections.Counter(conditions) - collections.Counter(recorded)
if lost:
    problems.append("failed-check conditions not in the report: %r" % list(lost.elements()))
def lines(t):
    return [l for l in t.split("\n")
            if ("ERROR" in l or "FAILURE" in l or "WARNING" in l) and not l.startswith("FAILED: ")]
found = [f["text"] for s in doc["streams"] for f in s["findings"]] + [f["text"] for f in doc["findings"]]
console = lines(out) + lines(err)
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

// Runs the program with args (shell text, already quoted) in folder cwd
// (empty: the current folder). Unless the arguments are empty or name a
// report themselves, the run also writes a JSON report ("--json" in front
// of the other arguments, which leaves the console as it is), and the
// report is checked against the console.
inline run_result run_quillon(const std::string& args, const std::string& cwd = std::string())
{
    static std::atomic<int> serial{0};
    const std::string base = (std::filesystem::temp_directory_path() /
                              ("quillon_run_" + std::to_string(::getpid()) + "_" + std::to_string(++serial)))
                                 .string();
    const bool with_report = !args.empty() && args.find("--json") == std::string::npos;
    std::string cmd;
    if (!cwd.empty()) {
        cmd = "cd " + shell_quote(cwd) + " && ";
    }
    cmd += shell_quote(QUILLON_BIN);
    if (with_report) {
        cmd += " --json " + shell_quote(base + ".json");
    }
    if (!args.empty()) {
        cmd += " " + args;
    }
    cmd += " >" + shell_quote(base + ".out") + " 2>" + shell_quote(base + ".err");
    run_result r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    if (with_report) {
        std::ofstream(base + ".py", std::ios::binary) << k_report_checker;
        const std::string check = "python3 " + shell_quote(base + ".py") + " " + shell_quote(base + ".json") + " " +
                                  shell_quote(base + ".out") + " " + shell_quote(base + ".err") + " " +
                                  std::to_string(r.status) + " >" + shell_quote(base + ".check") + " 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0) << "the JSON report of " << cmd << " differs from its console:\n"
                                                  << slurp(base + ".check");
        for (const char* ext : {".json", ".py", ".check"}) {
            std::remove((base + ext).c_str());
        }
    }
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

inline run_result run_quillon(const std::vector<std::string>& args, const std::string& cwd = std::string())
{
    return run_quillon(quote_args(args), cwd);
}

}  // namespace quillon_test
