#pragma once

#include <string>
#include <vector>

class DataTask;

// The part of the peer server controller that the download check uses. The model's tests give their
// own, so they see exactly which tasks were queued and which withdrawn, without a network.
class IDownloadQueue
{
public:
    virtual ~IDownloadQueue() = default;

    // Withdraws the downloads with these task ids; the number matched.
    virtual int RemoveDataTasks(const std::vector<std::string>& ids) = 0;
    // Appends the nodes with a download running; the number of them.
    virtual int GetDownloadingNodes(std::vector<std::string>& out) = 0;
    // Takes the tasks over and queues them.
    virtual void ReceiveData(const std::vector<DataTask*>& tasks) = 0;
    // True while the download waits in the queue (not yet handed to a peer), so withdrawing it stops it.
    virtual bool IsQueued(const std::string&) { return false; }
};
