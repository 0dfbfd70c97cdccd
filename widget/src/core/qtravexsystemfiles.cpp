// Publishing the local index, starting downloads and putting finished ones in place.
#include "qtravexsystem.h"

#include "peer/datatask.h"
#include "downloadcompletion.h"
#include "log/logger.h"
#include "markuptext.h"
#include "control/peerservercontroller.h"
#include "travexutils.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

ILog* netLog()
{
    return LogRegistry::GetLogger("netlayer");
}

// A download whose content does not match the index is fetched once more from the start, then given up.
const int kChecksumRetries = 1;

// The longest the GUI thread spends putting completed downloads in place before it lets other work in.
const qint64 kCompletionSliceMs = 10;

}  // namespace

QString QTravexSystem::partFolder()
{
    if (m_partFolder.isEmpty())
        m_partFolder = downloadFolderPath();
    return m_partFolder;
}

void QTravexSystem::onSendLocalData(bool isUpdate, char type, char broadcast, QString data, bool getIndex)
{
    m_indexUploader->upload(isUpdate, type, broadcast, data, getIndex);
}

void QTravexSystem::copierError(int, QFileCopier::Error error, bool stopped)
{
    qDebug() << "Copier EERRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR " << static_cast<int>(error);
    // An interactive copy waits for an answer that no screen gives; skipping ends it and frees the copies
    // queued behind it.
    if (stopped)
        copier.skip();
}

void QTravexSystem::onSendDownloadFiles(QList<QTravexFile*> files)
{
    if (files.isEmpty() || !fileModel)
        return;
    std::vector<DataTask*> tasks;
    for (QTravexFile* file : files) {
        if (!file || !file->hasOwners())
            continue;
        // Asked for again: a version the automatic check gave up on is tried once more.
        file->releaseAutomaticDownload();
        const QString partName = fileModel->partFileNameFor(file);
        if (partName.isEmpty())
            continue;
        file->setIsPaused(false);
        file->startDownloading();
        auto* task = new DataTask;
        task->id = partName.toStdString();
        for (const auto& owner : file->owners())
            task->sources.emplace_back(owner.first.toStdString(), owner.second.toStdString());
        task->destinationPath = (downloadFolderPath() + partName).toStdString();
        task->completePath = file->fullPath().toStdString();
        task->totalSize = file->fileSize();
        task->sizeKnown = true;
        file->setTaskId(partName);
        tasks.push_back(task);
    }
    if (tasks.empty())
        return;
    m_downloadQueue->ReceiveData(tasks);
    netLog()->Info("    ReceiveData: DONE");
}

void QTravexSystem::OnTaskCompleted(std::string fullpath)
{
    // Thousands of small downloads can end within a second: they are put in place in short slices of this
    // thread's time, so timers and repaints come in between instead of after all of them.
    m_completed.push_back(std::move(fullpath));
    if (!m_completionTimer.isActive())
        m_completionTimer.start();
}

void QTravexSystem::putCompletedInPlace()
{
    QElapsedTimer slice;
    slice.start();
    while (!m_completed.empty() && slice.elapsed() < kCompletionSliceMs) {
        const std::string fullpath = std::move(m_completed.front());
        m_completed.pop_front();
        completeDownload(fullpath);
    }
    if (!m_completed.empty())
        m_completionTimer.start();
    else
        m_releaseTimer.start();
}

void QTravexSystem::completeDownload(const std::string& fullpath)
{
    netLog()->Flush();
    const QString path = QString::fromStdString(fullpath);
    // Its full-disk slot is given back even when the file left the model meanwhile, as a failed one's is.
    m_spaceWait.ended(path);
    QTravexFile* file = fileModel ? fileModel->findFile(path) : nullptr;
    if (!file) {
        netLog()->Info("QTravexSystem::OnTaskCompleted: Can not receive QTravexFile connected with task! path: " +
                       fullpath);
        return;
    }
    const QString taskId = file->taskId();
    netLog()->Info("QTravexSystem::OnTaskCompleted taskId: " + taskId.toStdString() +
                   "  Destination path: " + fullpath);

    const DownloadCompletion completion(travexFolderPath(), downloadFolderPath());
    // Hashed while it was written; only what came after the last report is read now.
    QString actualMd5;
    if (DownloadCompletion::isSinglePathComponent(taskId)) {
        if (file->checksum().isEmpty())
            m_partHashes.forget(partFolder() + taskId);
        else
            actualMd5 = m_partHashes.finish(partFolder() + taskId);
    }
    const DownloadCompletion::Outcome out =
        completion.complete(taskId, path, file->groupName(), file->checksum(), actualMd5);
    const QString name = MarkupText::bold(file->name());
    switch (out.result) {
    case DownloadCompletion::Result::Moved:
        m_checksumRetries.remove(path);
        file->setDownloaded();
        file->setTaskId(QString());
        file->setProgress(0);
        file->setIsNewFile(true);
        m_downloadNotices.completed(file);
        return;
    case DownloadCompletion::Result::ChecksumMismatch: {
        const int tries = ++m_checksumRetries[path];
        travexLog()->Error("Download of " + fullpath + " does not match its index (" + out.error.toStdString() +
                           "): the part file was discarded" +
                           (tries <= kChecksumRetries ? ", fetching it again" : ", giving up"));
        file->resetDownload();
        file->setTaskId(QString());
        file->setProgress(0);
        if (tries <= kChecksumRetries) {
            onSendDownloadFiles({file});
            return;
        }
        // Fetched whole again at every idle check otherwise, with the same notification each time.
        file->holdAutomaticDownload();
        emit sendNotification(
            6, name + QStringLiteral(" - downloaded file does not match its index, download stopped!"), file);
        return;
    }
    case DownloadCompletion::Result::Refused:
    case DownloadCompletion::Result::MoveFailed:
        travexLog()->Error("MOVING file " + out.source.toStdString() + " to: " + out.destination.toStdString() +
                           " ERROR! " + out.error.toStdString());
        // The part file stays (a refused path never touched it): the user resumes from it, or the automatic
        // check once the index names another version; until then it would fail the same way at every check.
        file->resetDownload();
        file->holdAutomaticDownload();
        file->setTaskId(QString());
        file->setProgress(0);
        emit sendNotification(6, name + QStringLiteral(" - can't move file!"), file);
        return;
    }
}
