#include "clientnode.h"

#include "control/peerservercontroller.h"
#include "qtravexlocaldata.h"
#include "qtravexremotedata.h"
#include "travexutils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>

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
//   groupadded ID ACTIVE NAME | groupactive ID NAME | groupremoved ID
//                                          the workgroup list changed (looked at every 100 ms)
//   member GROUPID USERID | memberleft GROUPID USERID   the members a workgroup lists
//   wrongnames NAME...                     names refused by "addfiles"
//   sync NAME yes|no                       answer to "sync"
//   exists NAME 0|1                        answer to "exists"
//   loggedout
//   contact ID my|other invite|active NAME  a contact entered the list or changed (clientnodeaccount.cpp)
//   notice TYPE TEXT                       a row of the notification list (from any model)
//   nocontact ID                           a contact left the user's list
//   device HASH NAME | nodevice HASH       a device was renamed or removed
//   pairing EVENT ...                      the box pairing (module 0|1, pair, connected, login, linked ID,
//                                          error CODE TEXT, wifi STATUS LIST, wifistatus CODE TEXT)
//   stats FULL CHANGES PARSES LAGMS        answer to "stats": full index texts and change messages sent,
//                                          full index parses started, the longest lateness of a 10 ms
//                                          timer on this (the GUI) thread, since the start or the last
//                                          "stats reset"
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
    : m_options(options)
{
    QTravexSystem::Options o;
    o.initWaitMs = options.initWaitMs;
    if (options.downloadCheckMs >= 0)
        o.downloadCheckStartMs = o.downloadCheckNewFileMs = options.downloadCheckMs;
    o.publishIntervalMs = options.publishIntervalMs;
    if (options.noticeMs >= 0)
        o.downloadNotices.quietMs = options.noticeMs;
    if (options.boxUdpPort >= 0) {
        o.pairModule.udpPort = static_cast<quint16>(options.boxUdpPort);
        o.pairModule.bindAddress = QHostAddress(QHostAddress::LocalHost);
    }
    if (options.boxTcpPort >= 0)
        o.pairModule.tcpPort = static_cast<quint16>(options.boxTcpPort);
    m_system.reset(new QTravexSystem(nullptr, o));
    wireEvents();
    wireAccountEvents();
    // How long the GUI thread was busy: a 10 ms timer that fires late says so.
    auto* lag = new QTimer(this);
    lag->setTimerType(Qt::PreciseTimer);
    lag->setInterval(10);
    connect(lag, &QTimer::timeout, this, [this] {
        m_stats.maxLagMs = std::max(m_stats.maxLagMs, m_lagClock.restart() - 10);
    });
    m_lagClock.start();
    lag->start();
    print(QStringLiteral("ready"));
}

void ClientNode::printStats(bool reset)
{
    const quint64 parses = m_system->remoteData() ? m_system->remoteData()->fullParseCount() : 0;
    print(QStringLiteral("stats %1 %2 %3 %4")
              .arg(m_stats.fullPublished)
              .arg(m_stats.changePublished)
              .arg(parses - m_stats.fullParsesBefore)
              .arg(m_stats.maxLagMs));
    if (reset) {
        m_stats = Stats();
        m_stats.fullParsesBefore = parses;
    }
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
    connect(session, &QTravexSession::initSystem, this,
            [this](QString, QString, QString, QString, QString, UserDataController* controller) { m_userData = controller; });
    connect(system, &QTravexSystem::wrongFileNames, this,
            [this](QStringList names) { print(QStringLiteral("wrongnames ") + names.join(QLatin1Char(' '))); });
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
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &ClientNode::watchGroups);
        timer->start(100);
        connect(system->remoteData(), &QTravexRemoteData::sendFile, this, [this](QVariantMap map) {
            if (!m_options.fileLines || map.value("isDir").toBool())
                return;
            print(QStringLiteral("file %1 %2 %3 %4 %5")
                      .arg(map.value("groupName").toString(),
                           map.value("path").toString() + map.value("name").toString(),
                           map.value("size").toString(), map.value("isLocal").toBool() ? "1" : "0",
                           map.value("owner").toString()));
        });
        connect(system->localData(), &QTravexLocalData::sendLocalData, this,
                [this](bool isUpdate, char, char, QString data, bool) {
                    ++(isUpdate ? m_stats.changePublished : m_stats.fullPublished);
                    print(QStringLiteral("published %1").arg(data.toUtf8().size()));
                });
    }
    watchGroups();
    PeerServerController* psc = system->peerServerController();
    print(QStringLiteral("systemready %1 %2").arg(QString::fromStdString(psc->NodeId())).arg(psc->PeerPort()));
    for (QTravexGroup* group : system->getGroupModel()->allGroups())
        print(QStringLiteral("group %1 %2").arg(group->id()).arg(group->displayName()));
}

