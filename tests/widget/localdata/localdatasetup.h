#pragma once

// What the local- and remote-index tests set up alike: the program's names and logs, the workgroups the
// settings hold, a fresh data root for each test, and reads of what a run left behind.

#include "log/logger.h"
#include "qtravexlocaldata.h"
#include "testenv.h"
#include "travexsettings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QScopedPointer>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <ctime>

namespace localdatafixture {

// Call from initTestCase: the settings and the logs land in the test's own folders.
inline void startTestProgram()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Travex"));
    QCoreApplication::setApplicationName(QStringLiteral("Trav.ex"));
    testenv::useLogDir();
}

// The workgroups the settings hold (name: parent folder), in place of any held before.
inline void setGroups(const QMap<QString, QString>& groups)
{
    QSettings settings;
    settings.remove(kSettingsGroupPublicGroup);
    settings.beginGroup(kSettingsGroupPublicGroup);
    for (auto it = groups.begin(); it != groups.end(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
    settings.sync();
}

inline QString logText(const QString& name)
{
    return QString::fromStdString(testenv::readFile(LogRegistry::LogDir() + "/" + name.toStdString() + ".log"));
}

inline QByteArray readAll(const QString& path)
{
    return QByteArray::fromStdString(testenv::readFile(path.toStdString()));
}

// Sets TZ for one test and puts UTC back whatever happens.
class ZoneGuard
{
public:
    explicit ZoneGuard(const QByteArray& zone) { set(zone); }
    ~ZoneGuard() { set("UTC"); }
    static void set(const QByteArray& zone)
    {
        qputenv("TZ", zone);
        ::tzset();
    }
};

// A data root of its own for each test (renew it from init), with its index folder made.
class DataRoot
{
public:
    void renew()
    {
        m_dir.reset(new QTemporaryDir(QString::fromStdString(testenv::root()) + "/t-XXXXXX"));
        QDir().mkpath(parent() + ".data");
    }
    // The test's own folder: the data root, and room beside it for what must survive.
    QString path() const { return m_dir->path(); }
    QString parent() const { return path() + "/data/"; }
    QString indexPath() const { return parent() + ".data/public.json"; }
    // Publishing far off and every pause a millisecond, so a test sees each step at once.
    QTravexLocalDataSettings fastSettings() const
    {
        QTravexLocalDataSettings s;
        s.dataRoot = parent();
        s.publicIndexPath = indexPath();
        s.publishIntervalMs = 3600 * 1000;
        s.groupPauseMs = 1;
        s.growthPausesMs = {{1, 1, 1, 1, 1}};
        s.stampSettleMs = 0;  // files written a moment ago are stamped at once, so the counts of files read hold
        return s;
    }

private:
    QScopedPointer<QTemporaryDir> m_dir;
};

}  // namespace localdatafixture
