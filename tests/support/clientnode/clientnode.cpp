#include "clientnode.h"

#include "peerservercontroller.h"
#include "qtravexlocaldata.h"
#include "qtravexremotedata.h"
#include "travexutils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iostream>
#include <string>
#include <thread>

// Event lines:
//   ready                                  the core is built, commands are taken
//   loggedin | loginerror TEXT             the session's answer to "login"
//   systemready NODEID PEERPORT            initSystem finished; then "group ID NAME" per workgroup
//   online 0|1                             the control channel
//   published BYTES                        an index text went out (uncompressed size)
//   file GROUP PATH SIZE LOCAL OWNER       a file entry of a parsed index (own or a peer's) reached the model
//   timeline GROUPID TYPE USERID TEXT      a received timeline message
//   notify TYPE TEXT                       a notification of the core
//   put DEST ok|failed                     answer to "put"
//   queued PATH | nofile PATH              answer to "download"
//   loggedout
//   contact ID my|other invite|active NAME  a contact entered the list or changed (clientnodeaccount.cpp)
//   notice TYPE TEXT                       a row of the notification list (from any model)
//   nocontact ID                           a contact left the user's list
//   device HASH NAME | nodevice HASH       a device was renamed or removed
//   pairing EVENT ...                      the box pairing (module 0|1, pair, connected, login, linked ID,
//                                          error CODE TEXT, wifi STATUS LIST, wifistatus CODE TEXT)
//   bad LINE                               a command that was not understood

namespace {

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

}  // namespace

ClientNode::ClientNode(const ClientNodeOptions& options)
{
    QTravexSystem::Options o;
    o.initWaitMs = options.initWaitMs;
    if (options.downloadCheckMs >= 0)
        o.downloadCheckStartMs = o.downloadCheckNewFileMs = options.downloadCheckMs;
    o.publishIntervalMs = options.publishIntervalMs;
    if (options.boxUdpPort >= 0) {
        o.pairModule.udpPort = static_cast<quint16>(options.boxUdpPort);
        o.pairModule.bindAddress = QHostAddress(QHostAddress::LocalHost);
    }
    if (options.boxTcpPort >= 0)
        o.pairModule.tcpPort = static_cast<quint16>(options.boxTcpPort);
    m_system.reset(new QTravexSystem(nullptr, o));
    wireEvents();
    wireAccountEvents();
    print(QStringLiteral("ready"));
}

ClientNode::~ClientNode() = default;

void ClientNode::print(const QString& line)
{
    std::cout << oneLine(line).toStdString() << std::endl;
}

void ClientNode::startReadingInput()
{
    std::thread([this] {
        std::string line;
        while (std::getline(std::cin, line))
            QMetaObject::invokeMethod(this, "onLine", Qt::QueuedConnection, Q_ARG(QString, QString::fromStdString(line)));
        QMetaObject::invokeMethod(this, "onLine", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("quit")));
    }).detach();
}

void ClientNode::wireEvents()
{
    QTravexSystem* system = m_system.get();
    QTravexSession* session = system->getSession();
    connect(session, &QTravexSession::successLogin, this, [this] { print(QStringLiteral("loggedin")); });
    connect(session, &QTravexSession::errorLogin, this, [this](QString msg) { print(QStringLiteral("loginerror ") + msg); });
    connect(system, &QTravexSystem::systemInitReady, this, &ClientNode::onSystemReady);
    connect(system, &QTravexSystem::isMyDeviceOnlineChanged, this,
            [this](bool online) { print(QStringLiteral("online ") + (online ? "1" : "0")); });
    connect(system, &QTravexSystem::sendNotification, this, [this](int type, QString msg, QObject*) {
        print(QStringLiteral("notify %1 %2").arg(type).arg(msg));
    });
    connect(system, &QTravexSystem::loggedOut, this, [this] { print(QStringLiteral("loggedout")); });
    connect(system, &QTravexSystem::setTimelineMsg, this, [this](qulonglong groupId, uchar type, QList<QVariantMap> list) {
        for (const QVariantMap& m : list)
            print(QStringLiteral("timeline %1 %2 %3 %4")
                      .arg(groupId)
                      .arg(int(type))
                      .arg(m.value("userId").toString(), m.value("msg").toString()));
    });
}

void ClientNode::onSystemReady()
{
    QTravexSystem* system = m_system.get();
    if (!m_wiredModels) {
        m_wiredModels = true;
        connect(system->remoteData(), &QTravexRemoteData::sendFile, this, [this](QVariantMap map) {
            if (map.value("isDir").toBool())
                return;
            print(QStringLiteral("file %1 %2 %3 %4 %5")
                      .arg(map.value("groupName").toString(),
                           map.value("path").toString() + map.value("name").toString(),
                           map.value("size").toString(), map.value("isLocal").toBool() ? "1" : "0",
                           map.value("owner").toString()));
        });
        connect(system->localData(), &QTravexLocalData::sendLocalData, this,
                [this](bool, char, char, QString data, bool) { print(QStringLiteral("published %1").arg(data.toUtf8().size())); });
    }
    PeerServerController* psc = system->peerServerController();
    print(QStringLiteral("systemready %1 %2").arg(QString::fromStdString(psc->NodeId())).arg(psc->PeerPort()));
    for (QTravexGroup* group : system->getGroupModel()->allGroups())
        print(QStringLiteral("group %1 %2").arg(group->id()).arg(group->displayName()));
}

QTravexGroup* ClientNode::groupNamed(const QString& name) const
{
    QTravexGroupModel* groups = m_system->getGroupModel();
    return groups ? groups->getGroupByName(name) : nullptr;
}

void ClientNode::onLine(QString line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    const QString command = words[0];
    QTravexSystem* system = m_system.get();
    if (command == "quit") {
        m_system.reset();
        print(QStringLiteral("bye"));
        QApplication::quit();
    } else if (command == "login" && words.size() == 3) {
        system->getSession()->login(words[1], words[2], false);
    } else if (command == "logout") {
        system->getSession()->logout();
    } else if (command == "select" && words.size() == 2 && groupNamed(words[1])) {
        system->getGroupModel()->selectGroup(groupNamed(words[1]), false);
    } else if (command == "put" && words.size() == 3 && groupNamed(words[2])) {
        const QString dest = travexFolderPath() + words[2] + QLatin1Char('/') + QFileInfo(words[1]).fileName();
        QDir().mkpath(QFileInfo(dest).absolutePath());
        print(QStringLiteral("put %1 %2").arg(dest, QFile::copy(words[1], dest) ? "ok" : "failed"));
    } else if (command == "download" && words.size() == 3 && system->getFileModel()) {
        const QString path = travexFolderPath() + words[1] + QLatin1Char('/') + words[2];
        QTravexFile* file = system->getFileModel()->findFile(path);
        if (file)
            system->onSendDownloadFiles({file});
        print((file ? QStringLiteral("queued ") : QStringLiteral("nofile ")) + path);
    } else if (command == "say" && words.size() >= 3 && groupNamed(words[1])) {
        system->qmlSendTimeLineMsg(groupNamed(words[1])->id(), QStringList(words.mid(2)).join(QLatin1Char(' ')));
    } else if (command == "older" && words.size() == 2 && groupNamed(words[1])) {
        system->onLoadTimeLine(groupNamed(words[1])->id(), 0);
    } else if (!accountCommand(words)) {
        print(QStringLiteral("bad ") + line);
    }
}
