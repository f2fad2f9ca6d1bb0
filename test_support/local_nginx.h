// nginx on 127.0.0.1 for tests that fetch over real HTTP: started on a free
// port under a fresh temporary prefix (serving its www/ folder, with a
// self-signed certificate for HTTPS when openssl is there) and stopped by
// its owner. The nginx package is installed by scripts/install-deps.sh.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace tsup {

namespace fs = std::filesystem;

// Reads the whole file as bytes; when the file cannot be opened nothing is inserted and the result
// is an empty string.
inline std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parent folders are created first, so callers can write straight into fresh subfolders of the
// prefix; an existing file is overwritten.
inline void write_text(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Binding to port 0 lets the kernel choose a free loopback port, read back with getsockname. The
// socket is closed before returning, so the port is only free, not reserved, which is why start
// retries. Returns -1 when the socket cannot be created or bound.
inline int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// A connect that succeeds means something listens on the port; launch uses this to tell when nginx
// is ready.
inline bool port_accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

// The extra folders are searched before the PATH entries, and the first executable match wins; an
// empty string means none was found.
inline std::string find_program(const char* name, std::initializer_list<const char*> extra_dirs)
{
    std::vector<std::string> dirs(extra_dirs.begin(), extra_dirs.end());
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        std::string d;
        while (std::getline(ss, d, ':')) {
            dirs.push_back(d);
        }
    }
    for (const std::string& d : dirs) {
        const fs::path p = fs::path(d) / name;
        if (::access(p.c_str(), X_OK) == 0) {
            return p.string();
        }
    }
    return {};
}

// Runs a program with its output into log; true when it exits with 0.
inline bool run_program(const std::vector<std::string>& args, const fs::path& log)
{
    // The pointers point into args, which stays alive in the child until execv replaces it. execv
    // does no PATH search, so args[0] must be a full path such as find_program returns.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // In the child, stdout and stderr both go to the truncated log; if the log cannot be opened,
    // output goes to the inherited streams. Exit code 127 marks a failed exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // False when fork failed, waitpid failed, the program died by a signal or it exited with a
    // nonzero code.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Owns one nginx child and its temporary prefix folder. After start succeeds, url, tls_url and www
// are valid. stop, called by the destructor too, ends the process and deletes the folder.
class local_nginx {
public:
    // extra_config: lines added to the server block, where "@PREFIX@"
    // stands for the server's folder (www/, htpasswd, cert.pem live there).
    explicit local_nginx(std::string extra_config = {}) : extra_config_(std::move(extra_config)) {}
    // Destruction always stops the server. stop resets pid_ and prefix_, so an earlier explicit
    // stop makes this a no-op.
    ~local_nginx() { stop(); }

    // Starts nginx serving www under a new temporary prefix; false with a
    // reason in error() when it cannot.
    bool start()
    {
        // A folder of its own, so several servers can run in one process.
        std::string folder = (fs::temp_directory_path() / ("vlr_srv_nginx_" + std::to_string(::getpid()) + "_XXXXXX"))
                                 .string();
        // mkdtemp replaces the trailing XXXXXX in place, which is why the mutable buffer of folder
        // is passed.
        if (::mkdtemp(folder.data()) == nullptr) {
            error_ = "cannot create a folder for nginx";
            return false;
        }
        prefix_ = folder;
        fs::create_directories(prefix_ / "www");
        // The tmp folder holds the temp paths named in the written config, so nginx writes nothing
        // outside the prefix.
        fs::create_directories(prefix_ / "tmp");
        // The sbin folders are searched before PATH because they may be missing from it.
        const std::string nginx = find_program("nginx", {"/usr/sbin", "/usr/local/sbin", "/sbin"});
        if (nginx.empty()) {
            error_ = "nginx not found (scripts/install-deps.sh installs it)";
            return false;
        }
        // TLS is optional: has_tls later decides from whether both PEM files exist.
        make_certificate();
        // The password file sits in the prefix, so extra_config can reach it through @PREFIX@.
        write_text(prefix_ / "htpasswd", "user:{PLAIN}secret\n");
        // A port picked free may be taken before nginx binds it: try again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = free_port();
            // Both ports are drawn independently. A failed draw, or the same port drawn twice,
            // skips the attempt without launching. Without TLS, tls_port_ stays -1.
            tls_port_ = has_tls() ? free_port() : -1;
            if (port_ <= 0 || port_ == tls_port_) {
                continue;
            }
            // The config is rewritten on every attempt because the ports change.
            write_config();
            if (launch(nginx)) {
                return true;
            }
        }
        // error_ holds the reason from the last launch, and error.log belongs to that attempt
        // only, since launch deletes it first.
        error_ += " (nginx did not start: " + read_text(prefix_ / "error.log") + ")";
        return false;
    }

    void stop()
    {
        // SIGTERM first, then polling every 10 ms up to 500 times (about 5 s) before falling back
        // to SIGKILL.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                ::usleep(10000);
            }
            // If the loop already reaped the child, this waitpid returns -1 rather than 0, so
            // SIGKILL is sent only to a child still running.
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (!prefix_.empty()) {
            fs::remove_all(prefix_);
            prefix_.clear();
        }
    }

    fs::path www() const { return prefix_ / "www"; }
    fs::path ca_file() const { return prefix_ / "cert.pem"; }
    // Both files must exist: make_certificate may not have run, or openssl may have failed.
    bool has_tls() const { return fs::exists(prefix_ / "cert.pem") && fs::exists(prefix_ / "key.pem"); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string tls_url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
    }
    const std::string& error() const { return error_; }

    // Lines of the access log: "<connection> <request number> <uri> <range> <status>".
    // nginx logs a request when it has answered it, which can follow the
    // client's return by a moment: wait (boundedly) for the expected count.
    std::vector<std::string> access_log(size_t expected) const
    {
        std::vector<std::string> lines;
        // The file is reread every 10 ms, up to 500 times (about 5 s). On timeout the lines found
        // so far are returned, possibly fewer than expected. An expected count of 0 returns after
        // the first read.
        for (int i = 0; i < 500; ++i) {
            lines.clear();
            std::ifstream in(prefix_ / "access.log");
            std::string line;
            while (std::getline(in, line)) {
                lines.push_back(line);
            }
            if (lines.size() >= expected) {
                break;
            }
            ::usleep(10000);
        }
        return lines;
    }
    // Truncates the log so a later access_log counts only requests made after this call.
    void clear_access_log() const { std::ofstream(prefix_ / "access.log", std::ios::trunc); }

