// Adding files to a workgroup (hard links, else copies), copying from another location, stopping downloads,
// emptying a workgroup's folder and the automatic-download setting of each workgroup.
#include "qtravexsystem.h"

#include "peer/datatask.h"
#include "desktoptrash.h"
#include "filedropreport.h"
#include "groupfilesnotice.h"
#include "log/logger.h"
#include "markuptext.h"
#include "qtravexcontact.h"
#include "qtravexdevice.h"
#include "qtravexlocaldatahelper.h"
#include "travexutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// 1 to 50 characters: printable ASCII and the Polish letters.
bool acceptedFileName(const QString& name)
{
    static const QRegularExpression rule(QString::fromUtf8("^[ -~żźćńółęąśŻŹĆĄŚĘŁÓŃ]{1,50}$"));
    // The rule's range holds "\", "." and "..": none of them may become a path step inside a workgroup.
    return rule.match(name).hasMatch() && QTravexLocalDataHelper::isSinglePathComponent(name);
}

// Only the first character of the source's path is looked at, from U+001A to the tilde.
bool acceptedCopySource(const QString& path)
{
    static const QRegularExpression rule(QStringLiteral("^[\\x{001A}-~]"));
    return rule.match(path).hasMatch();
}

// On one file system the dropped file is linked, not copied; elsewhere (or onto a taken name) the copy
// engine takes over and reports.
bool hardLink(const QString& source, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    if (::link(from.constData(), to.constData()) == 0)
        return true;
    const int error = errno;
    travexLog()->Info("qmlAddFiles: no hard link for " + destination.toStdString() + " (" + std::strerror(error) +
                      "), copying");
    return false;
}

// Whether the folder is a workgroup's folder or lies inside one.
bool inFolderOf(const QTravexGroup* group, const QString& folder)
{
    return group && group->hasSafeName() && folder.startsWith(group->fullPath());
}

const QString kNotWorkgroupFolder = QStringLiteral("the folder shown is no workgroup's folder");

}  // namespace

void QTravexSystem::qmlAddFiles(QList<QUrl> fileList)
{
    if (!fileModel || !fileModel->currentItem())
        return;
    QString destFolder = fileModel->currentPath();
    if (!destFolder.endsWith(QLatin1Char('/')))
        destFolder += QLatin1Char('/');
    // A folder shortcut shows a folder of the person's own: dropped there, files came into no workgroup, and
    // the workgroup shown last still told its members they had.
    const QList<QTravexGroup*> groups = groupModel ? groupModel->allGroups() : QList<QTravexGroup*>();
    const bool intoWorkgroup =
        std::any_of(groups.begin(), groups.end(), [&](const QTravexGroup* g) { return inFolderOf(g, destFolder); });
    if (!intoWorkgroup)
        travexLog()->Error("qmlAddFiles: " + destFolder.toStdString() + " is no workgroup's folder; " +
                           std::to_string(fileList.size()) + " dropped address(es) not added");

    FileDropTracker::Drop drop;
    drop.addressCount = fileList.size();
    QTravexGroup* current = groupModel ? groupModel->currentGroup() : nullptr;
    if (inFolderOf(current, destFolder)) {
        drop.groupId = current->id();
        QTravexContact* own = contactModel->getContact(ownUserId());
        drop.authorId = own ? own->id() : 0;
        drop.authorName = own ? own->displayName() : QStringLiteral("UNKNOWN");
    }
    QStringList rejected;
    for (const QUrl& url : fileList) {
        if (!isLocalFileUrl(url)) {
            const QString shown = FileDropReport::shownAddress(url);
            travexLog()->Error("qmlAddFiles: refused " + shown.toStdString() + ": not a file on this computer");
            drop.notAdded.append({shown, QStringLiteral("it is not a file on this computer")});
            continue;
        }
        QString path = localFilePath(url);
        qDebug() << "qmlAddFiles - __path1: " << path;
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        qDebug() << "qmlAddFiles - __path2: " << path;
        const QString name = path.section(QLatin1Char('/'), -1);
        // The name as it was taken: a folder's address ending in "/" has no file name of its own.
        if (fileList.size() == 1)
            drop.onlyFileName = name;
        if (!acceptedFileName(name)) {
            rejected << name;
            drop.notAdded.append({name, QStringLiteral("only names of 1 to 50 plain characters are allowed")});
            continue;
        }
        if (!intoWorkgroup) {
            drop.notAdded.append({name, kNotWorkgroupFolder});
            continue;
        }
        const QString source = QFileInfo(path).absoluteFilePath();
        const QString destination = destFolder + name;
        if (hardLink(source, destination))
            ++drop.added;
        else
            drop.copying.insert(copier.copy(source, destination, QFileCopier::NonInteractive), name);
    }
    if (!rejected.isEmpty())
        emit wrongFileNames(rejected);
    if (std::optional<FileDropTracker::Drop> done = m_fileDrops.add(std::move(drop)))
        announceDrop(*done);
}

