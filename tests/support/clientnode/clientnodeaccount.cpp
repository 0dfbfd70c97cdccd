// The client node's commands and event lines for contacts, devices and box pairing.
#include "clientnode.h"

#include "qtravexcontact.h"
#include "qtravexdevice.h"
#include "qtravexnotification.h"

#include <iostream>

namespace {

// For example, "contact 42 my invite Name", and the third word becomes "active" once isInvite is
// false.
QString contactLine(const QTravexContact* c)
{
    return QStringLiteral("contact %1 %2 %3 %4")
        .arg(c->id())
        .arg(c->isMyContact() ? "my" : "other", c->isInvite() ? "invite" : "active", c->displayName());
}

}  // namespace

void ClientNode::wireAccountEvents()
{
    QTravexSystem* system = m_system.get();
    // Each connection holds its own copy of this lambda, which prefixes every pairing event line.
    auto line = [this](const QString& text) { print(QStringLiteral("pairing ") + text); };
    connect(system, &QTravexSystem::pairModuleChanged, this,
            [line, system] { line(QStringLiteral("module ") + (system->getPairModule() ? "1" : "0")); });
    connect(system, &QTravexSystem::qmlPair, this, [line] { line(QStringLiteral("pair")); });
    // The char is printed as a number, not as a character.
    connect(system, &QTravexSystem::dazaviZavConnected, this, [line](char pin) { line(QStringLiteral("connected %1").arg(int(pin))); });
    connect(system, &QTravexSystem::dazaviZavLoginStarted, this, [line] { line(QStringLiteral("login")); });
    connect(system, &QTravexSystem::dazaviZavPairSuccess, this, [line](QString id) { line(QStringLiteral("linked ") + id); });
    connect(system, &QTravexSystem::dazaviZavPairError, this,
            [line](uint code, QString text) { line(QStringLiteral("error %1 %2").arg(int(code)).arg(text)); });
    connect(system, &QTravexSystem::dazaviZavSetWifiList, this,
            [line](int status, QStringList list) { line(QStringLiteral("wifi %1 %2").arg(status).arg(list.join('|'))); });
    connect(system, &QTravexSystem::dazaviZavWifiStatus, this,
            [line](int code, QString text) { line(QStringLiteral("wifistatus %1 %2").arg(code).arg(text)); });

    // The models exist from the first log-in on.
    auto wired = std::make_shared<bool>(false);
    // systemInitReady can fire again after a later log-in. The shared flag, shared by every copy
    // of the lambda, keeps the model connections from being made twice, which would print each
    // event twice.
    connect(system, &QTravexSystem::systemInitReady, this, [this, system, wired] {
        if (*wired)
            return;
        *wired = true;
        QTravexContactModel* contacts = system->getContactModel();
        // Prints the contact at once, then again each time its invite state changes.
        auto follow = [this](QTravexContact* c) {
            print(contactLine(c));
            connect(c, &QTravexContact::isInviteChanged, this, [this, c] { print(contactLine(c)); });
        };
        for (QTravexContact* c : contacts->rows())
            follow(c);
        // Existing rows were printed above, so only rows inserted later come through here.
        connect(contacts, &QAbstractItemModel::rowsInserted, this, [contacts, follow](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row) {
                if (QTravexContact* c = contacts->contactAt(row))
                    follow(c);
            }
        });
        // The rows are read before removal, while contactAt can still return them.
        connect(contacts, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this, contacts](const QModelIndex&, int first, int last) {
                    for (int row = first; row <= last; ++row) {
                        if (QTravexContact* c = contacts->contactAt(row))
                            print(QStringLiteral("nocontact %1").arg(c->id()));
                    }
                });
        // Every notification the user sees, whichever model raised it.
        QTravexNotificationModel* notices = system->getNotificationModel();
        // Reads only the row at first, and the last index is ignored.
        connect(notices, &QAbstractItemModel::rowsInserted, this, [this, notices](const QModelIndex&, int first, int) {
            if (QTravexNotification* n = notices->notificationAt(first))
                print(QStringLiteral("notice %1 %2").arg(n->type()).arg(n->msg()));
        });
        QTravexDevicesModel* devices = system->getDevicesModel();
        // Only renames print a line, so a device that is added stays silent until it is renamed.
        auto watchDevice = [this](QTravexDevice* d) {
            connect(d, &QTravexDevice::displayNameChanged, this,
                    [this, d] { print(QStringLiteral("device %1 %2").arg(d->id(), d->displayName())); });
        };
        for (int row = 0; row < devices->itemsCount(); ++row)
            watchDevice(devices->getAt(row));
        connect(devices, &QAbstractItemModel::rowsInserted, this, [devices, watchDevice](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row)
                watchDevice(devices->getAt(row));
        });
        // The row is read while it still exists, to print its id before it goes.
        connect(devices, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this, devices](const QModelIndex&, int first, int last) {
                    for (int row = first; row <= last; ++row) {
                        if (QTravexDevice* d = devices->getAt(row))
                            print(QStringLiteral("nodevice %1").arg(d->id()));
                    }
                });
    });
}

bool ClientNode::accountCommand(const QStringList& words)
{
    QTravexSystem* system = m_system.get();
    const QString command = words.value(0);
    bool ok = true;
    // ok is false for a missing or non-numeric id, so "removecontact abc" falls through and
    // returns false.
    const qulonglong id = words.value(1).toULongLong(&ok);
    if (command == "invitecontact" && (words.size() == 2 || (words.size() == 3 && groupNamed(words[2])))) {
        // With no group named, id 0 is sent.
        system->qmlSendInvitation(words[1], QString(), words.size() == 3 ? groupNamed(words[2])->id() : 0);
    } else if ((command == "acceptcontact" || command == "declinecontact") && words.size() == 2 && ok) {
        system->qmlContactInvitation(id, command == "acceptcontact");
    } else if (command == "removecontact" && words.size() == 2 && ok) {
        system->qmlRemoveContact(id);
    } else if (command == "renamedevice" && words.size() >= 3) {
        const QString name = QStringList(words.mid(2)).join(QLatin1Char(' '));
        // "this" renames the current device, and any other word is taken as the device identifier.
        if (words[1] == "this")
            system->qmlSetActiveDeviceName(name);
        else
            system->qmlSetDeviceName(name, words[1]);
    } else if (command == "removedevice" && words.size() == 2) {
        system->qmlRemoveDevice(words[1]);
    } else if (command == "pair" && words.size() == 2) {
        system->qmlOnDazaviZavLinkButton(words[1]);
    } else if (command == "wifilist" && words.size() == 1) {
        system->tboxGetWifiList();
    } else if (command == "setupwifi" && words.size() == 3) {
        system->tboxSetupWifi(words[1], words[2]);
    } else if (command == "endpair" && words.size() == 1) {
        system->tboxParinigFinished();
    } else {
        // False lets onLine print the line as "bad".
        return false;
    }
    return true;
}
