#pragma once
// nginx (Debian's nginx-light) for a test: one server on a free port of 127.0.0.1 with a
// configuration of its own in a folder of its own, plain HTTP or HTTPS with a self-signed
// certificate made by openssl for the occasion. It serves a folder and whatever the given location
// blocks add ("location /busy/ { return 503; }"); with access_log it logs each request's body
// bytes, whose sum body_bytes_served() answers. Construction throws std::runtime_error saying what
// is missing or why the server did not come up, so a test that needs it fails with that message.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/eventually.h"
#include "support/loopback_port.h"
#include "support/quiet_command.h"
#include "support/temp_dir.h"

namespace velkarune::testing {

class NginxServer {
 public:
  struct Options {
    bool tls = false;
    std::filesystem::path root;  // the folder served at "/"
    std::string locations;       // further server-level directives ("limit_rate 2m;")
    bool access_log = false;     // one line per request: its body bytes, status and request line
  };

  explicit NginxServer(const Options& options) : port_(free_loopback_port()), tls_(options.tls) {
    const std::filesystem::path& dir = dir_.path();
    std::filesystem::create_directories(dir / "temp");
    std::string tls_lines;
    if (tls_) {
      const int made = run_quiet({program("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                  "/CN=127.0.0.1", "-keyout", (dir / "key.pem").string(), "-out",
                                  (dir / "cert.pem").string()});
      if (made != 0)
        throw std::runtime_error(
            fmt::format("openssl could not make a certificate (status {})", made));
      tls_lines =
          fmt::format("    ssl_certificate {0}/cert.pem;\n    ssl_certificate_key {0}/key.pem;\n",
                      dir.string());
    }
    const std::string temp = (dir / "temp").string();
    write_text(
        dir / "nginx.conf",
        fmt::format("daemon off;\nmaster_process off;\nworker_processes 1;\npid {0}/nginx.pid;\n"
                    "error_log {0}/error.log;\nevents {{ worker_connections 64; }}\nhttp {{\n"
                    "  {7}\n  client_body_temp_path {1};\n  proxy_temp_path {1};\n"
                    "  fastcgi_temp_path {1};\n  uwsgi_temp_path {1};\n  scgi_temp_path {1};\n"
                    "  server {{\n    listen 127.0.0.1:{2}{3};\n{4}    root {5};\n{6}\n  }}\n}}\n",
                    dir.string(), temp, port_, tls_ ? " ssl" : "", tls_lines, options.root.string(),
                    options.locations, access_log_lines(options.access_log)));
    pid_ = start_quiet({program("nginx"), "-p", dir.string(), "-e", (dir / "error.log").string(),
                        "-c", (dir / "nginx.conf").string()});
    if (pid_ < 0) throw std::runtime_error("could not start nginx");
    const bool up = eventually([&] { return exited() || !loopback_port_is_free(port_); },
                               std::chrono::seconds(30));
    if (!up || exited()) {
      stop();
      throw std::runtime_error(
          fmt::format("nginx did not start: {}", read_text(dir / "error.log")));
    }
  }
  ~NginxServer() { stop(); }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // "http://127.0.0.1:PORT/" or "https://…".
  std::string base_url() const {
    return fmt::format("{}://127.0.0.1:{}/", tls_ ? "https" : "http", port_);
  }

  // The bytes its clients have read so far: what nginx wrote to its sockets (/proc/<pid>/io wchar;
  // with the access log off, as by default, its files take next to nothing) less what still waits
  // in the kernel's queues of the connections to its port, both ends (/proc/net/tcp). A throttled
  // client leaves megabytes there, and loopback buffers grow to tens of MiB.
  std::uint64_t bytes_delivered() const {
    std::uint64_t written = 0;
    bool found = false;
    std::ifstream io(fmt::format("/proc/{}/io", pid_));
    for (std::string key; io >> key;) {
      std::uint64_t value = 0;
      io >> value;
      if (key == "wchar:") {
        written = value;
        found = true;
        break;
      }
    }
    if (!found) throw std::runtime_error("nginx's /proc io counters cannot be read");
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    std::uint64_t queued = 0;
    while (std::getline(tcp, line)) {
      char local[64], remote[64];
      unsigned state = 0;
      unsigned long tx = 0, rx = 0;
      if (std::sscanf(line.c_str(), " %*d: %63s %63s %x %lx:%lx", local, remote, &state, &tx,
                      &rx) != 5)
        continue;
      auto port_of = [](const char* address) {
        const char* colon = std::strchr(address, ':');
        return colon ? std::strtoul(colon + 1, nullptr, 16) : 0ul;
      };
      if (state == 0x0A) continue;  // the listener
      if (port_of(local) == port_ || port_of(remote) == port_) queued += tx + rx;
    }
    return written > queued ? written - queued : 0;
  }

  // The body bytes of every request logged so far (nginx logs a request once its answer has been
  // sent, or the client has gone).
  std::uint64_t body_bytes_served() const {
    std::ifstream log(dir_.path() / "access.log");
    std::uint64_t total = 0;
    for (std::string line; std::getline(log, line);)
      total += std::strtoull(line.c_str(), nullptr, 10);
    return total;
  }

 private:
  std::string access_log_lines(bool on) const {
    if (!on) return "access_log off;";
    return fmt::format(
        "log_format served '$body_bytes_sent $status \"$request\"';\n  access_log {}/access.log "
        "served;",
        dir_.path().string());
  }

  // Looked up in /usr/sbin and /usr/bin, where Debian puts them whatever PATH holds.
  static std::string program(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
      const std::string path = folder + name;
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
    throw std::runtime_error(name + " is not installed (scripts/install-deps installs it)");
  }

  void stop() {
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    exited_ = true;
  }

  bool exited() {
    if (exited_) return true;
    int status = 0;
    exited_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
    return exited_;
  }

  TempDir dir_;
  std::uint16_t port_;
  bool tls_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace velkarune::testing
