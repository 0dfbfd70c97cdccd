#include "travexutils.h"

#include "jsonlimits.h"

#include "hostportfile.h"
#include "log/logger.h"
#include "threadsleep.h"
#include "travexsettings.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <boost/property_tree/json_parser.hpp>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

const std::array<std::string, 4> kDateTimeInputFormats = {
    "%Y-%m-%d %H:%M:%S", "%Y/%m/%d %H:%M:%S", "%d.%m.%Y %H:%M:%S", "%Y-%m-%d"};
const QString kBoxDiskRoot = QStringLiteral("/mnt/hddroot");

namespace {

const QString kDataRootName = QStringLiteral("Trav.ex/");
const QString kDownloadFolderName = QStringLiteral(".download");
const QString kIndexFolderName = QStringLiteral(".data");
const QString kIndexFileName = QStringLiteral(".data/public.json");
const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");
const std::string kJsonToTreeDump = "jsonToTree-Exception";

// One "/" between parent and name: a parent that already ends with "/" (such as a home folder "/") gets none.
QString joinPath(const QString& parent, const QString& name)
{
    return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

// Records a reader failure; nothing may escape jsonToTree, so a failure to record is swallowed.
void reportJsonFailure(const char* header, const char* what) noexcept
{
    try {
        const std::string head(header);
        LogRegistry::WriteDump(kJsonToTreeDump, head.data(), static_cast<unsigned int>(head.size()), true);
        std::string line = "jsonToTree: unreadable JSON text";
        if (what != nullptr) {
            const std::string detail(what);
            LogRegistry::WriteDump(kJsonToTreeDump, detail.data(), static_cast<unsigned int>(detail.size()), true);
            line += ": " + detail;
        }
        LogRegistry::GetLogger("travex")->Error(line);
    } catch (...) {
    }
}

}  // namespace

QString travexFolderPath()
{
    const QString home = QDir::homePath();
    ensureSubFolder(home, kDataRootName);
    return joinPath(home, kDataRootName);
}

QString downloadFolderPath()
{
    const QString root = travexFolderPath();
    ensureSubFolder(root, kDownloadFolderName);
    return root + kDownloadFolderName + QLatin1Char('/');
}

QString publicIndexPath()
{
    const QString root = travexFolderPath();
    ensureSubFolder(root, kIndexFolderName);
    return root + kIndexFileName;
}

QString homePathWithSeparator()
{
    return joinPath(QDir::homePath(), QString());
}

bool ensureSubFolder(QString parent, QString name)
{
    if (QDir(joinPath(parent, name)).exists())
        return true;
    return QDir(parent).mkdir(name);
}

bool ensurePath(QString path)
{
    if (QDir(path).exists())
        return true;
    return QDir().mkpath(path);
}

int getDeviceClass()
{
    return 1;
}

int getDeviceType()
{
    return 100;
}

bool readYesNoSetting(QString key)
{
    QSettings settings;
    settings.beginGroup(kSettingsGroupGroupsAutodownload);
    const QString value = settings.value(key).toString();
    return value.isEmpty() || value == kYes;
}

void writeYesNoSetting(QString key, bool value)
{
    QSettings settings;
    settings.beginGroup(kSettingsGroupGroupsAutodownload);
    settings.setValue(key, value ? kYes : kNo);
}

void setSettingValue(QString group, QString key, QVariant value)
{
    QSettings settings;
    settings.beginGroup(group);
    settings.setValue(key, value);
}

bool settingsGroupHasKey(QString group, QString key)
{
    QSettings settings;
    settings.beginGroup(group);
    return settings.childKeys().contains(key);
}

QMap<QString, QString> readSettingsGroup(QString group)
{
    QSettings settings;
    settings.beginGroup(group);
    QMap<QString, QString> entries;
    for (const QString& key : settings.childKeys())
        entries.insert(key, settings.value(key).toString());
    return entries;
}

QString fileMd5Hex(QString path)
{
    // O_NONBLOCK: opening a FIFO found in a workgroup folder must not block the index thread; only
    // regular files are hashed, checked on the open file itself.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString();
    struct stat st;
    EVP_MD_CTX* context = nullptr;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        context = EVP_MD_CTX_new();
        ok = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
    }
    unsigned char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context, buffer, size_t(n)) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    ::close(fd);
    if (!ok)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

void openFolderInShell(QString path)
{
    // fromLocalFile, not "file:///" + path: that gives four slashes on absolute paths and turns "#" or "?"
    // in a folder name into a fragment or query.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool readHostPortFile(QString path, QString& host, QString& port)
{
    std::string hostText;
    std::string portText;
    if (!ReadHostPortFile(QFile::encodeName(path).toStdString(), hostText, portText))
        return false;
    host = QString::fromStdString(hostText);
    port = QString::fromStdString(portText);
    return true;
}

QString stripTrailingChar(QString text, QChar c)
{
    if (text.endsWith(c))
        text.chop(1);
    return text;
}

bool isLocalFileUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QString host = url.host();
    return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

QString localFilePath(const QUrl& url)
{
    if (!isLocalFileUrl(url))
        return QString();
    QUrl local = url;
    local.setHost(QString());
    return local.toLocalFile();
}

void transliteratePolish(QString& text)
{
    static const struct {
        char16_t from;
        char to;
    } kPairs[] = {
        {u'\u017C', 'z'}, {u'\u017A', 'z'}, {u'\u0107', 'c'}, {u'\u0144', 'n'}, {u'\u00F3', 'o'},
        {u'\u0142', 'l'}, {u'\u0119', 'e'}, {u'\u0105', 'a'}, {u'\u015B', 's'}, {u'\u017B', 'Z'},
        {u'\u0179', 'Z'}, {u'\u0106', 'C'}, {u'\u0104', 'A'}, {u'\u015A', 'S'}, {u'\u0118', 'E'},
        {u'\u0141', 'L'}, {u'\u00D3', 'O'}, {u'\u0143', 'N'},
    };
    for (const auto& pair : kPairs)
        text.replace(QChar(pair.from), QLatin1Char(pair.to), Qt::CaseSensitive);
}

void sleepMs(unsigned ms)
{
    SleepMs(ms);
}

bool jsonToTree(const std::string& json, boost::property_tree::ptree& out)
{
    try {
        if (!JsonNestingWithin(json))
            throw boost::property_tree::json_parser::json_parser_error(
                "nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels", std::string(), 0);
        std::istringstream stream(json);
        boost::property_tree::ptree parsed;
        boost::property_tree::read_json(stream, parsed);
        out.swap(parsed);
        return true;
    } catch (const boost::property_tree::ptree_error& e) {
        reportJsonFailure("\nboost::property_tree::ptree_error &e:\n", e.what());
    } catch (...) {
        reportJsonFailure("\ncatch(...)\n\n", nullptr);
    }
    return false;
}
