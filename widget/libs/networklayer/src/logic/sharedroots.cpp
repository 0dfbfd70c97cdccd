#include "sharedroots.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Component-wise, so "/data/ab" is not inside "/data/a".
bool IsInside(const fs::path& file, const fs::path& root)
{
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty())
            continue;  // the empty last element of a root written with a trailing "/"
        if (f == file.end() || *f != *r)
            return false;
    }
    return f != file.end();
}

}  // namespace

void SharedRoots::Set(const std::vector<std::string>& roots)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_roots.clear();
    for (const std::string& root : roots) {
        if (!root.empty())
            m_roots.push_back(root);
    }
}

std::vector<std::string> SharedRoots::Get() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_roots;
}

bool SharedRoots::Resolve(const std::string& path, std::string& resolved, std::string& why) const
{
    const std::vector<std::string> roots = Get();
    if (roots.empty()) {
        why = "no shared folders";
        return false;
    }
    if (path.empty() || !fs::path(path).is_absolute()) {
        why = "not an absolute path";
        return false;
    }
    std::error_code error;
    const fs::path file = fs::canonical(path, error);
    if (error) {
        why = "not found";
        return false;
    }
    if (!fs::is_regular_file(file, error)) {
        why = "not a regular file";
        return false;
    }
    for (const std::string& root : roots) {
        // Roots are resolved at every check: a folder may be created or moved after it was set.
        const fs::path canonicalRoot = fs::canonical(root, error);
        if (error)
            continue;
        if (IsInside(file, canonicalRoot)) {
            resolved = file.string();
            return true;
        }
    }
    why = "outside the shared folders";
    return false;
}
