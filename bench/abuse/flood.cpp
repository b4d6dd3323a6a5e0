// A feed reader's latency while clients without a token flood POST /add with bodies that never
// end, and the service's memory meanwhile. Each flooding client sends the head of a 1 MiB body
// and all of that body but its last byte, as fast as the service takes it, stays silent until
// it is answered (or cut off), and then connects again and does the same: every refusal brings
// the flood back. A reader polls the feed on one kept-alive connection (a GET every 2 ms), in
// idle phases and in flood phases that alternate on the same service, so the ratio of the
// flood's p99 to the idle p99 comes from one run.
//
//   bench_abuse_flood STOWLET_BINARY [--clients 1000,4000] [--rounds 2] [--idle 15] [--flood 45]
//                     [--service-cpus 11,12] [--flood-cpus 13] [--reader-cpus 14] [--perf DIR]
//
// One service per client count, started from a temporary directory with fresh tokens and
// stopped at the end. Prints a line per phase (before it, the reader's answers slower than 5 ms
// with their time into the phase, and its errors), then per client count the idle and flood p99,
// their ratio, the reader's errors, the peak RSS over idle and what the flooding clients were
// answered; PASS/FAIL against p99 <= 2x idle, no reader error, peak <= body budget + 64 MiB.
// --perf DIR records the service with perf (cpu-clock, call graphs) during each flood phase.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t MIB = 1024 * 1024;
constexpr std::size_t BODY_BUDGET = 32 * MIB;
constexpr std::string_view PRIVATE_TOKEN = "pppppppppppppppppppppppppppppppppppppppp";
constexpr std::string_view FEED_TOKEN = "ffffffffffffffffffffffffffffffffffffffff";

struct Settings {
  std::string binary;
  std::vector<int> clients{1000, 4000};
  int rounds = 2;
  int idle_seconds = 15;
  int flood_seconds = 45;
  std::string service_cpus, flood_cpus, reader_cpus, perf_dir;
};

std::vector<int> parse_list(const std::string& text) {
  std::vector<int> values;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    values.push_back(std::atoi(text.substr(start, comma - start).c_str()));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return values;
}