// The workgroup list is looked at every 100 ms: new, activated and removed groups and
// changed member lists come out as lines.
void ClientNode::watchGroups()
{
    // The timer may fire once more between "quit" dropping the core and the event loop ending.
    QTravexGroupModel* groups = m_system ? m_system->getGroupModel() : nullptr;
    if (!groups)
        return;
    QMap<qulonglong, bool> now;
    for (QTravexGroup* group : groups->allGroups()) {
        now.insert(group->id(), group->isActive());
        const auto before = m_reportedGroups.find(group->id());
        if (before == m_reportedGroups.end())
            print(QStringLiteral("groupadded %1 %2 %3").arg(group->id()).arg(group->isActive() ? 1 : 0).arg(group->displayName()));
        else if (!before.value() && group->isActive())
            print(QStringLiteral("groupactive %1 %2").arg(group->id()).arg(group->displayName()));
        QStringList members;
        for (QTravexContact* contact : group->contactList())
            members << QString::number(contact->id());
        const QString key = QString::number(group->id());
        const QStringList old = m_members.value(key);
        for (const QString& id : members)
            if (!old.contains(id))
                print(QStringLiteral("member %1 %2").arg(key, id));
        for (const QString& id : old)
            if (!members.contains(id))
                print(QStringLiteral("memberleft %1 %2").arg(key, id));
        m_members.insert(key, members);
    }
    for (auto it = m_reportedGroups.begin(); it != m_reportedGroups.end(); ++it)
        if (!now.contains(it.key())) {
            print(QStringLiteral("groupremoved %1").arg(it.key()));
            m_members.remove(QString::number(it.key()));
        }
    m_reportedGroups = now;
}

void ClientNode::onGroupLine(const QStringList& words)
{
    QTravexSystem* system = m_system.get();
    const QString command = words[0];
    QTravexGroup* group = words.size() >= 2 ? groupNamed(words[1]) : nullptr;
    if (command == "creategroup" && words.size() == 2) {
        system->qmlCreateGroup(words[1]);
    } else if (command == "exists" && words.size() == 2) {
        print(QStringLiteral("exists %1 %2").arg(words[1]).arg(system->qmlGroupExists(words[1]) ? 1 : 0));
    } else if (command == "invite" && words.size() == 3 && groupNamed(words[2]) && m_userData) {
        m_userData->SendInvitationAsync(words[1].toStdString(), std::string(), groupNamed(words[2])->id());
    } else if (command == "accept" && group) {
        system->qmlGroupInvitation(group->id(), true);
    } else if (command == "decline" && group) {
        system->qmlGroupInvitation(group->id(), false);
    } else if (command == "removemember" && words.size() == 3 && group && m_userData) {
        m_userData->SetUserGroup(group->id(), words[2].toULongLong(), 0);
    } else if (command == "removegroup" && group) {
        system->qmlRemoveGroup(group);
    } else if (command == "addfiles" && words.size() >= 3 && group) {
        system->getGroupModel()->selectGroup(group, false);
        system->getFileModel()->onOpenGroupLocation(group->fullPath());
        QList<QUrl> urls;
        for (const QString& path : words.mid(2))
            urls << QUrl::fromLocalFile(path);
        system->qmlAddFiles(urls);
    } else if (command == "sync" && words.size() == 3 && group) {
        system->changeGroupSyncMode(group->id(), group->displayName(), words[2] == "on");
        print(QStringLiteral("sync %1 %2").arg(group->displayName(), readYesNoSetting(group->displayName()) ? "yes" : "no"));
    } else {
        print(QStringLiteral("bad ") + words.join(QLatin1Char(' ')));
    }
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
    if (!system)
        return;  // after "quit"
    if (command == "quit") {
        m_system.reset();
        print(QStringLiteral("bye"));
        QApplication::quit();
    } else if (command == "login" && (words.size() == 3 || (words.size() == 4 && words[3] == "remember"))) {
        system->getSession()->login(words[1], words[2], words.size() == 4);
    } else if (command == "logout") {
        system->getSession()->logout();
    } else if (command == "stats" && (words.size() == 1 || (words.size() == 2 && words[1] == "reset"))) {
        printStats(words.size() == 2);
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
    } else if (QStringList{"creategroup", "exists", "invite", "accept", "decline", "removemember", "removegroup",
                           "addfiles", "sync"}
                   .contains(command)) {
        onGroupLine(words);
    } else if (!accountCommand(words)) {
        print(QStringLiteral("bad ") + line);
    }
}
