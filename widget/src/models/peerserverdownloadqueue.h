#pragma once

#include "idownloadqueue.h"

class PeerServerController;

// The download queue of the real peer server controller (the process-wide one unless another is given).
class PeerServerDownloadQueue : public IDownloadQueue
{
public:
    explicit PeerServerDownloadQueue(PeerServerController* controller);

    int RemoveDataTasks(const std::vector<std::string>& ids) override;
    int GetDownloadingNodes(std::vector<std::string>& out) override;
    // Without a controller the tasks are deleted, so none leaks.
    void ReceiveData(const std::vector<DataTask*>& tasks) override;
    bool IsQueued(const std::string& id) override;

private:
    PeerServerController* m_controller;
};
