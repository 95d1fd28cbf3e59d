// orvel-export (or a shell line around it) run as a child process, its
// standard output and standard error captured, with what a test needs around
// it: a file-size limit (a disk that fills up), standard descriptors closed,
// standard input from a pipe of the test's, standard error on a terminal (as
// in an interactive shell) or without a reader, and a hook that sees standard
// error as it arrives (to signal the process at a point it reports). Every
// run has a time bound: a process still running at its end is killed with
// its process group (the shell line's writers and readers with it), and the
// test fails naming the run, so that a run that hangs on a pipe fails in
// seconds rather than at ctest's timeout.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifndef ORVEL_EXPORT_TOOL
#define ORVEL_EXPORT_TOOL ""
#endif

struct Tool_Run {
    int status = -1;  // the exit status, or 128 + the signal that ended the process
    std::string out, err;
};

// About ten times the longest run of the tests in the sanitizer trees (a
// writer that sends 2 s of sound in real time); a test whose runs take
// longer gives its own.
constexpr std::chrono::seconds kRunTimeLimit{20};

struct Tool_Options {
    std::chrono::milliseconds time_limit = kRunTimeLimit;  // then the process group is killed
    rlim_t file_size_limit = RLIM_INFINITY;
    std::vector<int> closed_descriptors;  // of 0, 1, 2
    int standard_input = -1;               // a descriptor of the test's, else /dev/null
    bool standard_error_reader_gone = false;  // writes to standard error fail with EPIPE
    bool error_on_terminal = false;  // standard error a pseudo-terminal instead of a pipe
    std::vector<std::string> environment;  // NAME=value, added to the process's environment
    // Called with the process id once it runs.
    std::function<void(pid_t)> on_start;
    // Called with the process id and all of standard error so far, after each read.
    std::function<void(pid_t, const std::string&)> on_error_output;
};

// Runs the program words[0] with the arguments that follow, standard input
// from /dev/null.
inline Tool_Run run_process(std::vector<std::string> words, const Tool_Options& options = {}) {
    Tool_Run run;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = options.environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2], gone_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return run;
    if (options.error_on_terminal) {
        // Read from the terminal's master side; the process writes to its slave.
        err_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (err_pipe[0] < 0 || grantpt(err_pipe[0]) != 0 || unlockpt(err_pipe[0]) != 0) return run;
        err_pipe[1] = open(ptsname(err_pipe[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (err_pipe[1] < 0) return run;
    } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        return run;
    }
    if (options.standard_error_reader_gone) {
        if (pipe2(gone_pipe, O_CLOEXEC) != 0) return run;
        close(gone_pipe[0]);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. A process group
        // of its own, which the time bound ends as a whole.
        setpgid(0, 0);
        int null_in = open("/dev/null", O_RDONLY);
        dup2(options.standard_input >= 0 ? options.standard_input : null_in, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(options.standard_error_reader_gone ? gone_pipe[1] : err_pipe[1], STDERR_FILENO);
        for (int fd : options.closed_descriptors) close(fd);
        if (options.file_size_limit != RLIM_INFINITY) {
            const struct rlimit limit{options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The signals at their default actions, whatever the test runner
        // inherited: the tool decides itself what it ignores.
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(signal_number, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (gone_pipe[1] >= 0) close(gone_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return run;
    }
    // As in the child, so that the group is there whichever runs first.
    setpgid(pid, pid);
    if (options.on_start) options.on_start(pid);
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + options.time_limit;
    bool killed = false;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    while (open_count > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // A process that left the group may hold the pipes still: what
            // comes within a second more is read, and then no more.
            if (killed) break;
            kill(-pid, SIGKILL);
            killed = true;
            deadline = Clock::now() + std::chrono::seconds(1);
            continue;
        }
        if (poll(fds, 2, int(left)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // A terminal's master reads EIO once the process has closed its side.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            sinks[i]->append(buffer, size_t(n));
            if (i == 1 && options.on_error_output) options.on_error_output(pid, run.err);
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    if (killed) {
        std::string line;
        for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
        ADD_FAILURE() << "the run of " << line << " had not ended after "
                      << std::chrono::duration<double>(options.time_limit).count()
                      << " s: it was killed with its process group\nstandard error so far:\n"
                      << run.err;
    }
    return run;
}

inline Tool_Run run_tool(const std::vector<std::string>& args, const Tool_Options& options = {}) {
    std::vector<std::string> words{ORVEL_EXPORT_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    return run_process(std::move(words), options);
}

// Runs a shell command line in which ORVEL stands for orvel-export.
inline Tool_Run run_shell(std::string command, const Tool_Options& options = {}) {
    const std::string program = "'" ORVEL_EXPORT_TOOL "'";
    for (size_t at; (at = command.find("ORVEL")) != std::string::npos;) command.replace(at, 5, program);
    return run_process({"/bin/sh", "-c", command}, options);
}
