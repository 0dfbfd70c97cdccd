#pragma once

#include <QString>

// Line protocol of the box (TCP link and UDP discovery). Each prefix is followed directly by its value.
inline const QString kBoxClientHello = QStringLiteral("TRAVEX BOX CLIENT HELLO");            // out
inline const QString kBoxPin = QStringLiteral("TRAVEX BOX PIN:");                            // in
inline const QString kBoxPinValidated = QStringLiteral("TRAVEX BOX PIN VALIDATED:");         // out: login TAB password
inline const QString kBoxLinked = QStringLiteral("TRAVEX BOX LINKED:");                      // in
inline const QString kBoxGetWifiList = QStringLiteral("TRAVEX BOX GET WIFI LIST:");          // out
inline const QString kBoxWifiList = QStringLiteral("TRAVEX BOX WIFILIST:");                  // in
inline const QString kBoxSetupWifi = QStringLiteral("TRAVEX BOX SETUP WIFI:");               // out: two values
inline const QString kBoxWifiStatus = QStringLiteral("TRAVEX BOX WIFISTATUS:");              // in
inline const QString kBoxError = QStringLiteral("TRAVEX BOX ERROR:");                        // in
inline const QString kBoxPairingFinished = QStringLiteral("TRAVEX BOX PAIRING FINISHED");    // out
inline const QString kBoxBroadcastDatagramIp = QStringLiteral("TRAVEX BOX BROADCAST DATAGRAM IP:");  // UDP
inline const QString kBoxPairingDone = QStringLiteral("TRAVEX BOX PAIRING DONE:");           // unused

// QString::arg format of the two-value lines: prefix, first value, TAB, second value.
inline const QString kBoxTwoValueLineFormat = QStringLiteral("%1%2\t%3");
inline const QString kBoxPinValidatedFormat = QStringLiteral("%1%2\t%3");
inline const QString kBoxSetupWifiFormat = QStringLiteral("%1%2\t%3");

// Builds a two-value line in one pass, so a "%1".."%3" inside a login, password or network name is kept as
// typed (chained arg() calls would substitute into it).
inline QString boxTwoValueLine(const QString& prefix, const QString& first, const QString& second)
{
    return kBoxTwoValueLineFormat.arg(prefix, first, second);
}
