/*
 * Connects the user-data service controller to the QML screens. It owns the UserDataController,
 * passes user actions such as log-in, sign-up and log-out on to it, and turns its On... callbacks
 * into Qt signals, converting JSON replies into variant maps. Log-in and session-restore replies
 * are copied and finished on this object's thread by completeLogin, which stores the device hash
 * and, depending on remember-me, the session and login in QSettings. At construction the stored
 * device hash is checked with the service and a remembered session is restored. An unknown device
 * leads to resetDevice, which clears the settings only if the hash still matches the one that was
 * checked.
 */
#include "qtravexsession.h"

#include "jsonvariantmap.h"
#include "log/logger.h"
#include "travexsettings.h"
#include "travexutils.h"
#include "variantmaplist.h"

#include <QDebug>
#include <QDir>
#include <QMetaObject>
#include <QStringList>

#include <boost/property_tree/ptree.hpp>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

QTravexSession::Options::Options() : endpoint(ReadUserDataEndpoint()) {}

QTravexSession::QTravexSession(QObject* parent) : QTravexSession(Options(), parent) {}

QTravexSession::QTravexSession(const Options& options, QObject* parent)
    : QObject(parent), m_quitLogoutDeadline(options.quitLogoutDeadline)
{
    // These types travel as signal arguments, e.g. initSystem passes the controller pointer and
    // groupUsers a VariantMapList, which queued connections need registered.
    qRegisterMetaType<UserDataController*>("UserDataController*");
    qRegisterMetaType<QList<QVariantMap>>("QList<QVariantMap>");
    qRegisterMetaType<VariantMapList>("VariantMapList");

    userDataController = new UserDataController(options.endpoint.host, options.endpoint.port, this,
                                                getDeviceClass(), getDeviceType(), options.requestDeadline,
                                                options.blockingDeadline);

    // Routed through a signal so that, with the default connection, an emission from another
    // thread still runs the reset on this object's thread.
    connect(this, &QTravexSession::resetDevice, this, &QTravexSession::onResetDevice);

    // The checked hash is kept so onResetDevice can tell whether a log-in stored a different hash
    // meanwhile.
    m_checkedDeviceHash = m_settings.value(kSettingsDeviceHash, QString()).toString();
    userDataController->CheckDevice(m_checkedDeviceHash.toStdString());

    m_askForPopup = m_settings.value(kSettingsAskForPopup, true).toBool();

    restoreSession();
}

QTravexSession::~QTravexSession()
{
    // The server session stays open, so a remembered session can be restored at the next start. A silent
    // service must not hold the quitting program for long.
    userDataController->Logout(false, m_quitLogoutDeadline);
    // Deleted only after Logout has returned, since Logout is a call on it.
    delete userDataController;
    userDataController = nullptr;
}

void QTravexSession::restoreSession()
{
    // Remember-me off: any stored session id and login are removed, and the flag's change is
    // signalled only when it actually flips.
    if (!m_settings.value(kSettingsRememberMe, false).toBool()) {
        if (m_rememberMe) {
            m_rememberMe = false;
            emit rememberMeChanged(false);
        }
        m_settings.remove(kSettingsSessionId);
        m_settings.remove(kSettingsUserLogin);
        return;
    }

    const QString sessionId = m_settings.value(kSettingsSessionId, QString()).toString();
    const QString storedDevice = m_settings.value(kSettingsDeviceHash, QString()).toString();
    // Both values are needed to resume. The reply arrives in OnGetUserData and finishes like a
    // log-in in completeLogin.
    if (!storedDevice.isEmpty() && !sessionId.isEmpty()) {
        userDataController->SetCredentials(sessionId.toStdString(), storedDevice.toStdString());
        userDataController->GetUserData();
        if (!m_rememberMe) {
            m_rememberMe = true;
            emit rememberMeChanged(true);
        }
        return;
    }

    travexLog()->Error(" Inconsistent configuration! \"remeber me\" set but other neccessary settings not founded!");
    // Remember-me without its session data is cleared with it, so later starts do not retry a
    // restore that cannot work.
    m_settings.remove(kSettingsRememberMe);
    m_settings.remove(kSettingsSessionId);
    m_settings.remove(kSettingsUserLogin);
}

QTravexUser* QTravexSession::user()
{
    return &m_user;
}

QString QTravexSession::version() const
{
    return QStringLiteral("1.0");
}

