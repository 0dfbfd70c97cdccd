/*
 * Starts a helper program with its standard input and output connected to pipes, and optionally
 * sends its standard error to a file. The constructor starts a reader thread that splits the
 * output into lines, stores them in m_lines under m_mutex and signals m_changed. WaitLine and
 * WaitPrefix block on that signal until a matching line arrives, the output ends or the time runs
 * out. Wait polls waitpid without blocking, and the destructor kills and reaps a child that is
 * still running before it closes the input and joins the reader.
 */
#include "childprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ChildProcess::ChildProcess(const std::string& program, const Options& options)
    : m_stderrFile(options.stderrFile)
{
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // Both pipes are close-on-exec, so the child keeps only the copies duplicated onto fds 0 and
    // 1. On failure m_pid stays -1 and Started() reports false.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        return;

    std::vector<std::string> args{program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env;
    // An inherited entry is dropped when options.env names the same variable, so each variable
    // appears once. For example, "PATH=/bin" is skipped when env has "PATH", and the replacement
    // is appended below.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!options.env.count(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto& entry : options.env)
        env.push_back(entry.first + "=" + entry.second);
    // The pointers point into args and env, which stay alive until posix_spawn has returned.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    if (!options.stderrFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!options.workdir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workdir.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends. Otherwise its own copy of the output write end would
    // keep read from ever returning 0, and writes would not fail once the child is gone.
    close(input[0]);
    close(output[1]);
    if (spawned != 0) {
        close(input[1]);
        close(output[0]);
        return;
    }
    m_pid = pid;
    m_input = input[1];
    m_output = output[0];
    // The thread starts only after m_output is set, because ReadOutput reads it.
    m_reader = std::thread([this] { ReadOutput(); });
}

ChildProcess::~ChildProcess()
{
    // A zero timeout makes a single non-blocking check, and -1 means the child is still running.
    if (m_pid > 0 && Wait(std::chrono::milliseconds(0)) == -1) {
        Kill(SIGKILL);
        Wait(std::chrono::milliseconds(10000));
    }
    // The join returns because read sees end of file once the child's side of the output pipe is
    // closed.
    CloseInput();
    if (m_reader.joinable())
        m_reader.join();
    if (m_output >= 0)
        close(m_output);
}

bool ChildProcess::Started() const
{
    return m_pid > 0;
}

int ChildProcess::Pid() const
{
    return m_pid;
}

bool ChildProcess::WriteLine(const std::string& line)
{
    if (m_input < 0)
        return false;
    // A child that has gone would raise SIGPIPE and end the test program: keep it blocked on this thread and
    // take back the one the failed write left pending, so the write just fails.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    // A SIGPIPE that was pending before this call is not the one this write causes, so it is left
    // alone.
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const std::string bytes = line + "\n";
    size_t done = 0;
    bool written = true;
    while (done < bytes.size()) {
        const ssize_t n = write(m_input, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE && !alreadyPending) {
                const timespec none{0, 0};
                // A zero timeout consumes the SIGPIPE the failed write left pending, so nothing is
                // delivered when the mask is restored.
                sigtimedwait(&pipeSignal, nullptr, &none);
            }
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

void ChildProcess::CloseInput()
{
    if (m_input >= 0) {
        close(m_input);
        m_input = -1;
    }
}

void ChildProcess::ReadOutput()
{
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(m_output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        std::vector<std::string> complete;
        // For example, "a\nb" yields the complete line "a" and keeps "b" until its newline
        // arrives.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            complete.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        if (!complete.empty()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.insert(m_lines.end(), complete.begin(), complete.end());
            m_changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A last line without a newline is still reported at end of file.
    if (!pending.empty())
        m_lines.push_back(pending);
    m_outputEnded = true;
    m_changed.notify_all();
}

std::vector<std::string> ChildProcess::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool ChildProcess::WaitLine(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout,
                            std::string* line, size_t from, size_t* at)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t next = from;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // next carries over between waits, so lines already checked are not tested again.
        for (; next < m_lines.size(); ++next) {
            if (match(m_lines[next])) {
                if (line)
                    *line = m_lines[next];
                if (at)
                    *at = next;
                return true;
            }
        }
        // The wait may wake without new lines. The loop then scans again from next and waits for
        // the remaining time.
        if (m_outputEnded || m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (next < m_lines.size())
                continue;  // lines arrived with the end or the time-out: look at them first
            return false;
        }
    }
}

bool ChildProcess::WaitPrefix(const std::string& prefix, std::chrono::milliseconds timeout, std::string* line,
                              size_t from, size_t* at)
{
    return WaitLine([&prefix](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }, timeout,
                    line, from, at);
}

void ChildProcess::Kill(int signal)
{
    // Once reaped, the pid may belong to another process, so no signal is sent.
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, signal);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_reaped) {
        int status = 0;
        // Polled every 5 ms until the deadline, and a zero timeout gives exactly one try.
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            // For example, a child killed by SIGKILL (9) yields 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_status;
}
