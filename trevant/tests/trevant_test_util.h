// Helpers of the HLS validator tests: scratch folders, files written from
// text, captured standard output and the program run as a subprocess.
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

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string shell_quote(const std::string& s)
{
    std::string q = "'";
    for (const char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// Runs the program with args in folder cwd (empty: the current folder).
inline run_result run_trevant(const std::vector<std::string>& args, const std::string& cwd = std::string())
{
    const std::string base = (fs::temp_directory_path() / ("trevant_run_" + std::to_string(::getpid()))).string();
    std::string cmd;
    if (!cwd.empty()) {
        cmd = "cd " + shell_quote(cwd) + " && ";
    }
    cmd += shell_quote(TREVANT_BIN);
    for (const std::string& a : args) {
        cmd += " " + shell_quote(a);
    }
    cmd += " >" + shell_quote(base + ".out") + " 2>" + shell_quote(base + ".err");
    run_result r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(base + ".out");
    r.err = read_file(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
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