bool QTravexSession::rememberMe() const
{
    return m_rememberMe;
}

QString QTravexSession::deviceHash() const
{
    // Read from settings on each call, not from m_deviceHash, so it reflects what completeLogin
    // last stored.
    return m_settings.value(kSettingsDeviceHash, QString()).toString();
}

void QTravexSession::storeDeviceHash(QString hash)
{
    m_deviceHash = hash;
    m_settings.setValue(kSettingsDeviceHash, hash);
}

bool QTravexSession::isNewVersionAvailable(QString versionNr)
{
    const QStringList parts = versionNr.split(QLatin1Char('.'));
    // Missing or non-numeric parts count as 0. Examples: "1.6.5" and "2" give true, "1.6.4" gives
    // false, "1.x.9" reads as 1.0.9 and gives false.
    int numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        bool ok = false;
        const int value = parts[i].toInt(&ok);
        numbers[i] = ok ? value : 0;
    }
    const int major = numbers[0];
    const int minor = numbers[1];
    const int patch = numbers[2];
    return major >= 2 || (major == 1 && (minor >= 7 || (minor == 6 && patch >= 5)));
}

// ------------------------------------------------------------------------------------ slots for QML

void QTravexSession::login(QString username, QString password, bool rememberMe)
{
    // An empty stored hash is sent as an empty string.
    const QString storedDevice = deviceHash();
    if (storedDevice.isEmpty())
        travexLog()->Info("FIRST START");
    // Stored before the request: completeLogin reads remember-me back from settings when the reply
    // arrives.
    m_settings.setValue(kSettingsRememberMe, rememberMe);
    travexLog()->Info("Login action");
    userDataController->LoginAsync(username.toStdString(), password.toStdString(), storedDevice.toStdString());
}

bool QTravexSession::checkPassword(QString username, QString password)
{
    const UserData answer =
        userDataController->CheckLogin(username.toStdString(), password.toStdString(), deviceHash().toStdString());
    // Only kFailureCode keeps the service's message; any other result clears the error, and only a
    // result of 0 or more counts as accepted.
    m_lastRequestError = answer.result == UserDataController::kFailureCode ? fromStd(answer.message) : QString();
    return answer.result >= 0;
}

void QTravexSession::signUp(QString firstName, QString lastName, QString email, QString password)
{
    userDataController->RegisterUserAsync(email.toStdString(), password.toStdString(), firstName.toStdString(),
                                          lastName.toStdString(), std::string(), std::string());
}

void QTravexSession::setDeviceName(QString deviceName)
{
    m_user.setDeviceName(deviceName);
}

void QTravexSession::sendInvite(QString email, QString message)
{
    Q_UNUSED(message);
    // Invitations that reach the server go through the core; this only confirms on screen.
    emit sendNotification(0, QStringLiteral("Invitation send to ") + email, nullptr);
}

void QTravexSession::onResetDevice()
{
    qDebug() << "On reset device";
    const QString current = deviceHash();
    // If a log-in stored another hash after the check, the unknown device is no longer the current
    // one and settings are kept. Otherwise every key in these settings is cleared, including the
    // popup choice and the public groups.
    if (current != m_checkedDeviceHash) {
        travexLog()->Info(" Device reset skipped: the device \"" + m_checkedDeviceHash.toStdString() +
                          "\" was checked, settings now belong to \"" + current.toStdString() + "\"");
        return;
    }
    m_settings.clear();
}

void QTravexSession::logout()
{
    const bool wasRemembered = m_rememberMe;
    // The user is logged out here whatever the service does; he is told when it did not hear of it.
    m_lastRequestError = userDataController->Logout(true)
                             ? QString()
                             : QStringLiteral("You are logged out on this computer, but the service did not "
                                              "answer the log-out.");
    m_rememberMe = false;
    // OnLogout has already cleared the flag; the screens still need to hear that it changed.
    if (wasRemembered)
        emit rememberMeChanged(false);
    // Written even when the flag was already off, so the next start does not try to restore.
    m_settings.setValue(kSettingsRememberMe, false);
    // After a log-out, a later log-in works its first-start flag out afresh.
    m_firstStart = false;
    emit logoutSignal();
}

bool QTravexSession::askForPopup()
{
    qDebug() << "CHECKING ASK FOR POPUP " << m_askForPopup;
    return m_askForPopup;
}

