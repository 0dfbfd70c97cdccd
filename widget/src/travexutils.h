#pragma once

#include <QChar>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <boost/property_tree/ptree.hpp>

#include <array>
#include <string>

// Application folder: home + "/Trav.ex/", created on demand. Folder paths end with "/".
QString travexFolderPath();
QString downloadFolderPath();
QString publicIndexPath();
QString homePathWithSeparator();
// parent + name (one "/" between them); true when that folder exists or was made (one level only).
bool ensureSubFolder(QString parent, QString name);
// True when the folder exists or was made with every missing level.
bool ensurePath(QString path);

// Device identity this client reports.
int getDeviceClass();
int getDeviceType();

// Per-workgroup flags in the "GroupsAutodownload" settings group; missing or empty counts as "yes".
bool readYesNoSetting(QString key);
void writeYesNoSetting(QString key, bool value);

// Entries of a settings group such as "Favorites" or "Locations" (default QSettings).
void setSettingValue(QString group, QString key, QVariant value);
QMap<QString, QString> readSettingsGroup(QString group);
bool settingsGroupHasKey(QString group, QString key);

// MD5 of the whole file as 32 lower-case hex digits; "" when it cannot be read to its end.
QString fileMd5Hex(QString path);
void openFolderInShell(QString path);
// "host:port" override file, read literally (callers trim); false when missing or malformed.
bool readHostPortFile(QString path, QString& host, QString& port);
QString stripTrailingChar(QString text, QChar c);
// A file of this computer: a "file" URL that names no other host. The path of any other URL (a web page's
// link, a share on another machine) may well name a local file too, which must not be what is taken.
bool isLocalFileUrl(const QUrl& url);
// The path a local file URL names, "localhost" included (QUrl::toLocalFile makes "//localhost/..." of it);
// empty for any other URL.
QString localFilePath(const QUrl& url);
void transliteratePolish(QString& text);
void sleepMs(unsigned ms);

// The one JSON reader of the Qt side; on failure logs a dump entry and leaves `out` untouched.
bool jsonToTree(const std::string& json, boost::property_tree::ptree& out);

// Date-time input formats and the box's disk root; kept for the box's file listings, nothing reads them yet.
extern const std::array<std::string, 4> kDateTimeInputFormats;
extern const QString kBoxDiskRoot;
