/*
 * Keeps the served folders twice, as written and as canonical paths, and decides whether a
 * requested path names a regular file inside one of them. Set drops empty entries and resolves the
 * rest before taking the lock. Resolve copies both lists under the lock, canonicalizes the file
 * and checks it against each root. When nothing matches, it resolves the roots once more, and
 * stores that result only if the written roots did not change meanwhile.
 */
#include "peer/sharedroots.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Component-wise, so "/data/ab" is not inside "/data/a".
bool IsInside(const fs::path& file, const fs::path& root)
{
    // Walks both paths element by element: for file /data/a/x.txt and root /data/a, the elements
    // /, data and a match and f is left on x.txt.
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty())
            continue;  // the empty last element of a root written with a trailing "/"
        if (f == file.end() || *f != *r)
            return false;
    }
    // A file equal to the root itself leaves f at the end, so a root does not count as inside
    // itself.
    return f != file.end();
}

}  // namespace

std::vector<fs::path> SharedRoots::Canonical(const std::vector<std::string>& roots)
{
    std::vector<fs::path> canonical;
    for (const std::string& root : roots) {
        std::error_code error;
        // A root that does not exist or cannot be resolved sets error and is left out silently.
        fs::path path = fs::canonical(root, error);
        if (!error)
            canonical.push_back(std::move(path));
    }
    return canonical;
}

void SharedRoots::Set(const std::vector<std::string>& roots)
{
    std::vector<std::string> kept;
    for (const std::string& root : roots) {
        if (!root.empty())
            kept.push_back(root);
    }
    // Resolved before the lock is taken, so the file-system calls never run while the mutex is
    // held.
    std::vector<fs::path> canonical = Canonical(kept);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_roots = std::move(kept);
    m_canonical = std::move(canonical);
}

std::vector<std::string> SharedRoots::Get() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_roots;
}

bool SharedRoots::Resolve(const std::string& path, std::string& resolved, std::string& why) const
{
    std::vector<std::string> roots;
    std::vector<fs::path> canonical;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        roots = m_roots;
        canonical = m_canonical;
    }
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
    // The first pass uses the roots as canonicalized earlier; the second runs only after they have
    // been resolved again.
    for (int pass = 0; pass < 2; ++pass) {
        for (const fs::path& root : canonical) {
            if (IsInside(file, root)) {
                resolved = file.string();
                return true;
            }
        }
        if (pass == 0) {
            // Outside every root as resolved before: a root may have been created or moved since.
            canonical = Canonical(roots);
            std::lock_guard<std::mutex> lock(m_mutex);
            // Another Set may have replaced the roots while the lock was released; its own
            // canonical list is then kept.
            if (m_roots == roots)
                m_canonical = canonical;
        }
    }
    why = "outside the shared folders";
    return false;
}
