#pragma once

#include <QString>

// Keys and groups of the application's QSettings (default organisation and application names), and the
// id of the placeholder box entry. Stored settings depend on these exact texts.

// Session.
inline const QString kSettingsAskForPopup = QStringLiteral("askForPopup");   // bool
inline const QString kSettingsRememberMe = QStringLiteral("rememberMe");     // bool
inline const QString kSettingsSessionId = QStringLiteral("sessionId");       // text, kept only with rememberMe
inline const QString kSettingsUserLogin = QStringLiteral("user_login");      // text, same life as sessionId
inline const QString kSettingsDeviceHash = QStringLiteral("device_hash");    // this installation's device
inline const QString kSettingsDazavizavHash = QStringLiteral("dazavizav_hash");  // the paired box's device

// Screens and tray.
inline const QString kSettingsShowSharingFilesMessageBox = QStringLiteral("showSharingFilesMessageBox");  // bool
inline const QString kSettingsRemainingTrayHideInfos = QStringLiteral("remainingTrayHideInfos");  // unsigned

// Groups: one key per workgroup or location name.
inline const QString kSettingsGroupFavorites = QStringLiteral("Favorites");               // name = "yes"
inline const QString kSettingsGroupLocations = QStringLiteral("Locations");               // name = folder path
inline const QString kSettingsGroupPublicGroup = QStringLiteral("PublicGroup");           // name = parent folder
inline const QString kSettingsGroupGroupsAutodownload = QStringLiteral("GroupsAutodownload");  // "yes" / "no"

// Not a settings key: the device id of the box entry listed until a box is paired.
inline const QString kFakeDazavizavDeviceId = QStringLiteral("fake_dazavizav_device");

// Declared for the version check; nothing reads or writes them yet.
inline const QString kSettingsAppVersion = QStringLiteral("app_version");
inline const QString kAppVersion100 = QStringLiteral("1.0.0");
inline const QString kAppVersion150 = QStringLiteral("1.5.0");