// Pins the calling thread (0) or process to a taskset(1)-style list: "11,12" or "11-12".
void pin(const std::string& cpus, pid_t who = 0) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t start = 0;
  while (start < cpus.size()) {
    auto end = cpus.find(',', start);
    if (end == std::string::npos) end = cpus.size();
    const auto part = cpus.substr(start, end - start);
    const auto dash = part.find('-');
    const int first = std::atoi(part.substr(0, dash).c_str());
    const int last = dash == std::string::npos ? first : std::atoi(part.substr(dash + 1).c_str());
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    start = end + 1;
  }
  if (::sched_setaffinity(who, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

long rss_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

int connect_to(std::uint16_t port, bool blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Service {
 public:
  Service(const Settings& settings, const std::string& directory) : port_(free_port()) {
    pid_ = ::fork();
    if (pid_ == 0) {
      pin(settings.service_cpus);
      const int log = ::open((directory + "/service.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::setenv("STOWLET_PRIVATE_TOKEN", PRIVATE_TOKEN.data(), 1);
      ::setenv("STOWLET_FEED_TOKEN", FEED_TOKEN.data(), 1);
      ::setenv("STOWLET_PORT", std::to_string(port_).c_str(), 1);
      ::setenv("STOWLET_LOG", "warn", 1);
      const std::string feed = directory + "/feed.xml";
      ::execl(settings.binary.c_str(), settings.binary.c_str(), feed.c_str(), nullptr);
      ::_exit(127);
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int fd = connect_to(port_, true);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    std::fprintf(stderr, "the service did not start\n");
    std::exit(1);
  }
  ~Service() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// Polls the feed on one kept-alive connection; each answer's latency goes to the phase that is
// current when it arrives. A failure (no answer in 5 s, a closed connection, another status than
// 200) is an error, and the reader connects again.
class Reader {
 public:
  Reader(std::uint16_t port, std::string cpus) : port_(port), thread_([this, cpus] { run(cpus); }) {}
  ~Reader() {
    stop_ = true;
    thread_.join();
  }
  // Starts a new phase; returns the latencies (ms) and errors of the one that ends.
  std::pair<std::vector<double>, int> next_phase() {
    std::lock_guard lock(mutex_);
    auto latencies = std::exchange(latencies_, {});
    phase_start_ = Clock::now();
    if (!slow_.empty()) fmt::print("  slow answers (s into the phase: ms):{}\n", std::exchange(slow_, {}));
    if (!error_kinds_.empty()) fmt::print("  reader errors:{}\n", std::exchange(error_kinds_, {}));
    return {std::move(latencies), std::exchange(errors_, 0)};
  }

 private:
  void run(const std::string& cpus) {
    pin(cpus);
    const std::string request = fmt::format("GET /feed/{} HTTP/1.1\r\nHost: x\r\n\r\n", FEED_TOKEN);
    int fd = -1;
    std::string data;
    while (!stop_) {
      if (fd < 0) {
        fd = connect_to(port_, true);
        timeval timeout{5, 0};
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int on = 1;
        if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      }
      const auto start = Clock::now();
      const bool ok = fd >= 0 && exchange(fd, request, data);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      {
        std::lock_guard lock(mutex_);
        const double at = std::chrono::duration<double>(start - phase_start_).count();
        if (ok) {
          latencies_.push_back(ms);
          if (ms >= SLOW_MS) slow_ += fmt::format(" {:.1f}:{:.0f}", at, ms);
        } else {
          ++errors_;
          error_kinds_ += fmt::format(" {:.1f}s: {}", at, fd < 0 ? "connect failed" : errno_text());
        }
      }
      if (!ok && fd >= 0) {
        ::close(fd);
        fd = -1;
      }
      std::this_thread::sleep_for(2ms);
    }
    if (fd >= 0) ::close(fd);
  }

  static std::string errno_text() { return errno == 0 ? "closed or not 200" : std::strerror(errno); }

  static bool exchange(int fd, const std::string& request, std::string& data) {
    errno = 0;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    data.clear();
    char buffer[65536];
    std::size_t head_end = std::string::npos, length = 0;
    for (;;) {
      const auto count = ::recv(fd, buffer, sizeof buffer, 0);
      if (count <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(count));
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        if (!data.starts_with("HTTP/1.1 200 ")) return false;
        const auto field = data.find("Content-Length: ");
        if (field == std::string::npos || field > head_end) return false;
        length = std::strtoul(data.c_str() + field + 16, nullptr, 10);
      }
      if (data.size() >= head_end + 4 + length) return true;
    }
  }

  std::uint16_t port_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> latencies_;
  int errors_ = 0;
  // Answers slower than this are listed with their time, and so is each error.
  static constexpr double SLOW_MS = 5;
  Clock::time_point phase_start_ = Clock::now();
  std::string slow_, error_kinds_;
  std::thread thread_;
};

// The flooding clients on one epoll loop of their own.
class Flood {
 public:
  Flood(std::uint16_t port, int clients, std::string cpus)
      : port_(port), clients_(clients), thread_([this, cpus] { run(cpus); }) {}
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  // What the clients were answered: a status, or how the connection ended without one.
  std::map<std::string, long> outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  struct Client {
    int fd = -1;
    std::size_t sent = 0;
    bool connected = false;
    std::string answer;
  };

  void run(const std::string& cpus) {
    pin(cpus);
    message_ = fmt::format(
        "POST /add HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: {}\r\n\r\n",
        MIB);
    message_.append(MIB - 1, 'a');
    epoll_ = ::epoll_create1(0);
    std::vector<Client> clients(static_cast<std::size_t>(clients_));
    for (std::size_t i = 0; i < clients.size(); ++i) open(clients, i);
    std::vector<epoll_event> events(1024);
    while (!stop_) {
      const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
      for (int e = 0; e < count; ++e) handle(clients, events[e].data.u64, events[e].events);
    }
    for (auto& client : clients) {
      if (client.fd >= 0) ::close(client.fd);
    }
    ::close(epoll_);
  }

  void count(const std::string& outcome) {
    std::lock_guard lock(mutex_);
    ++outcomes_[outcome];
  }

  void open(std::vector<Client>& clients, std::size_t i) {
    auto& client = clients[i];
    client = Client{};
    client.fd = connect_to(port_, false);
    if (client.fd < 0) {
      count(fmt::format("connect failed ({})", std::strerror(errno)));
      return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    event.data.u64 = i;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, client.fd, &event);
  }

  void finish(std::vector<Client>& clients, std::size_t i, const std::string& outcome) {
    count(outcome);
    ::close(clients[i].fd);
    clients[i].fd = -1;
    if (!stop_) open(clients, i);
  }

  void handle(std::vector<Client>& clients, std::size_t i, std::uint32_t events) {
    auto& client = clients[i];
    if (client.fd < 0) return;
    if (events & EPOLLOUT) {
      if (!client.connected) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return finish(clients, i, fmt::format("connect failed ({})", std::strerror(error)));
        client.connected = true;
      }
      while (client.sent < message_.size()) {
        const auto count =
            ::send(client.fd, message_.data() + client.sent, message_.size() - client.sent, MSG_NOSIGNAL);
        if (count < 0) break;
        client.sent += static_cast<std::size_t>(count);
      }
      if (client.sent == message_.size()) {
        // All but the last byte is out: only the answer is waited for now.
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = i;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, client.fd, &event);
      }
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
      char buffer[4096];
      for (;;) {
        const auto count = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (count > 0) {
          if (client.answer.size() < 64) client.answer.append(buffer, static_cast<std::size_t>(count));
          continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The end of the stream, or a reset.
        std::string outcome = client.answer.size() >= 12 ? client.answer.substr(9, 3)
                              : count == 0               ? "closed unanswered"
                                                         : fmt::format("reset unanswered ({})", std::strerror(errno));
        if (client.answer.size() >= 12 && count < 0) outcome += " then reset";
        return finish(clients, i, outcome);
      }
    }
  }

  std::uint16_t port_;
  int clients_;
  std::string message_;
  int epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, long> outcomes_;
  std::thread thread_;
};

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

pid_t start_perf(const Settings& settings, pid_t service, int clients, int round) {
  if (settings.perf_dir.empty()) return -1;
  const pid_t perf = ::fork();
  if (perf == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const auto output = fmt::format("{}/flood-{}-{}.data", settings.perf_dir, clients, round);
    const auto pid = std::to_string(service);
    ::execlp("perf", "perf", "record", "-e", "cpu-clock", "-F", "2000", "-g", "-p", pid.c_str(), "-o", output.c_str(),
             nullptr);
    ::_exit(127);
  }
  return perf;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_abuse_flood STOWLET_BINARY [options]\n");
    return 2;
  }
  settings.binary = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--clients") settings.clients = parse_list(value);
    if (option == "--rounds") settings.rounds = std::atoi(value.c_str());
    if (option == "--idle") settings.idle_seconds = std::atoi(value.c_str());
    if (option == "--flood") settings.flood_seconds = std::atoi(value.c_str());
    if (option == "--service-cpus") settings.service_cpus = value;
    if (option == "--flood-cpus") settings.flood_cpus = value;
    if (option == "--reader-cpus") settings.reader_cpus = value;
    if (option == "--perf") settings.perf_dir = value;
  }
  // Every flooding client and every connection of the service is a descriptor.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  int failed = 0;
  const auto verdict = [&failed](bool ok, const std::string& text) {
    fmt::print("{} {}\n", ok ? "PASS" : "FAIL", text);
    failed += ok ? 0 : 1;
  };
  for (const int clients : settings.clients) {
    char pattern[] = "/tmp/stowlet-flood-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    std::vector<double> idle, flooded;
    int idle_errors = 0, flood_errors = 0;
    long idle_rss = 0, peak_rss = 0;
    std::map<std::string, long> outcomes;
    {
      Service service(settings, directory);
      Reader reader(service.port(), settings.reader_cpus);
      const auto sample = [&](int seconds, long& peak) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
          peak = std::max(peak, rss_kib(service.pid()));
          std::this_thread::sleep_for(20ms);
        }
      };
      for (int round = 1; round <= settings.rounds; ++round) {
        reader.next_phase();
        long idle_peak = 0;
        sample(settings.idle_seconds, idle_peak);
        auto [idle_phase, idle_phase_errors] = reader.next_phase();
        if (idle_rss == 0) idle_rss = idle_peak;
        long flood_peak = 0;
        const pid_t perf = start_perf(settings, service.pid(), clients, round);
        std::map<std::string, long> phase_outcomes;
        {
          Flood flood(service.port(), clients, settings.flood_cpus);
          sample(settings.flood_seconds, flood_peak);
          phase_outcomes = flood.outcomes();
        }
        if (perf > 0) {
          ::kill(perf, SIGINT);
          ::waitpid(perf, nullptr, 0);
        }
        auto [flood_phase, flood_phase_errors] = reader.next_phase();
        fmt::print(
            "clients {} round {}: idle p99 {:.3f} ms ({} GETs, {} errors), flood p99 {:.3f} ms ({} GETs, {} errors), "
            "peak RSS {} KiB\n",
            clients, round, percentile(idle_phase, 0.99), idle_phase.size(), idle_phase_errors,
            percentile(flood_phase, 0.99), flood_phase.size(), flood_phase_errors, flood_peak);
        std::fflush(stdout);
        idle.insert(idle.end(), idle_phase.begin(), idle_phase.end());
        flooded.insert(flooded.end(), flood_phase.begin(), flood_phase.end());
        idle_errors += idle_phase_errors;
        flood_errors += flood_phase_errors;
        peak_rss = std::max(peak_rss, flood_peak);
        for (const auto& [outcome, number] : phase_outcomes) outcomes[outcome] += number;
        // The service closes what the flood left (lingering sockets) before the next idle phase.
        std::this_thread::sleep_for(5s);
      }
    }
    std::filesystem::remove_all(directory);
    const double idle_p99 = percentile(idle, 0.99), flood_p99 = percentile(flooded, 0.99);
    fmt::print("clients {}: idle p50 {:.3f} ms, p99 {:.3f}, p99.9 {:.3f}, max {:.3f}\n", clients, percentile(idle, 0.5),
               idle_p99, percentile(idle, 0.999), percentile(idle, 1));
    fmt::print("clients {}: flood p50 {:.3f} ms, p99 {:.3f}, p99.9 {:.3f}, max {:.3f}; p99 ratio {:.2f}\n", clients,
               percentile(flooded, 0.5), flood_p99, percentile(flooded, 0.999), percentile(flooded, 1),
               flood_p99 / idle_p99);
    fmt::print("clients {}: reader errors idle {} flood {}; RSS idle {} KiB, peak {} KiB ({:.1f} MiB over idle)\n",
               clients, idle_errors, flood_errors, idle_rss, peak_rss, static_cast<double>(peak_rss - idle_rss) / 1024);
    std::string answered;
    for (const auto& [outcome, number] : outcomes) answered += fmt::format(" {}: {}", outcome, number);
    fmt::print("clients {}: flooding clients answered{}\n", clients, answered);
    verdict(flood_p99 <= 2 * idle_p99, fmt::format("{} clients: reader p99 <= 2x idle", clients));
    verdict(idle_errors + flood_errors == 0, fmt::format("{} clients: no reader error", clients));
    verdict(static_cast<std::size_t>(peak_rss - idle_rss) * 1024 <= BODY_BUDGET + 64 * MIB,
            fmt::format("{} clients: peak RSS <= body budget + 64 MiB over idle", clients));
  }
  return failed == 0 ? 0 : 1;
}
