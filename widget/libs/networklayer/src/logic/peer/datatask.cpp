/*
 * Member functions of the transfer record: a text dump for the state report, lookup and removal
 * over the list of {node id, path} sources, and lazy creation of the shared packet buffer.
 */
#include "peer/datatask.h"

#include <algorithm>
#include <sstream>

DataTask::DataTask() = default;

DataTask::~DataTask() = default;

std::string DataTask::dump() const
{
    std::ostringstream out;
    out << " - DataTask ID: " << id;
    out << "\n    - STATUS\\ERROR\\CHANNEL: " << status << "\\" << error << "\\" << channel;
    out << "\n    - Destination Path: " << destinationPath;
    out << "\n    - Complete Path: " << completePath;
    // position is cast to long long so that it prints as a plain number.
    out << "\n    - Current POS \\ Current Size: " << static_cast<long long>(position) << "//" << receivedSize;
    for (const Source& source : sources)
        out << "\n    - SourceID: " << source.first << " Path: " << source.second;
    return out.str();
}

bool DataTask::removeSource(const std::string& nodeId)
{
    // remove_if moves the kept sources forward in order. The returned end differs from the old end
    // only when something matched, and that is how found is known.
    const auto end = std::remove_if(sources.begin(), sources.end(),
                                    [&](const Source& source) { return source.first == nodeId; });
    const bool found = end != sources.end();
    sources.erase(end, sources.end());
    return found;
}

bool DataTask::hasSource(const std::string& nodeId) const
{
    return std::any_of(sources.begin(), sources.end(), [&](const Source& source) { return source.first == nodeId; });
}

std::string DataTask::sourcePathFor(const std::string& nodeId) const
{
    for (const Source& source : sources) {
        if (source.first == nodeId)
            return source.second;
    }
    // With no sources at all, the result is an empty string.
    return sources.empty() ? std::string() : sources.front().second;
}

const DataTask::Buffer& DataTask::packetBuffer()
{
    if (!m_buffer)
        m_buffer = std::make_shared<std::vector<unsigned char>>(kPacketBufferSize);
    return m_buffer;
}