void QTravexSystem::onCopyEnded(int copy, QFileCopier::Error error)
{
    const auto location = m_locationCopies.constFind(copy);
    if (location != m_locationCopies.constEnd()) {
        const LocationCopy ended = location.value();
        m_locationCopies.erase(location);
        showLocationCopies();
        announceLocationCopy(ended, error);
        return;
    }
    if (std::optional<FileDropTracker::Drop> done = m_fileDrops.copyEnded(copy, error))
        announceDrop(*done);
}

void QTravexSystem::announceLocationCopy(const LocationCopy& copy, QFileCopier::Error error)
{
    if (error == QFileCopier::NoError) {
        emit sendSystemNotification(QStringLiteral("Files"), QStringLiteral("Copy ") + copy.fileName +
                                                                 QStringLiteral(" to group ") + copy.groupName);
        return;
    }
    const QString reason = FileDropTracker::reason(error);
    travexLog()->Error("copyFromOtherLocation: \"" + copy.fileName.toStdString() + "\" not copied to group \"" +
                       copy.groupName.toStdString() + "\": " + reason.toStdString());
    emit sendNotification(0, FileDropReport::text({{copy.fileName, reason}}), nullptr);
}

void QTravexSystem::announceDrop(const FileDropTracker::Drop& drop)
{
    if (!drop.notAdded.isEmpty())
        emit sendNotification(0, FileDropReport::text(drop.notAdded), nullptr);
    QTravexGroup* group = drop.groupId != 0 && groupModel ? groupModel->getGroup(drop.groupId) : nullptr;
    if (!group)
        return;
    QString text;
    if (drop.addressCount == 1 && drop.added == 1)
        text = MarkupText::bold(drop.authorName) + QStringLiteral(" added file \"") +
               MarkupText::escape(drop.onlyFileName) + QStringLiteral("\".");
    else if (drop.addressCount > 1 && drop.added > 1)
        text = MarkupText::bold(drop.authorName) + QStringLiteral(" added ") + QString::number(drop.added) +
               QStringLiteral(" files.");
    if (!text.isEmpty())
        sendSystemTimelineMessage(group->id(), drop.authorId, group->displayName(), text);
}

void QTravexSystem::copyFromOtherLocation(QTravexGroup* group, int fileIndex)
{
    if (!group || !fileModel)
        return;
    const QString groupFolder = group->fullPath();
    qDebug() << "COPYING  " << groupFolder;
    // The row as the sorted table shows it, like every other row the screens hand over.
    QTravexFile* file = fileModel->getAt(fileIndex);
    if (!file)
        return;
    qDebug() << "FILE " << file->name();
    if (!group->hasSafeName() || !QTravexLocalDataHelper::isSinglePathComponent(file->name())) {
        travexLog()->Error("copyFromOtherLocation: \"" + file->name().toStdString() + "\" into \"" +
                           group->displayName().toStdString() + "\" refused: not a plain folder or file name");
        return;
    }
    const QString destination = groupFolder + file->name();
    if (QFileInfo::exists(destination)) {
        announceLocationCopy(LocationCopy{file->name(), group->displayName()}, QFileCopier::DestinationExists);
        return;
    }
    const QString source = file->fullPath();
    if (!acceptedCopySource(source)) {
        emit wrongFileNames(QStringList{source});
        return;
    }
    qDebug() << source << "passed regexp" << " to group " << group->displayName();
    // Interactive: a failure stops this copy for an answer, which copierError gives (skip). The user hears
    // of it when it has ended, not while it may still fail.
    const int copy = copier.copy(source, destination, 0);
    m_locationCopies.insert(copy, LocationCopy{file->name(), group->displayName()});
    if (m_locationCopies.size() == 1)
        showLocationCopies();
}

void QTravexSystem::showLocationCopies()
{
    // Copies from a folder shortcut run one after another in the order asked for: the oldest waiting one is
    // the one running, and the screens name its file while any is left.
    if (m_locationCopies.isEmpty()) {
        emit copying(false);
        return;
    }
    const auto first = std::min_element(m_locationCopies.keyBegin(), m_locationCopies.keyEnd());
    emit changeFileNamePop(m_locationCopies.value(*first).fileName);
    emit copying(true);
}

