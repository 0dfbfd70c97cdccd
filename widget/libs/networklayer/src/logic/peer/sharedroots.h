#pragma once

#include <filesystem>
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
    // a root; otherwise false with why set. Roots are resolved once when set and again only when a file is
    // outside all of them (a root may have been created or moved since), so a file costs one resolution.
    bool Resolve(const std::string& path, std::string& resolved, std::string& why) const;

private:
    // The roots' canonical paths; those that do not exist are left out.
    static std::vector<std::filesystem::path> Canonical(const std::vector<std::string>& roots);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_roots;
    mutable std::vector<std::filesystem::path> m_canonical;
};
