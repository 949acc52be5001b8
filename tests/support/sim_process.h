#pragma once
// Runs the device simulator for a test: starts the built vantor-sim with the given options,
// waits until it prints "ready", collects its output (stdout and stderr) line by line, and
// stops it by its PID when the object goes.
//
//   SimProcess sim({"--count", "2", "--first", "127.0.0.10"});
//   ASSERT_TRUE(sim.ready()) << sim.output();
//   ... talk to 127.0.0.10:220 and 127.0.0.11:220 ...
//
//   const std::string ip = SimProcess::free_address();    // a single device anywhere free
//   SimProcess one({"--first", ip});
//
// The binary's path comes from VANTOR_SIM; a test gets it from its <name>.cmake file:
//   target_compile_definitions(integration_<name> PRIVATE VANTOR_SIM="$<TARGET_FILE:vantor-sim>")
//   add_dependencies(integration_<name> vantor-sim)
// With "--control" among the options, command() changes faults while it runs.
// Use addresses 127.0.0.10 to 127.0.0.30. Integration tests run one at a time, and a test
// program that calls enter_private_netns() (netns.h) has a port 220 of its own.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

class SimProcess {
  public:
    // Starts the simulator and waits up to `ready_timeout_ms` for its "ready" line.
    explicit SimProcess(std::vector<std::string> args, int ready_timeout_ms = 10000,
                        std::string binary = default_binary()) {
        int fds[2], in[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        if (pipe2(in, O_CLOEXEC) != 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        std::vector<std::string> argv_s{binary};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            syscall(SYS_close_range, 3u, ~0u, 0u); // no test socket leaks into the simulator
            execv(argv[0], argv.data());
            const char msg[] = "SimProcess: cannot execute the simulator\n";
            (void)!write(2, msg, sizeof msg - 1);
            _exit(127);
        }
        close(fds[1]);
        close(in[0]);
        stdin_ = in[1];
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
        ready_ = wait_for([this] { return has_exact("ready"); }, ready_timeout_ms);
    }

    ~SimProcess() {
        stop();
        if (stdin_ >= 0) close(stdin_);
        if (reader_.joinable()) reader_.join();
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The first address from `first` to `last` whose port 220 is free right now, as
    // "127.0.0.N"; empty when none is.
    static std::string free_address(int first = 10, int last = 30) {
        for (int n = first; n <= last; ++n) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(220);
            a.sin_addr.s_addr = htonl(0x7F000000u | static_cast<unsigned>(n));
            const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (free) return "127.0.0." + std::to_string(n);
        }
        return {};
    }

    // True once the simulator printed "ready": every socket is bound.
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

    // Waits until a line containing `part` has appeared (from the start of the run).
    bool wait_for_line(std::string_view part, int timeout_ms) const {
        return wait_for([&] { return find(part); }, timeout_ms);
    }
    bool has_line(std::string_view part) const {
        std::lock_guard<std::mutex> lock(mu_);
        return find(part);
    }
    // Everything printed so far, one line each.
    std::string output() const {
        std::lock_guard<std::mutex> lock(mu_);
        std::string all;
        for (const std::string& l : lines_) all += l + "\n";
        return all;
    }

    // With the option --control: what the device at `addr` last received through a file
    // service request ("c 700008 bytes crc32 ...", "none"), once it is no longer receiving;
    // "?" when the simulator gave no answer.
    std::string received(const std::string& addr) {
        std::string line;
        for (int i = 0; i < 200; ++i) {
            command("received " + addr);
            const std::string out = output();
            const std::string key = "control: received " + addr + " ";
            const std::size_t at = out.rfind(key); // the answer to the last command
            if (at == std::string::npos) return "?";
            line = out.substr(at + key.size(), out.find('\n', at) - at - key.size());
            if (line != "busy") return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return line;
    }

    // With the option --control: sends one command line ("fault 127.0.0.10 silent") and
    // waits up to timeout_ms for its answer; true when the answer is not an error.
    bool command(const std::string& line, int timeout_ms = 3000) {
        std::size_t before;
        {
            std::lock_guard<std::mutex> lock(mu_);
            before = lines_.size();
        }
        const std::string l = line + "\n";
        if (stdin_ < 0 || write(stdin_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
            return false;
        }
        std::string answer;
        wait_for(
            [&] {
                for (std::size_t i = before; i < lines_.size(); ++i) {
                    if (lines_[i].starts_with("control: ")) {
                        answer = lines_[i];
                        return true;
                    }
                }
                return false;
            },
            timeout_ms);
        return !answer.empty() && !answer.starts_with("control: error");
    }

    // Waits for the simulator to end by itself; its exit status, or -1 at the deadline.
    int wait_exit(int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pid_ > 0) {
            if (reap(WNOHANG)) return status_;
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

    // SIGTERM, up to 5 s to end, then SIGKILL. Returns the exit status (128 + signal when
    // killed by one); repeated calls return the same.
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        if (wait_exit(5000) == -1 && pid_ > 0) {
            kill(pid_, SIGKILL);
            reap(0);
        }
        return status_;
    }

  private:
    static std::string default_binary() {
#ifdef VANTOR_SIM
        return VANTOR_SIM;
#else
        return "vantor-sim";
#endif
    }

    bool reap(int flags) {
        int st = 0;
        if (waitpid(pid_, &st, flags) != pid_) return false;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return true;
    }

    void read_lines(int fd) {
        std::string partial;
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> lock(mu_);
            if (n <= 0) {
                if (!partial.empty()) lines_.push_back(partial);
                eof_ = true;
                cv_.notify_all();
                break;
            }
            partial.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                lines_.push_back(partial.substr(0, nl));
                partial.erase(0, nl + 1);
            }
            cv_.notify_all();
        }
        close(fd);
    }

    template <class Pred> bool wait_for(Pred pred, int timeout_ms) const {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            return pred() || eof_;
        }) && pred();
    }
    bool find(std::string_view part) const {
        for (const std::string& l : lines_) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    bool has_exact(std::string_view line) const {
        for (const std::string& l : lines_) {
            if (l == line) return true;
        }
        return false;
    }

    pid_t pid_ = -1;
    int stdin_ = -1; // the simulator's command input
    int status_ = -1;
    bool ready_ = false;
    std::thread reader_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};