void QTravexSystem::qmlStopFile(int row)
{
    if (!fileModel)
        return;
    QTravexFile* file = fileModel->getAt(row);
    if (!file)
        return;
    const std::string taskId = file->taskId().toStdString();
    // One paused for a full disk is in no queue and on no transfer: it waits for space and may be stopped.
    if (file->isDownloading() && !file->isPaused() && !m_downloadQueue->IsQueued(taskId)) {
        // Handed to a peer already: the transfer cannot be withdrawn, so the item keeps showing it.
        travexLog()->Info("qmlStopFile: " + file->fullPath().toStdString() +
                          " is being transferred and cannot be stopped; it goes on");
        return;
    }
    const int result = m_downloadQueue->RemoveDataTasks({taskId});
    if (result < 0 || m_downloadQueue->IsQueued(taskId))
        return;
    m_spaceWait.ended(file->fullPath());
    m_senderRetry.forget(file->fullPath());
    file->setIsPaused(false);
    file->setIsDownloading(false);
    file->setProgress(0);
    file->setTaskId(QString());
}

void QTravexSystem::qmlPauseFile(int)
{
}

void QTravexSystem::qmlResumeFile(int)
{
}

void QTravexSystem::onRequestDownloadFile(DataTask*)
{
}

void QTravexSystem::qmlRemoveLocalFilesFromGroup(QTravexGroup* group)
{
    if (!group)
        return;
    if (!group->hasSafeName()) {
        travexLog()->Error("qmlRemoveLocalFilesFromGroup: \"" + group->displayName().toStdString() +
                           "\" is not a plain folder name; nothing removed");
        return;
    }
    const QDir folder(group->fullPath());
    if (!folder.exists())
        return;
    // A folder of that name that is a link leads elsewhere: what it holds is not the workgroup's to remove.
    if (!QTravexLocalDataHelper::isRealFolderOfRoot(group->path(), group->displayName())) {
        travexLog()->Error("qmlRemoveLocalFilesFromGroup: " + (group->path() + group->displayName()).toStdString() +
                           " is not a workgroup folder of the data root; nothing removed");
        emit sendNotification(
            0, GroupFilesNotice::kept(group->displayName(), QStringLiteral("its folder is a link to another place"), false),
            nullptr);
        return;
    }
    // Into the trash, entry by entry, never erased: the folder itself stays for the workgroup.
    int moved = 0;
    QString reason;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const DesktopTrash::Result trashed = DesktopTrash::moveToTrash(entry.absoluteFilePath());
        if (trashed.moved) {
            ++moved;
        } else {
            travexLog()->Error("qmlRemoveLocalFilesFromGroup: " + entry.absoluteFilePath().toStdString() +
                               " stays where it is: " + trashed.error.toStdString());
            if (reason.isEmpty())
                reason = trashed.error;
        }
    }
    if (!reason.isEmpty())
        emit sendNotification(0, GroupFilesNotice::kept(group->displayName(), reason, moved > 0), nullptr);
    else if (moved > 0)
        emit sendNotification(0, GroupFilesNotice::moved(group->displayName()), nullptr);
}

void QTravexSystem::askForGroupSyncModeChange()
{
    QTravexGroup* group = groupModel ? groupModel->currentGroup() : nullptr;
    if (!group)
        return;
    emit showGroupSyncModeChangeMessageBox(group->id(), group->displayName(), readYesNoSetting(group->displayName()));
}

void QTravexSystem::changeGroupSyncMode(qulonglong, QString groupName, bool syncEnable)
{
    if (!QTravexLocalDataHelper::isWorkgroupName(groupName)) {
        // The name is a settings key: "a/b" would write into another settings group.
        travexLog()->Error("changeGroupSyncMode: \"" + groupName.toStdString() + "\" is not a workgroup name");
        return;
    }
    writeYesNoSetting(groupName, syncEnable);
}

QTravexDevice* QTravexSystem::checkNewDevice()
{
    if (!session.isFirstStart() || !devicesModel)
        return nullptr;
    return devicesModel->getById(session.deviceHash());
}

void QTravexSystem::generateActivationChangeEvent()
{
    if (m_rootWidget)
        QCoreApplication::postEvent(m_rootWidget.data(), new QEvent(QEvent::ActivationChange));
}
