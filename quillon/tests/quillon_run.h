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

// Reads a run's JSON report with Python's json module and holds it against
// the run's console (standard output and error files) and exit status:
//
//   - program and version;
//   - the findings are exactly the console lines that carry ERROR, FAILURE
//     or WARNING (the E-AC-3 library's compliance codes and warnings
//     included), as many times as the console prints them; a line whose
//     first such word is ERROR or FAILURE is an error finding, and so is
//     every line that starts with "ERROR:", "[DEMUX]: ERROR:" or
//     "[SV]   : ERROR:" (fetch and open failures included); the conditions
//     of the failed checks ("FAILED: <path>: <line>: <condition>" on
//     standard error) are those of their findings; each finding lies in its
//     own entry;
//   - the verdicts of the entries, in order, are the "Summary:" lines; an
//     entry is PASS only when it was checked and holds no error finding, an
//     entry that was not checked says why and is never PASS (it is NOT
//     VALIDATED unless it failed), and a FAILED entry holds an error finding
//     that says why;
//   - the result is ERROR exactly when the run stopped before its verdicts
//     (a status other than 0 and 65); a completed run is FAILED when an
//     entry failed or an error finding exists anywhere, NOT VALIDATED when
//     no entry was validated, INCOMPLETE when some were and others could not
//     be checked, and PASS only when every entry passed; the exit status is
//     the program's;
//   - a run over a file cut short (batch records marked "cut") has no
//     passing entry and is neither PASS nor INCOMPLETE.
//
// Called with the report, output, error and status of one run, it prints
// what differs and exits 1 when anything does; called with "--batch" and a
// file of one JSON record per run (label, report, out, err, status, cut),
// it prints "<label>: <what differs>" for every run.
inline constexpr const char* k_report_checker = R"py(
import collections, json, sys

ERROR_PREFIXES = ("ERROR:", "[DEMUX]: ERROR:", "[SV]   : ERROR:")

def text(path):
    return open(path, "rb").read().decode("utf-8", "replace")

def check(report, out_path, err_path, status, cut=False):
    try:
        doc = json.load(open(report, encoding="utf-8"))
    except Exception as e:
        return ["no readable JSON report (%s)" % e]
    out = text(out_path)
    err = text(err_path)
    problems = []
    streams = doc["streams"]
    all_findings = [f for s in streams for f in s["findings"]] + doc["findings"]
    if (doc["program"], doc["version"]) != ("quillon", "1.1.4"):
        problems.append("program %r version %r" % (doc["program"], doc["version"]))

    # Findings against the console lines.
    conditions = [l.split(": ", 3)[3] for l in err.split("\n") if l.startswith("FAILED: ") and l.count(": ") >= 3]
    lost = collections.Counter(conditions) - collections.Counter(f.get("condition") for f in all_findings)
    if lost:
        problems.append("failed-check conditions not in the report: %r" % list(lost.elements()))
    def lines(t):
        return [l for l in t.split("\n")
                if ("ERROR" in l or "FAILURE" in l or "WARNING" in l) and not l.startswith("FAILED: ")]
    console = lines(out) + lines(err)
    found = [f["text"] for f in all_findings]
    missing = collections.Counter(console) - collections.Counter(found)
    extra = collections.Counter(found) - collections.Counter(console)
    if missing:
        problems.append("console lines not in the report: %r" % list(missing.elements()))
    if extra:
        problems.append("report findings not on the console: %r" % list(extra.elements()))
    def first_is_error(l):
        pos = [l.find(w) for w in ("ERROR", "FAILURE", "WARNING")]
        e = min(p for p in pos[:2] + [len(l)] if p >= 0)
        w = pos[2] if pos[2] >= 0 else len(l)
        return e < w
    for f in all_findings:
        want = "error" if first_is_error(f["text"]) or f["text"].startswith(ERROR_PREFIXES) else "warning"
        if f["severity"] != want:
            problems.append("finding %r is a%s %s" % (f["text"], "n" if f["severity"] == "error" else "", f["severity"]))
    errors = collections.Counter(f["text"] for f in all_findings if f["severity"] == "error")
    unrecorded = collections.Counter(l for l in (out + "\n" + err).split("\n") if l.startswith(ERROR_PREFIXES)) - errors
    if unrecorded:
        problems.append("error lines that are no error finding: %r" % list(unrecorded.elements()))

    # Entries and their verdicts.
    summaries = [l[len("[DEMUX]: Summary: "):] for l in out.split("\n") if l.startswith("[DEMUX]: Summary: ")]
    verdicts = [s["verdict"] for s in streams if s["verdict"] is not None]
    if summaries != verdicts:
        problems.append("entry verdicts %r, console says %r" % (verdicts, summaries))
    for s in streams:
        v = s["verdict"]
        errs = [f["text"] for f in s["findings"] if f["severity"] == "error"]
        if v not in ("PASS", "FAILED", "NOT VALIDATED", None):
            problems.append("verdict %r of %r" % (v, s["id"]))
        if not s["checked"] and not s.get("not_checked_reason"):
            problems.append("%r not checked without a reason" % s["id"])
        if v == "PASS" and errs:
            problems.append("%r PASS with error findings %r" % (s["id"], errs))
        if v == "PASS" and not s["checked"]:
            problems.append("%r PASS but not checked (%s)" % (s["id"], s.get("not_checked_reason")))
        if v == "FAILED" and not errs:
            problems.append("%r FAILED without an error finding" % s["id"])
        if v == "NOT VALIDATED" and s["checked"]:
            problems.append("%r NOT VALIDATED but checked" % s["id"])
        for f in s["findings"]:
            where = f["where"].get("stream")
            if where is not None and where != s["id"]:
                problems.append("finding %r of %r placed in %r" % (f["text"], s["id"], where))

    # The run.
    if status not in (0, 65):
        want = "ERROR"
    elif "FAILED" in verdicts or errors:
        want = "FAILED"
    elif "PASS" not in verdicts:
        want = "NOT VALIDATED"
    elif "NOT VALIDATED" in verdicts:
        want = "INCOMPLETE"
    else:
        want = "PASS"
    if doc["result"] != want:
        problems.append("result %r, console and status say %r" % (doc["result"], want))
    if doc["exit_status"] != status:
        problems.append("exit_status %r, program exited %r" % (doc["exit_status"], status))
    if cut and (doc["result"] in ("PASS", "INCOMPLETE") or "PASS" in verdicts):
        problems.append("a file cut short gets result %r and verdicts %r" % (doc["result"], verdicts))
    return problems

if len(sys.argv) == 3 and sys.argv[1] == "--batch":
    bad = 0
    for line in open(sys.argv[2], encoding="utf-8"):
        run = json.loads(line)
        for p in check(run["report"], run["out"], run["err"], run["status"], run.get("cut", False)):
            print("%s: %s" % (run["label"], p))
            bad += 1
    sys.exit(1 if bad else 0)
problems = check(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]))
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