void QTravexSession::setAskForPopup(bool value)
{
    // Once turned off, the prompt stays off.
    if (value)
        return;
    m_askForPopup = false;
    m_settings.setValue(kSettingsAskForPopup, false);
}

bool QTravexSession::isFirstStart()
{
    return m_firstStart;
}

bool QTravexSession::isOtherGroup()
{
    // True when the "PublicGroup" settings group holds at least one key.
    m_settings.beginGroup(kSettingsGroupPublicGroup);
    const bool any = !m_settings.childKeys().isEmpty();
    m_settings.endGroup();
    return any;
}

void QTravexSession::setRememberMe(bool value)
{
    if (m_rememberMe == value)
        return;
    m_rememberMe = value;
    emit rememberMeChanged(value);
}

QString QTravexSession::user_system_name()
{
    // The first non-empty variable wins; without any of them, the name of the home folder is used.
    for (const char* variable : {"USERNAME", "USER", "LOGNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return name;
    }
    return QDir::home().dirName();
}

QString QTravexSession::user_login()
{
    // Before a remembered session is restored, the login it was made with.
    if (m_userLogin.isEmpty() && m_rememberMe)
        return m_settings.value(kSettingsUserLogin, QString()).toString();
    return m_userLogin;
}

QString QTravexSession::lastRequestError() const
{
    return m_lastRequestError;
}

// ------------------------------------------------------------------------------------ log-in completion

void QTravexSession::completeLogin(UserData& u)
{
    // A refused log-in or restore stores nothing.
    if (u.result < 0) {
        emit errorLogin(fromStd(u.message));
        return;
    }
    // An answer asking for a newer version stops here, before any credentials or settings are
    // stored and without successLogin.
    if (isNewVersionAvailable(fromStd(u.currentVersionNr))) {
        emit newVersionAvailable(fromStd(u.currentVersionLink));
        return;
    }

    // The first-start steps belong to a device the account has not seen before: none was stored, or the
    // service made a new one for this account. A later log-in in the same run on a named device has none.
    const QString previousDevice = deviceHash();
    // Must run before storeDeviceHash overwrites the stored hash. Example: stored "" gives true,
    // stored "A" with a reply of "B" gives true, "A" with "A" gives false.
    m_firstStart = previousDevice.isEmpty() || previousDevice != fromStd(u.deviceHash);

    m_user.update(u);
    userDataController->SetCredentials(u.sessionHash, u.deviceHash);
    storeDeviceHash(fromStd(u.deviceHash));
    m_sessionHash = fromStd(u.sessionHash);
    m_userLogin = fromStd(u.login);

    // Taken from settings, as written by login or kept from a restored session, not from the
    // current m_rememberMe.
    m_rememberMe = m_settings.value(kSettingsRememberMe, false).toBool();
    if (m_rememberMe) {
        m_settings.setValue(kSettingsSessionId, m_sessionHash);
        m_settings.setValue(kSettingsUserLogin, m_userLogin);
    } else {
        m_settings.remove(kSettingsSessionId);
        m_settings.remove(kSettingsUserLogin);
    }
    // Written through at once: a device hash lost to a crash before the settings reach the disk makes the
    // next log-in register this installation as another device.
    m_settings.sync();
    // AccessError means the file cannot be written; any other status is reported as unreadable
    // format.
    if (m_settings.status() != QSettings::NoError)
        travexLog()->Error("QTravexSession: the device hash could not be written to " +
                           m_settings.fileName().toStdString() +
                           (m_settings.status() == QSettings::AccessError ? " (the file cannot be written)"
                                                                          : " (the file is not understood)"));

    m_user.setDisplayName(fromStd(u.firstName + " " + u.lastName));
    m_user.setAvatarUrl(fromStd(u.avatarLink));

    // Each raw JSON fragment from the reply becomes the value of a named key, so receivers get one
    // JSON object per kind.
    const std::string contacts = "{ \"Contacts\":" + u.contacts + "}";
    const std::string devices = "{ \"Devices\":" + u.devices + "}";
    const std::string groups = "{ \"Groups\":" + u.groups + "}";
    travexLog()->Info(contacts + "\n");
    travexLog()->Info(devices + "\n");
    travexLog()->Info(groups + "\n");

    // Passes the controller pointer; receivers get it through the registered UserDataController*
    // type and do not own it.
    emit initSystem(fromStd(contacts), fromStd(devices), fromStd(groups), fromStd(u.sessionHash),
                    fromStd(u.deviceHash), userDataController);
    emit successLogin();
}

// ------------------------------------------------------------------------------------ IUserDataEventHandler

void QTravexSession::OnCheckDevice(const int code, const bool deviceKnown)
{
    Q_UNUSED(code);
    qDebug() << "OnCheckDevice";
    // Only an unknown device leads to a reset; the code is ignored.
    if (!deviceKnown)
        emit resetDevice();
}

void QTravexSession::OnUnusedReply(const std::string& text)
{
    Q_UNUSED(text);
}

void QTravexSession::OnUpdateContacts(std::string json)
{
    emit updateContacts(fromStd("{ \"Contacts\":" + json + "}"));
}

void QTravexSession::OnUpdateDevices(std::string json)
{
    emit updateDevices(fromStd("{ \"Devices\":" + json + "}"));
}

void QTravexSession::OnGetGroupUsers(int code, const std::string& text)
{
    if (code < 0) {
        emit sendNotification(0, QStringLiteral("Cannot load group Users"), nullptr);
        return;
    }
    boost::property_tree::ptree tree;
    // An unparsable reply emits nothing.
    if (!jsonToTree(text, tree))
        return;
    try {
        // groupId, userId and statusId are required: one missing or unreadable throws, nothing is
        // emitted, and rows already built are discarded.
        const qulonglong groupId = tree.get<qulonglong>("groupId");
        VariantMapList list;
        const auto users = tree.get_child_optional("users");
        if (users) {
            for (const auto& entry : *users) {
                const boost::property_tree::ptree& row = entry.second;
                QVariantMap map;
                map.insert(QStringLiteral("userId"), row.get<qulonglong>("userId"));
                map.insert(QStringLiteral("firstName"), fromStd(row.get<std::string>("firstName", "")));
                map.insert(QStringLiteral("lastName"), fromStd(row.get<std::string>("lastName", "")));
                map.insert(QStringLiteral("avatar"), fromStd(row.get<std::string>("avatarLink", "")));
                map.insert(QStringLiteral("statusId"), row.get<qlonglong>("statusId"));
                list.append(map);
            }
        }
        emit groupUsers(groupId, list);
    } catch (const boost::property_tree::ptree_error& e) {
        travexLog()->Error(std::string("load group error ") + e.what());
    }
}

void QTravexSession::OnGetUserData(UserData& user)
{
    travexLog()->Info(" ######## GetUserData (restore session)");
    // The reference is only good during this callback, and the queued lambda runs later on this
    // object's thread, so a copy is captured. The lambda is mutable because completeLogin takes a
    // non-const reference.
    UserData copy = user;
    QMetaObject::invokeMethod(this, [this, copy]() mutable { completeLogin(copy); }, Qt::QueuedConnection);
}

void QTravexSession::OnLogin(UserData& user)
{
    travexLog()->Info(" ######## user OnLogin");
    UserData copy = user;
    QMetaObject::invokeMethod(this, [this, copy]() mutable { completeLogin(copy); }, Qt::QueuedConnection);
}

void QTravexSession::OnLogout(const bool& closeSession)
{
    travexLog()->Info(std::string(" ######## user Logoug   ( close session: ") + (closeSession ? "1" : "0") + " )");
    // A log-out that keeps the server session, as the destructor's does, leaves the stored session
    // in place for the next start.
    if (!closeSession)
        return;
    m_settings.remove(kSettingsSessionId);
    m_settings.remove(kSettingsUserLogin);
    m_settings.setValue(kSettingsRememberMe, false);
    m_sessionHash.clear();
    m_userLogin.clear();
    m_rememberMe = false;
}

void QTravexSession::OnSetDevice(int code, const std::string& text)
{
    QVariantMap map;
    // A failed code or an unparsable reply emits nothing.
    if (code >= 0 && jsonToVariantMap(text, map))
        emit setDevice(map);
}

void QTravexSession::OnSetGroup(int code, const std::string& text)
{
    if (code < 0) {
        emit sendNotification(0, QStringLiteral("Cannot create group"), nullptr);
        return;
    }
    QVariantMap map;
    if (jsonToVariantMap(text, map))
        emit setGroup(map);
}

void QTravexSession::OnSendInvitation(int code, const std::string& text)
{
    boost::property_tree::ptree tree;
    // A refused request or an unreadable reply is only confirmed as failed.
    if (code < 0 || !jsonToTree(text, tree)) {
        emit confirmInvitation(false);
        return;
    }
    QVariantMap userData;
    QVariantMap groupData;
    try {
        // When the service sent an e-mail there is no user or group data to pass on, only the
        // confirmation.
        if (tree.get<bool>("emailSent", false)) {
            emit confirmInvitation(true);
            return;
        }
        // Numbers default to -1 and text to an empty string when absent.
        const auto number = [&tree](const std::string& path) { return QVariant(tree.get<int>(path, -1)); };
        // User and group ids are 64-bit; 0 (no such id) when absent.
        const auto id = [&tree](const std::string& path) { return QVariant(tree.get<qulonglong>(path, 0)); };
        const auto textAt = [&tree](const std::string& path) {
            return QVariant(fromStd(tree.get<std::string>(path, "")));
        };
        const auto contact = tree.get_child_optional("userContactData");
        // A missing or empty section leaves its map empty.
        if (contact && !contact->empty()) {
            userData.insert(QStringLiteral("userId"), id("userContactData.userId"));
            userData.insert(QStringLiteral("firstName"), textAt("userContactData.firstName"));
            userData.insert(QStringLiteral("lastName"), textAt("userContactData.lastName"));
            userData.insert(QStringLiteral("statusId"), number("userContactData.statusId"));
            userData.insert(QStringLiteral("avatarLink"), textAt("userContactData.avatarLink"));
        }
        const auto group = tree.get_child_optional("userGroupData");
        if (group && !group->empty()) {
            groupData.insert(QStringLiteral("groupId"), id("userGroupData.groupId"));
            groupData.insert(QStringLiteral("statusId"), number("userGroupData.statusId"));
            groupData.insert(QStringLiteral("groupName"), textAt("userGroupData.groupName"));
            groupData.insert(QStringLiteral("ownerId"), id("userGroupData.ownerId"));
            groupData.insert(QStringLiteral("ownerFirstName"), textAt("userGroupData.ownerFirstName"));
            groupData.insert(QStringLiteral("ownerLastName"), textAt("userGroupData.ownerLastName"));
            groupData.insert(QStringLiteral("ownerAvatarLink"), textAt("userGroupData.ownerAvatarLink"));
            groupData.insert(QStringLiteral("userId"), id("userGroupData.userId"));
            groupData.insert(QStringLiteral("userFirstName"), textAt("userGroupData.userFirstName"));
            groupData.insert(QStringLiteral("userLastName"), textAt("userGroupData.userLastName"));
            groupData.insert(QStringLiteral("userAvatarLink"), textAt("userGroupData.userAvatarLink"));
        }
    } catch (const boost::property_tree::ptree_error& e) {
        // A value that cannot be converted ends the filling here. The maps keep what was inserted
        // before and are still sent below, with a positive confirmation.
        travexLog()->Error(std::string("Error Json To Map") + e.what());
    }
    QVariantMap reply;
    reply.insert(QStringLiteral("userData"), userData);
    reply.insert(QStringLiteral("groupData"), groupData);
    emit sendInvitation(reply);
    emit confirmInvitation(true);
}

void QTravexSession::OnSetUserContact(int code, const std::string& text)
{
    if (code < 0) {
        emit sendNotification(0, QStringLiteral("Can't remove contact!"), nullptr);
        return;
    }
    QVariantMap map;
    if (jsonToVariantMap(text, map))
        emit setUserContact(map);
}

void QTravexSession::OnSetUserGroup(int code, const std::string& text)
{
    if (code < 0) {
        emit sendNotification(0, QStringLiteral("Can't set user group"), nullptr);
        return;
    }
    QVariantMap map;
    if (jsonToVariantMap(text, map))
        emit setUserGroup(map);
}

void QTravexSession::OnRegisterUser(UserData& user)
{
    if (user.result < 0) {
        emit errorRegister(fromStd(user.message));
        return;
    }
    emit successRegister(
        QStringLiteral("Registration is complete. Please activate your account using link we send to your email"));
}

void QTravexSession::OnRemoveDevice(int code, const std::string& text)
{
    Q_UNUSED(text);
    // A refusal ("No such device") is told as the other refused requests are.
    emit sendNotification(0, code >= 0 ? QStringLiteral("Device remove request send") : QStringLiteral("Can't remove device!"),
                          nullptr);
}
