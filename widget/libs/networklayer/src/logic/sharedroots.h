#pragma once

#include <mutex>
#include <string>
#include <vector>

// The folders this device serves to peers. A peer may read only regular files inside one of them; with no
// roots set nothing is served. Safe to use from many threads.
class SharedRoots
{
public:
    void Set(const std::vector<std::string>& roots);
    std::vector<std::string> Get() const;

    // The file's canonical path (symbolic links resolved) when the path names an existing regular file inside
    // a root; otherwise false with why set.
    bool Resolve(const std::string& path, std::string& resolved, std::string& why) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_roots;
};
