#pragma once

#include "userdata/iuserdataeventhandler.h"
#include "qtravexuser.h"
#include "userdata/userdataendpoint.h"
#include "userdata/userdatamanager.h"

#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariantMap>

#include <chrono>

Q_DECLARE_METATYPE(UserDataController*)

// The account side of the core: restores a remembered session, checks this installation's device, signs
// up, logs in and out, and turns the user-data service's replies into signals.
//
// The IUserDataEventHandler operations run on the controller's worker threads (OnLogout on the thread that
// called logout); they only emit signals, except the log-in completion, which is posted to this object's
// thread with a copy of the record, so settings, texts and the user record are only touched there.
class QTravexSession : public QObject, public IUserDataEventHandler
{
    Q_OBJECT
    Q_PROPERTY(QTravexUser* user READ user CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool rememberMe READ rememberMe WRITE setRememberMe NOTIFY rememberMeChanged)
    Q_PROPERTY(bool askForPopup READ askForPopup WRITE setAskForPopup)

public:
    // Everything that differs between an installation and a test.
    struct Options
    {
        UserDataEndpoint endpoint;  // default: "udserver.txt" in the current folder, else the built-in one
        std::chrono::milliseconds requestDeadline = SSLBlock::kDefaultDeadline;
        // The password check and the log-out wait on the GUI thread: at most this long, all steps together.
        std::chrono::milliseconds blockingDeadline = UserDataController::kDefaultCallDeadline;
        // The log-out sent while the program quits waits at most this long.
        std::chrono::milliseconds quitLogoutDeadline{2000};
        Options();
    };

    explicit QTravexSession(QObject* parent = nullptr);
    QTravexSession(const Options& options, QObject* parent = nullptr);
    ~QTravexSession() override;
    QTravexSession(const QTravexSession&) = delete;
    QTravexSession& operator=(const QTravexSession&) = delete;

    QTravexUser* user();
    QString version() const;
    // Why the last password check or log-out could not reach the service; empty when it answered.
    Q_INVOKABLE QString lastRequestError() const;
    bool rememberMe() const;

    QString deviceHash() const;
    void storeDeviceHash(QString hash);
    // True when the announced client version is 1.6.5 or later; parts compare as numbers, a missing or
    // non-numeric part counts 0.
    static bool isNewVersionAvailable(QString versionNr);

    // IUserDataEventHandler
    void OnCheckDevice(const int code, const bool deviceKnown) override;
    void OnUnusedReply(const std::string& text) override;
    void OnUpdateContacts(std::string json) override;
    void OnUpdateDevices(std::string json) override;
    void OnGetGroupUsers(int code, const std::string& text) override;
    void OnGetUserData(UserData& user) override;
    void OnLogin(UserData& user) override;
    void OnLogout(const bool& closeSession) override;
    void OnSetDevice(int code, const std::string& text) override;
    void OnSetGroup(int code, const std::string& text) override;
    void OnSendInvitation(int code, const std::string& text) override;
    void OnSetUserContact(int code, const std::string& text) override;
    void OnSetUserGroup(int code, const std::string& text) override;
    void OnRegisterUser(UserData& user) override;
    void OnRemoveDevice(int code, const std::string& text) override;

public Q_SLOTS:
    void login(QString username, QString password, bool rememberMe);
    bool checkPassword(QString username, QString password);
    void signUp(QString firstName, QString lastName, QString email, QString password);
    void setDeviceName(QString deviceName);
    void sendInvite(QString email, QString message);
    void onResetDevice();
    void logout();
    bool askForPopup();
    void setAskForPopup(bool value);
    bool isFirstStart();
    bool isOtherGroup();
    void setRememberMe(bool value);
    QString user_system_name();
    QString user_login();

Q_SIGNALS:
    void initSystem(QString contactJson, QString devicesJson, QString groupJson, QString sessionHash,
                    QString deviceHash, UserDataController* userDataManager);
    void successLogin();
    void updateDevices(QString json);
    void updateContacts(QString json);
    void versionChanged();
    void requestPending();
    void errorLogin(QString msg);
    void errorRegister(QString msg);
    void successRegister(QString msg);
    void newVersionAvailable(QString msg);
    void userChanged();
    void newDevice();
    void sendNotification(int type, QString msg, QObject* obj = nullptr);
    void confirmInvitation(bool arg);
    void groupAction(QVariantMap);
    void userGroupAction(QVariantMap);
    void createGroup(QVariantMap);
    void removeGroup(QVariantMap);
    void addUserToGroup(QVariantMap);
    void groupUsers(qulonglong groupId, QList<QVariantMap> dataList);
    void removeUserFromGroup(QVariantMap);
    void addInviteGroup(QVariantMap);
    void removeInviteGroup(QVariantMap);
    void setGroup(QVariantMap);
    void setUserGroup(QVariantMap);
    void setUserContact(QVariantMap);
    void sendInvitation(QVariantMap);
    void resetDevice();
    void setDevice(QVariantMap);
    void rememberMeChanged(bool arg);
    void logoutSignal();
    void showLoginView();

private:
    void completeLogin(UserData& u);
    void restoreSession();

    QTravexUser m_user;
    // Set by each completed log-in: this installation is a device the account did not know yet.
    bool m_firstStart = false;
    bool m_askForPopup = true;
    QSettings m_settings;
    QString m_sessionHash;
    QString m_userLogin;
    QString m_deviceHash;
    bool m_rememberMe = false;
    // The device hash the start-up "checkdevice" asked about: a later reset only clears settings that
    // still belong to it, not those of a log-in that stored a new device meanwhile.
    QString m_checkedDeviceHash;
    UserDataController* userDataController = nullptr;
    std::chrono::milliseconds m_quitLogoutDeadline;
    QString m_lastRequestError;
};
