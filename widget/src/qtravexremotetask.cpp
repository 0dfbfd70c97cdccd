#include "qtravexremotetask.h"

#include "logger.h"
#include "remoteindexparser.h"
#include "travexsettings.h"

#include <QSettings>

#include <exception>
#include <utility>

namespace {

// Workgroup name -> parent folder of the workgroup's folder on this device.
QMap<QString, QString> readPublicGroups()
{
    QMap<QString, QString> groups;
    QSettings settings;
    settings.beginGroup(kSettingsGroupPublicGroup);
    const QStringList names = settings.childKeys();
    for (const QString& name : names)
        groups.insert(name, settings.value(name).toString());
    settings.endGroup();
    return groups;
}

}  // namespace

QTravexRemoteTask::QTravexRemoteTask(QString index, QString nodeName, QString ownerName, bool isMyDevice,
                                     bool isLocal)
    : QObject(nullptr)
    , m_index(std::move(index))
    , m_nodeName(std::move(nodeName))
    , m_ownerName(std::move(ownerName))
    , m_isMyDevice(isMyDevice)
    , m_isLocal(isLocal)
{
    // The pool deletes the task on its own thread; without affinity no event can be pending for it there.
    moveToThread(nullptr);
}

void QTravexRemoteTask::run()
{
    try {
        parse();
    } catch (const std::exception& e) {
        LogRegistry::GetLogger("errors")->ErrorAt(__FILE__, __LINE__,
                                                  std::string("QTravexRemoteTask::run - failed: ") + e.what());
    } catch (...) {
        LogRegistry::GetLogger("errors")->ErrorAt(__FILE__, __LINE__, "QTravexRemoteTask::run - failed");
    }
    if (m_announceStartUp)
        emit startUpDone();
}

void QTravexRemoteTask::parse()
{
    const bool read = RemoteIndexParser::readTree(m_index.toStdString(), m_tree, "QTravexRemoteTask::load()-Exception");
    // The text is no longer needed; large indexes should not be held twice while they are walked.
    m_index.clear();
    if (!read)
        return;
    m_isUpdate = RemoteIndexParser::isUpdate(m_tree);

    RemoteIndexParser parser(readPublicGroups(), m_nodeName, m_ownerName, m_isLocal);
    parser.parse(m_tree, m_isUpdate, [this](const RemoteFileMap& map) { emit sendFile(map); });
    m_tree.clear();
}
