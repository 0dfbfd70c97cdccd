/*
 * Holds drops until their copies end. add keeps a drop with copies running. copyEnded counts each
 * finished copy into its drop, as added or as not added with a reason, and hands the drop back
 * when its copying map empties. reason turns a copier error into the words shown.
 */
#include "filedroptracker.h"

std::optional<FileDropTracker::Drop> FileDropTracker::add(Drop drop)
{
    // With nothing copying, the drop is complete already and is not stored.
    if (drop.copying.isEmpty())
        return drop;
    m_drops.append(std::move(drop));
    return std::nullopt;
}

std::optional<FileDropTracker::Drop> FileDropTracker::copyEnded(int copy, QFileCopier::Error error)
{
    // The first drop holding this copy number takes the result; a number in no drop changes
    // nothing.
    for (int i = 0; i < m_drops.size(); ++i) {
        Drop& drop = m_drops[i];
        const auto it = drop.copying.constFind(copy);
        if (it == drop.copying.constEnd())
            continue;
        if (error == QFileCopier::NoError)
            ++drop.added;
        else
            drop.notAdded.append({it.value(), reason(error)});
        drop.copying.erase(it);
        if (!drop.copying.isEmpty())
            return std::nullopt;
        return m_drops.takeAt(i);
    }
    return std::nullopt;
}

QString FileDropTracker::reason(QFileCopier::Error error)
{
    switch (error) {
    case QFileCopier::SourceNotExists:
        return QStringLiteral("it is not there any more");
    case QFileCopier::DestinationExists:
        return QStringLiteral("the workgroup has a file of that name already");
    case QFileCopier::DestinationAndSourceEqual:
        return QStringLiteral("it is in the workgroup already");
    case QFileCopier::CannotOpenSourceFile:
    case QFileCopier::CannotReadSourceFile:
        return QStringLiteral("it cannot be read");
    case QFileCopier::CannotCreateDestinationDirectory:
    case QFileCopier::CannotOpenDestinationFile:
    case QFileCopier::CannotRemoveDestinationFile:
    case QFileCopier::CannotWriteDestinationFile:
        return QStringLiteral("it cannot be written into the workgroup folder");
    case QFileCopier::Canceled:
        return QStringLiteral("its copy was stopped");
    // Any other error gets the general words.
    default:
        return QStringLiteral("it could not be copied");
    }
}
