// Truthful verdicts over whole trees of inputs: every MP4 file, MPEG-DASH
// MPD and Smooth Streaming manifest of the repository's test data (and of
// the shared third-party test media, when present) is validated with a JSON
// report, and each run's report is held against its console and exit
// status by the report checker of quillon_run.h. Its rules, in short:
// every console line that starts with "ERROR:", "[DEMUX]: ERROR:" or
// "[SV]   : ERROR:" (fetch and open failures included) is an error finding
// and every finding is a console line; an entry is PASS only when it was
// checked and holds no error finding, never PASS when it was not checked,
// and FAILED only with an error finding that says why; the run is PASS only
// when every entry passed, NOT VALIDATED when none was validated, and ERROR
// exactly when it stopped before its verdicts.
//
// Besides the files as they are, each MP4 file of the repository is also
// run cut short (two thirds of its bytes, never at a box boundary): a run
// must not pass over bytes it could not read. Smooth Streaming manifests
// are served by nginx on 127.0.0.1; the ismv files are also run as Smooth
// Streaming presentations through client and server manifests made for
// them.
#include "testmedia.h"
#include "local_nginx.h"
#include "quillon_run.h"
#include "smooth_manifests.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace fs = std::filesystem;

namespace {

using tsup::read_file;
using tsup::shell_quote;
using tsup::write_file;

const fs::path k_source_root = QUILLON_SOURCE_ROOT;
const fs::path k_shared = tsup::testmedia_dir();

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool is_mp4_name(const fs::path& p)
{
    static const char* const k_ext[] = {".mp4", ".m4a", ".m4v", ".m4s", ".mov", ".ismv", ".uvu", ".cmfv", ".cmfa"};
    const std::string ext = lower(p.extension().string());
    return std::find(std::begin(k_ext), std::end(k_ext), ext) != std::end(k_ext);
}

// What the first bytes of a file say it is: "mpd", "smooth" or "".
std::string sniff_manifest(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    char head[2048] = {};
    in.read(head, sizeof(head) - 1);
    const std::string text(head, static_cast<size_t>(in.gcount()));
    if (text.find("<MPD") != std::string::npos) {
        return "mpd";
    }
    if (text.find("<SmoothStreamingMedia") != std::string::npos) {
        return "smooth";
    }
    return {};
}

std::string json_text(const std::string& s)
{
    std::string q = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            q += esc;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

// The offsets at which the top-level boxes of a file begin and end.
std::vector<uint64_t> box_boundaries(const std::string& bytes)
{
    std::vector<uint64_t> b{0};
    uint64_t pos = 0;
    while (pos + 8 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
        uint64_t size = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
        if (size == 1 && pos + 16 <= bytes.size()) {
            size = 0;
            for (int k = 8; k < 16; ++k) {
                size = (size << 8) | p[k];
            }
        } else if (size == 0) {
            size = bytes.size() - pos;
        }
        if (size < 8) {
            break;
        }
        pos += size;
        b.push_back(pos);
    }
    return b;
}

// One run of the program and where its outputs go.
struct truth_run_t {
    std::string label;
    std::vector<std::string> args;
    bool cut = false;  // the input is a file cut short
};

class truth_runner {
public:
    truth_runner()
    {
        dir_ = fs::temp_directory_path() / ("quillon_truth_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~truth_runner()
    {
        nginx_.reset();
        fs::remove_all(dir_);
    }
    const fs::path& dir() const { return dir_; }

    // A folder of its own for input copies and made manifests.
    fs::path scratch()
    {
        const fs::path p = dir_ / ("in_" + std::to_string(++scratch_count_));
        fs::create_directories(p);
        return p;
    }

    // nginx on 127.0.0.1, started on first use; null when it cannot run.
    tsup::local_nginx* server()
    {
        if (!nginx_tried_) {
            nginx_tried_ = true;
            nginx_ = std::make_unique<tsup::local_nginx>();
            if (!nginx_->start()) {
                nginx_error_ = nginx_->error();
                nginx_.reset();
            }
        }
        return nginx_.get();
    }
    const std::string& server_error() const { return nginx_error_; }

    // Runs the program with a JSON report; the outputs of the run are kept
    // until check(), the output folder is removed at once.
    void run(const truth_run_t& r)
    {
        const std::string base = (dir_ / ("run_" + std::to_string(count_))).string();
        const fs::path out_folder = dir_ / "out";
        std::string cmd = shell_quote(QUILLON_BIN) + " --json " + shell_quote(base + ".json") + " --output-folder " +
                          shell_quote(out_folder.string() + "/");
        for (const std::string& a : r.args) {
            cmd += " " + shell_quote(a);
        }
        cmd += " >" + shell_quote(base + ".out") + " 2>" + shell_quote(base + ".err") + " </dev/null";
        const int raw = std::system(cmd.c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        fs::remove_all(out_folder);
        runs_ << "{\"label\": " << json_text(r.label) << ", \"report\": " << json_text(base + ".json")
              << ", \"out\": " << json_text(base + ".out") << ", \"err\": " << json_text(base + ".err")
              << ", \"status\": " << status << ", \"cut\": " << (r.cut ? "true" : "false") << "}\n";
        ++count_;
    }
    size_t count() const { return count_; }

    // The problems the rule finds in the runs so far, one per line.
    std::string check() const
    {
        write_file(dir_ / "runs.jsonl", runs_.str());
        write_file(dir_ / "check.py", quillon_test::k_report_checker);
        const std::string cmd = "python3 " + shell_quote((dir_ / "check.py").string()) + " --batch " +
                                shell_quote((dir_ / "runs.jsonl").string()) + " >" +
                                shell_quote((dir_ / "problems.txt").string()) + " 2>&1";
        const int raw = std::system(cmd.c_str());
        const std::string problems = read_file(dir_ / "problems.txt");
        if (!WIFEXITED(raw) || (WEXITSTATUS(raw) != 0 && problems.empty())) {
            return "the checker did not run\n";
        }
        return problems;
    }

private:
    fs::path dir_;
    std::ostringstream runs_;
    size_t count_ = 0;
    size_t scratch_count_ = 0;
    std::unique_ptr<tsup::local_nginx> nginx_;
    bool nginx_tried_ = false;
    std::string nginx_error_;
};

struct tree_options_t {
    bool cut_copies = false;  // also run each MP4 file cut short
};

// Every input of the trees, in a stable order, as runs.
void add_tree_runs(truth_runner& runner, const std::vector<fs::path>& roots, const fs::path& label_root,
                   const tree_options_t& options, std::vector<truth_run_t>* runs, std::vector<std::string>* skipped)
{
    std::vector<fs::path> files;
    for (const fs::path& root : roots) {
        if (!fs::exists(root)) {
            continue;
        }
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.is_regular_file()) {
                files.push_back(e.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        const std::string label = fs::relative(f, label_root).string();
        const std::string ext = lower(f.extension().string());
        if (is_mp4_name(f)) {
            runs->push_back({label, {"--input", f.string()}});
            if (ext == ".ismv") {
                // The same file as a Smooth Streaming presentation.
                const fs::path folder = runner.scratch();
                const fs::path copy = folder / f.filename();
                fs::copy_file(f, copy);
                tsup::smooth_manifests_t m;
                const std::string err = tsup::write_smooth_manifests(copy.string(), {}, &m);
                if (err.empty()) {
                    runs->push_back({label + " (Smooth Streaming)", {"--input", m.ismc, "--server-manifest", m.ism}});
                } else {
                    skipped->push_back(label + " as Smooth Streaming: " + err);
                }
            }
            if (options.cut_copies && ext != ".m4s") {
                const std::string bytes = read_file(f);
                uint64_t cut = bytes.size() * 2 / 3;
                const std::vector<uint64_t> bounds = box_boundaries(bytes);
                while (cut > 0 && std::find(bounds.begin(), bounds.end(), cut) != bounds.end()) {
                    --cut;
                }
                if (cut > 0) {
                    const fs::path copy = runner.scratch() / f.filename();
                    write_file(copy, bytes.substr(0, cut));
                    runs->push_back(
                        {label + " (cut to " + std::to_string(cut) + " bytes)", {"--input", copy.string()}, true});
                }
            }
            continue;
        }
        // Manifests are known by their suffix, or by their first bytes when
        // they have none (or an XML one).
        std::string kind = ext == ".mpd" ? "mpd" : ext == ".ismc" ? "smooth" : "";
        if (ext.empty() || ext == ".xml" || ext == ".ism") {
            kind = sniff_manifest(f);
        }
        if (kind == "mpd") {
            if (ext == ".mpd") {
                runs->push_back({label, {"--input", f.string()}});
            } else {
                // Named without the suffix that makes it an MPD input.
                const fs::path copy = runner.scratch() / (f.filename().string() + ".mpd");
                fs::copy_file(f, copy);
                runs->push_back({label, {"--input", copy.string()}});
            }
        } else if (kind == "smooth") {
            tsup::local_nginx* srv = runner.server();
            if (srv == nullptr) {
                skipped->push_back(label + ": no nginx (" + runner.server_error() + ")");
                continue;
            }
            // The manifest's folder is served as it is, the manifest under
            // the name a Smooth Streaming URL ends with.
            const std::string site = "s" + std::to_string(runs->size());
            fs::copy(f.parent_path(), srv->www() / site, fs::copy_options::recursive);
            fs::copy_file(f, srv->www() / site / "Manifest", fs::copy_options::overwrite_existing);
            runs->push_back({label, {"--input", srv->url("/" + site + "/Manifest")}});
        }
    }
}

void expect_truthful(truth_runner& runner, const std::vector<truth_run_t>& runs,
                     const std::vector<std::string>& skipped)
{
    for (const truth_run_t& r : runs) {
        runner.run(r);
    }
    for (const std::string& s : skipped) {
        std::printf("not run: %s\n", s.c_str());
    }
    const std::string problems = runner.check();
    EXPECT_EQ(problems, "") << "over " << runner.count() << " runs";
}

TEST(QuillonTruth, EveryInputOfTheRepositoryGetsATruthfulVerdict)
{
    truth_runner runner;
    std::vector<truth_run_t> runs;
    std::vector<std::string> skipped;
    std::vector<fs::path> roots = {k_source_root / "quillon" / "tests" / "data", k_source_root / "samples"};
    for (const auto& e : fs::directory_iterator(k_source_root / "vlr_mp4dlib")) {
        if (fs::is_directory(e.path() / "tests" / "data")) {
            roots.push_back(e.path() / "tests" / "data");
        }
    }
    std::sort(roots.begin(), roots.end());
    add_tree_runs(runner, roots, k_source_root, {true}, &runs, &skipped);
    ASSERT_GT(runs.size(), 50u);
    expect_truthful(runner, runs, skipped);
}

TEST(QuillonTruth, EveryThirdPartyInputGetsATruthfulVerdict)
{
    if (!fs::is_directory(k_shared)) {
        GTEST_SKIP() << "shared test media folder " << k_shared << " absent";
    }
    truth_runner runner;
    std::vector<truth_run_t> runs;
    std::vector<std::string> skipped;
    add_tree_runs(runner, {k_shared}, k_shared, {false}, &runs, &skipped);
    ASSERT_GT(runs.size(), 100u);
    expect_truthful(runner, runs, skipped);
}

}  // namespace
