// Box pairing: one QTravexPairModule at a time, made on the user's request, its signals passed on to the
// screens, its success stored under "dazavizav_hash".
#include "qtravexsystem.h"

#include "log/logger.h"
#include "qtravexpairmodule.h"
#include "travexsettings.h"

#include <QPointer>
#include <QSettings>

namespace {

ILog* linkLog()
{
    return LogRegistry::GetLogger("linklayer");
}

}  // namespace

void QTravexSystem::connectPairing()
{
    // Queued: the module is made on the next turn of the event loop, never inside the caller's handler.
    connect(this, &QTravexSystem::initPairModule, this, &QTravexSystem::onPairModuleInit, Qt::QueuedConnection);
}

void QTravexSystem::qmlOnDazaviZavLinkButton(QString password)
{
    emit initPairModule(password);
}

void QTravexSystem::onPairModuleInit(QString password)
{
    if (pairModule)
        dropPairModule(false);

    auto* module = new QTravexPairModule(session.user_login(), password, m_options.pairModule);
    pairModule = module;
    emit pairModuleChanged();

    // Signals of a module that was replaced or dropped may still be queued when they arrive: only the
    // current module's reach the screens, so an old error can never end a newer pairing.
    const QPointer<QTravexPairModule> guard(module);
    auto current = [this, guard]() { return guard && guard.data() == pairModule; };
    connect(module, &QTravexPairModule::DazaviZavConnected, this,
            [this, current](char pin) {
                if (current())
                    onDazaviZavConnected(pin);
            },
            Qt::QueuedConnection);
    connect(module, &QTravexPairModule::DazaviZavLoginStarted, this,
            [this, current]() {
                if (current())
                    onDazaviZavLoginStarted();
            },
            Qt::QueuedConnection);
    connect(module, &QTravexPairModule::DazaviZavPairSuccess, this,
            [this, current](QString id) {
                if (!current())
                    return;
                onDazaviZavPairSuccess(id);
                if (devicesModel)
                    devicesModel->onDazaviZavPairedSuccess(id);
            },
            Qt::QueuedConnection);
    connect(module, &QTravexPairModule::DazaviZavPairError, this,
            [this, current](uint code, QString error) {
                if (current())
                    onDazaviZavPairError(code, error);
            },
            Qt::QueuedConnection);
    connect(module, &QTravexPairModule::DazaviZavSetWifiList, this,
            [this, current](int status, QStringList list) {
                if (current())
                    onDazaviZavSetWifiList(status, list);
            },
            Qt::QueuedConnection);
    connect(module, &QTravexPairModule::DazaviZavWifiStatus, this,
            [this, current](int error, QString text) {
                if (current())
                    onDazaviZavWifiStatus(error, text);
            },
            Qt::QueuedConnection);
    connect(module, &QTravexPairModule::DazaviZavPairingError, this,
            [this, current](QString error) {
                if (current())
                    onDazaviZavPairingError(error);
            },
            Qt::QueuedConnection);

    if (!module->start()) {
        dropPairModule(true);
        return;
    }
    emit qmlPair();
}

void QTravexSystem::dropPairModule(bool stopFirst)
{
    QTravexPairModule* module = pairModule;
    if (!module)
        return;
    pairModule = nullptr;
    emit pairModuleChanged();
    if (stopFirst)
        module->stop();
    // Its own queued steps and the signals it has posted may still be waiting: it goes after them.
    module->disconnect(this);
    module->deleteLater();
}

void QTravexSystem::tboxGetWifiList()
{
    if (pairModule)
        pairModule->requestWifiList();
}

void QTravexSystem::tboxSetupWifi(QString wifi, QString pass)
{
    if (pairModule)
        pairModule->setupWifi(wifi, pass);
}

void QTravexSystem::tboxParinigFinished()
{
    cancelPairing();
}

void QTravexSystem::cancelPairing()
{
    dropPairModule(true);
}

void QTravexSystem::onDazaviZavConnected(char pin)
{
    emit dazaviZavConnected(pin);
}

void QTravexSystem::onDazaviZavLoginStarted()
{
    emit dazaviZavLoginStarted();
}

void QTravexSystem::onDazaviZavPairSuccess(QString tboxDevId)
{
    QSettings().setValue(kSettingsDazavizavHash, tboxDevId);
    if (groupModel)
        groupModel->updateHasStorage();
    emit dazaviZavPairSuccess(tboxDevId);
}

void QTravexSystem::onDazaviZavPairError(uint code, QString error)
{
    // The box's connection broke: it stopped answering, and reads offline until the server says it is back.
    if (static_cast<int>(code) == QTravexPairModule::kDisconnectedCode && devicesModel) {
        const QString box = QSettings().value(kSettingsDazavizavHash).toString();
        if (!box.isEmpty())
            devicesModel->setDeviceOffline(box);
    }
    emit dazaviZavPairError(code, error);
    linkLog()->Info("Box pairing ended by an error: " + error.toStdString());
    cancelPairing();
}

void QTravexSystem::onDazaviZavSetWifiList(int status, QStringList list)
{
    emit dazaviZavSetWifiList(status, list);
}

void QTravexSystem::onDazaviZavWifiStatus(int error, QString text)
{
    emit dazaviZavWifiStatus(error, text);
}

void QTravexSystem::onDazaviZavPairingError(QString error)
{
    emit dazaviZavPairingError(error);
}
