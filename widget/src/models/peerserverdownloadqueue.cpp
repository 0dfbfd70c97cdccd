/*
 * Forwards each queue call to the controller given at construction, and answers without it when
 * that is null: no match, nothing queued, no task kept.
 */
#include "peerserverdownloadqueue.h"

#include "peer/datatask.h"
#include "peer/peerdatacontroller.h"
#include "control/peerservercontroller.h"

PeerServerDownloadQueue::PeerServerDownloadQueue(PeerServerController* controller) : m_controller(controller)
{
}

int PeerServerDownloadQueue::RemoveDataTasks(const std::vector<std::string>& ids)
{
    return m_controller ? m_controller->RemoveDataTasks(ids) : 0;
}

int PeerServerDownloadQueue::GetDownloadingNodes(std::vector<std::string>& out)
{
    // Without a controller nothing is appended, so the count is what out already held.
    return m_controller ? m_controller->GetDownloadingNodes(out) : static_cast<int>(out.size());
}

void PeerServerDownloadQueue::ReceiveData(const std::vector<DataTask*>& tasks)
{
    if (m_controller) {
        m_controller->ReceiveData(tasks);
        return;
    }
    for (DataTask* task : tasks)
        delete task;
}

bool PeerServerDownloadQueue::IsQueued(const std::string& id)
{
    return m_controller && m_controller->PeerDataTasks().IsQueued(id);
}
