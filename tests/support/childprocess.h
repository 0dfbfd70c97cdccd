#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A helper program run by a test: its standard input is a pipe the test writes lines to, its standard output
// is read line by line in the background, and its standard error goes to a file. Killed and reaped by the
// destructor when still running.
class ChildProcess
{
public:
    struct Options
    {
        std::vector<std::string> args;
        std::string workdir;                       // empty: the test's own
        std::map<std::string, std::string> env;    // set or replaced on top of the test's environment
        std::string stderrFile;                    // empty: inherited
    };

    ChildProcess(const std::string& program, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const;
    int Pid() const;
    // Where its standard error goes (empty: inherited).
    const std::string& StderrFile() const { return m_stderrFile; }

    bool WriteLine(const std::string& line);
    void CloseInput();

    // Every output line so far.
    std::vector<std::string> Lines() const;
    // The first output line at or after index `from` for which match holds; its index in `at`. False when
    // the output ends or the time is up first.
    bool WaitLine(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout,
                  std::string* line = nullptr, size_t from = 0, size_t* at = nullptr);
    // The first line starting with prefix (from `from` on).
    bool WaitPrefix(const std::string& prefix, std::chrono::milliseconds timeout, std::string* line = nullptr,
                    size_t from = 0, size_t* at = nullptr);

    void Kill(int signal);
    // The exit code (128 + signal when killed); -1 when it has not ended within timeout.
    int Wait(std::chrono::milliseconds timeout);

private:
    void ReadOutput();

    std::string m_stderrFile;
    int m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::thread m_reader;
    int m_status = -1;
    bool m_reaped = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_outputEnded = false;
};
