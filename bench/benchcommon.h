#pragma once
// What several benchmark programs share: wall-clock timing, medians and a made-up peer index text.

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// Heap in use: this thread's arena and the mapped blocks.
inline std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A field of /proc/self/status in KiB ("VmRSS:" now, "VmHWM:" the peak since resetPeakRss); -1 if missing.
inline long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// "5" in clear_refs sets the peak back to the current size.
inline void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// -1 for no values, so an empty series shows as such instead of reading out of range.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

namespace detail {

inline boost::property_tree::ptree indexNode(bool isDir, const std::string& remotePath)
{
    boost::property_tree::ptree node;
    node.put("isDir", isDir ? "true" : "false");
    node.put("modifiedTime", "2015-03-10T14:22:05");
    node.put("remotePath", remotePath);
    node.put("size", isDir ? "4096" : "123456");
    if (isDir)
        node.put("childrens", "");
    else
        node.put("checksum", "6f5902ac237024bdd0c176cb93063dc4");
    return node;
}

}  // namespace detail

// A peer's index text of workgroup Team: `folders` folders of `filesPerFolder` files each, so
// folders * (filesPerFolder + 1) entries below the workgroup.
inline std::string teamIndexText(int folders, int filesPerFolder)
{
    namespace pt = boost::property_tree;
    const std::string base = "/home/peer/Trav.ex/Team";
    pt::ptree groupChildren;
    for (int f = 0; f < folders; ++f) {
        const std::string folderName = "folder" + std::to_string(f);
        pt::ptree folder = detail::indexNode(true, base + "/" + folderName);
        pt::ptree files;
        for (int i = 0; i < filesPerFolder; ++i) {
            const std::string fileName = "document-" + std::to_string(i) + ".txt";
            files.push_back({fileName, detail::indexNode(false, base + "/" + folderName + "/" + fileName)});
        }
        folder.put_child("childrens", files);
        groupChildren.push_back({folderName, folder});
    }
    pt::ptree group = detail::indexNode(true, base);
    group.put_child("childrens", groupChildren);
    pt::ptree data;
    data.push_back({"Team", group});
    pt::ptree root;
    root.add_child("Data", data);
    std::ostringstream out;
    pt::write_json(out, root, true);
    return out.str();
}

}  // namespace bench
