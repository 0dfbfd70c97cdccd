#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

// One queued outgoing message of a TcpConnection.
struct DataTransportObject
{
    using Completion = std::function<void(const boost::system::error_code& error, std::size_t length)>;

    DataTransportObject() = default;
    ~DataTransportObject()
    {
        if (ownCopy)
            delete[] data;
    }
    DataTransportObject(const DataTransportObject&) = delete;
    DataTransportObject& operator=(const DataTransportObject&) = delete;

    bool ownCopy = false;                 // data was copied at queueing and is freed with the record
    Completion completion;                // called once the whole message is written; may be empty
    const unsigned char* data = nullptr;  // the message bytes (the caller's or the copy)
    std::array<boost::asio::const_buffer, 2> buffers{};  // the write in progress: [prefix][chunk] or [chunk]
    std::size_t bufferCount = 0;
    uint64_t totalLength = 0;
    int writeLength = 0;   // bytes of the write in progress, length prefix included
    int chunkLength = 0;   // message bytes in the write in progress; the value of the length prefix
    uint64_t offset = 0;   // message bytes already written
    int written = 0;       // bytes of the write in progress already on the wire (partial writes)
    bool header = false;   // chunks carry a length prefix; fixed when the message starts
    unsigned char prefix[4] = {};
};
