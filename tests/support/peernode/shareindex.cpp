/*
 * Builds a JSON index of a folder tree with Boost property trees and reads such an index back as a
 * flat list of files. BuildShareIndex trims the root path and wraps the recursive node() tree
 * under "Data", keyed by the folder's last path component. node() stats each entry with lstat,
 * recurses into folders through sortedEntries, and stores a FileMd5 checksum for every non-folder.
 * ListIndexFiles parses the text and walks it with collect(), which keeps only entries whose isDir
 * is "false". Every value, sizes included, is stored and read back as a string.
 */
#include "shareindex.h"

#include "jsonlimits.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace {

using Tree = boost::property_tree::ptree;

std::string localTime(time_t when)
{
    std::tm parts{};
    // localtime_r fills the caller's struct rather than shared static storage; the 19 formatted
    // characters fit in 32.
    localtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

std::vector<std::string> sortedEntries(const std::string& folder)
{
    std::vector<std::string> names;
    // The deleter closes the directory on every return path; a folder that cannot be opened yields
    // an empty list.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        // A leading dot drops ".", ".." and hidden names alike.
        if (!name.empty() && name[0] != '.')
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Tree node(const std::string& path)
{
    Tree out;
    struct stat info{};
    // lstat does not follow links. A missing path still yields a node: isDir "false", empty
    // modifiedTime, size "0", and the empty checksum FileMd5 gives for an unreadable file.
    const bool exists = lstat(path.c_str(), &info) == 0;
    const bool isDir = exists && S_ISDIR(info.st_mode);
    out.put("isDir", isDir ? "true" : "false");
    out.put("modifiedTime", exists ? localTime(info.st_mtime) : "");
    out.put("remotePath", path);
    out.put("size", std::to_string(exists ? info.st_size : 0));
    if (isDir) {
        Tree children;
        for (const std::string& name : sortedEntries(path)) {
            struct stat child{};
            const std::string childPath = path + "/" + name;
            // Only folders and regular files become children, so links, sockets and devices are
            // left out; a child that cannot be stat'ed is skipped.
            if (lstat(childPath.c_str(), &child) == 0 && (S_ISDIR(child.st_mode) || S_ISREG(child.st_mode)))
                children.push_back({name, node(childPath)});
        }
        out.push_back({"childrens", children});
    } else {
        out.put("checksum", FileMd5(path));
    }
    return out;
}

void collect(const Tree& entry, std::vector<IndexFile>& out)
{
    // Only the exact string "false" marks a file; any other or missing isDir value is walked as a
    // folder.
    if (entry.get<std::string>("isDir", "") == "false") {
        IndexFile file;
        file.remotePath = entry.get<std::string>("remotePath", "");
        // A size that is not a decimal number parses as 0.
        file.size = std::strtoull(entry.get<std::string>("size", "0").c_str(), nullptr, 10);
        file.checksum = entry.get<std::string>("checksum", "");
        out.push_back(file);
        return;
    }
    const auto children = entry.get_child_optional("childrens");
    if (!children)
        return;
    for (const auto& child : *children)
        collect(child.second, out);
}

}  // namespace

std::string BuildShareIndex(const std::string& folder)
{
    std::string root = folder;
    // The size check keeps a lone "/" intact.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // When there is no slash, npos + 1 wraps to 0 and the whole string is the name; "/tmp/share/"
    // becomes root "/tmp/share" and name "share".
    const std::string name = root.substr(root.find_last_of('/') + 1);
    Tree groups;
    groups.push_back({name, node(root)});
    Tree index;
    index.push_back({"Data", groups});
    std::ostringstream out;
    boost::property_tree::write_json(out, index, true);
    return out.str();
}

std::string FileMd5(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return std::string();
    std::vector<char> buffer(1 << 20);
    // Reads in 1 MiB blocks until end of file; the final short block is still hashed because
    // gcount counts it.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0)
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount()));
    }
    // bad() marks a read error, unlike the failbit that the normal end-of-file read sets.
    if (in.bad())
        return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // High nibble first, two digits per byte, so MD5's 16 bytes give 32 characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

bool ListIndexFiles(const std::string& text, std::vector<IndexFile>& out)
{
    if (!JsonNestingWithin(text))
        return false;
    // Files are appended to out, not replacing its contents; read_json errors and a missing "Data"
    // child (get_child throws) end in false.
    try {
        Tree index;
        std::istringstream in(text);
        boost::property_tree::read_json(in, index);
        for (const auto& group : index.get_child("Data"))
            collect(group.second, out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
