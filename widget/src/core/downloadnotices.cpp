/*
 * Groups completed downloads by workgroup and emits one notice per group once completions pause.
 * completed counts the file and restarts the single-shot timer with a delay from quietDelay. The
 * timer's timeout runs flush, which emits the groups in first-completion order and empties them;
 * clear drops them untold.
 */
#include "downloadnotices.h"

#include "markuptext.h"
#include "qtravexfile.h"
#include "quietdelay.h"

#include <QLocale>

#include <algorithm>

DownloadNotices::DownloadNotices(const Timing& timing, QObject* parent)
    : QObject(parent)
    , m_timing(timing)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DownloadNotices::flush);
}

void DownloadNotices::completed(QTravexFile* file)
{
    if (!file)
        return;
    const QString group = file->groupName();
    auto it = std::find_if(m_groups.begin(), m_groups.end(), [&](const Group& g) { return g.name == group; });
    if (it == m_groups.end()) {
        // The first file's name and pointer are what a single-file notice uses.
        m_groups.append({group, 1, file->name(), file});
    } else {
        ++it->count;
    }
    m_timer.start(quietDelay(m_waitingSince, m_timing.quietMs, m_timing.maxDelayMs));
}

void DownloadNotices::flush()
{
    m_timer.stop();
    m_waitingSince.invalidate();
    // The groups are taken out before emitting, so a completion reported from a slot starts a new
    // list instead of changing the one being walked.
    const QList<Group> groups = std::move(m_groups);
    m_groups.clear();
    for (const Group& group : groups)
        emit notice(6, text(group.count, group.fileName, group.name), group.count == 1 ? group.file.data() : nullptr);
}

void DownloadNotices::clear()
{
    m_timer.stop();
    m_waitingSince.invalidate();
    m_groups.clear();
}

QString DownloadNotices::text(int count, const QString& name, const QString& group)
{
    if (count == 1)
        return MarkupText::bold(name) + QStringLiteral(" download completed!");
    // Thousands grouped as the texts are written, whatever the user's locale.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(count) + QStringLiteral(" files downloaded to ") +
           MarkupText::escape(group);
}