private:
    void make_certificate()
    {
        // Without openssl the server runs plain HTTP only.
        const std::string openssl = find_program("openssl", {"/usr/bin"});
        if (openssl.empty()) {
            return;
        }
        run_program({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                     (prefix_ / "key.pem").string(), "-out", (prefix_ / "cert.pem").string()},
                    prefix_ / "openssl.log");
    }

    void write_config() const
    {
        const std::string p = prefix_.string();
        std::ostringstream c;
        // daemon off and master_process off keep the forked process itself as the server, so pid_
        // is what stop signals and waits for.
        c << "daemon off;\n"
          << "master_process off;\n"
          << "worker_processes 1;\n"
          << "pid " << p << "/nginx.pid;\n"
          << "error_log " << p << "/error.log warn;\n"
          << "events { worker_connections 64; }\n"
          << "http {\n"
          << "  log_format conn '$connection $connection_requests $request_uri \"$http_range\" $status';\n"
          << "  access_log " << p << "/access.log conn;\n"
          << "  client_body_temp_path " << p << "/tmp/body;\n"
          << "  proxy_temp_path " << p << "/tmp/proxy;\n"
          << "  fastcgi_temp_path " << p << "/tmp/fastcgi;\n"
          << "  uwsgi_temp_path " << p << "/tmp/uwsgi;\n"
          << "  scgi_temp_path " << p << "/tmp/scgi;\n"
          << "  default_type application/octet-stream;\n"
          << "  keepalive_timeout 60s;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << port_ << ";\n";
        // tls_port_ is positive only when has_tls held in start.
        if (tls_port_ > 0) {
            c << "    listen 127.0.0.1:" << tls_port_ << " ssl;\n"
              << "    ssl_certificate " << p << "/cert.pem;\n"
              << "    ssl_certificate_key " << p << "/key.pem;\n";
        }
        // The caller's lines, with @PREFIX@ replaced, go inside the server block after root.
        c << "    root " << p << "/www;\n"
          << locations()
          << "  }\n"
          << "}\n";
        write_text(prefix_ / "nginx.conf", c.str());
    }

    bool launch(const std::string& nginx)
    {
        // Deleting the old error log means a failure message read later comes from this launch
        // only.
        fs::remove(prefix_ / "error.log");
        const std::string p = prefix_.string();
        const std::string conf = p + "/nginx.conf";
        const std::string err = p + "/error.log";
        const std::string out = p + "/nginx.out";
        const pid_t pid = ::fork();
        // On Linux the child gets SIGTERM if the process that forked it dies, so a crashed test
        // leaves no nginx running.
        if (pid == 0) {
#ifdef __linux__
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execl(nginx.c_str(), "nginx", "-p", p.c_str(), "-c", conf.c_str(), "-e", err.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0) {
            error_ = "fork failed";
            return false;
        }
        pid_ = pid;
        // Polled every 10 ms, up to 1000 times (about 10 s). An early exit, for instance because
        // another process took a port, returns false so start can retry with new ports.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "nginx exited: " + read_text(prefix_ / "nginx.out");
                return false;
            }
            // Ready only when every configured port accepts a connection.
            if (port_accepts(port_) && (tls_port_ <= 0 || port_accepts(tls_port_))) {
                return true;
            }
            ::usleep(10000);
        }
        // After the timeout, the child still running is killed before start tries again.
        stop_process();
        error_ = "nginx did not accept connections";
        return false;
    }

    void stop_process()
    {
        // SIGKILL with a blocking wait, but the prefix is kept, so start can retry in the same
        // folder.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    std::string locations() const
    {
        std::string text = extra_config_;
        // Each "@PREFIX@" (8 characters) is replaced by the prefix path, e.g. "@PREFIX@/htpasswd"
        // becomes "<prefix>/htpasswd".
        for (size_t at = text.find("@PREFIX@"); at != std::string::npos; at = text.find("@PREFIX@", at)) {
            text.replace(at, 8, prefix_.string());
        }
        return text;
    }

    std::string extra_config_;
    fs::path prefix_;
    // -1 whenever no child is running; stop and stop_process both check it.
    pid_t pid_ = -1;
    int port_ = -1;
    int tls_port_ = -1;
    std::string error_;
};

}  // namespace tsup
