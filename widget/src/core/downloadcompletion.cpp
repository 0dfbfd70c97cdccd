/*
 * Finishes a received download: it checks that the part file name, the workgroup name and the
 * destination keep the file inside the workgroup folder under the data root, optionally verifies
 * the MD5, and renames the part file into place. complete reports the result and a reason in an
 * Outcome. Containment is judged by liesInside on paths whose existing part has links resolved,
 * and it is checked again after the destination folders are made.
 */
#include "downloadcompletion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

// Large reads: the received file is usually still in the page cache, so the hash, not the disk, sets the
// pace.
QString DownloadCompletion::md5OfFile(const QString& path)
{
    // Every failure returns an empty string, which complete takes to mean the part file cannot be
    // read.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return QString();
    // The buffer is the file size plus one, clamped between 4096 bytes and 1 MiB. A 10000-byte
    // file gets 10001 bytes, so one read takes everything and the next returns 0; a 50 MB file is
    // read in 1 MiB pieces.
    std::vector<char> buffer(size_t(std::max<qint64>(4096, std::min<qint64>(1 << 20, file.size() + 1))));
    for (;;) {
        const qint64 n = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1)
            return QString();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return QString();
    // toHex gives lowercase hex; complete compares it without regard to case.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

namespace {

// The path with its longest existing leading part replaced by that part's canonical form, so a link inside
// the tree cannot point the rest of the path elsewhere.
QString resolveExistingPart(const QString& cleanPath)
{
    QString existing = cleanPath;
    QString rest;
    // Example: for "/data/g/new/f.bin" where only "/data/g" exists, the result is the canonical
    // form of "/data/g" followed by "/new/f.bin".
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        // When no leading part exists, down to the first component, the path is returned as given.
        if (slash <= 0)
            return cleanPath;
        rest = existing.mid(slash) + rest;
        existing.truncate(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    // An empty canonical form gives an empty result, and liesInside treats that as outside.
    return canonical.isEmpty() ? QString() : canonical + rest;
}

}  // namespace

DownloadCompletion::DownloadCompletion(QString dataRoot, QString downloadFolder)
    : m_dataRoot(std::move(dataRoot)), m_downloadFolder(std::move(downloadFolder))
{
}

bool DownloadCompletion::isSinglePathComponent(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        // Separators of either kind and control characters, DEL included, are refused, so the name
        // cannot add a level or hide one.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool DownloadCompletion::liesInside(const QString& path, const QString& root)
{
    const QString resolvedRoot = resolveExistingPart(QDir::cleanPath(root));
    const QString resolvedPath = resolveExistingPart(QDir::cleanPath(path));
    if (resolvedRoot.isEmpty() || resolvedPath.isEmpty())
        return false;
    // The path must be strictly below the root: the root itself is outside, and the added '/'
    // keeps "/data2/x" from counting as inside "/data".
    return resolvedPath.startsWith(resolvedRoot + QLatin1Char('/')) && resolvedPath.size() > resolvedRoot.size() + 1;
}

DownloadCompletion::Outcome DownloadCompletion::complete(const QString& taskId, const QString& destination,
                                                         const QString& groupName, const QString& expectedMd5,
                                                         const QString& actualMd5) const
{
    Outcome out;
    // The folder and the task id are joined with no separator added here.
    out.source = m_downloadFolder + taskId;
    out.destination = QDir::cleanPath(destination);
    if (!isSinglePathComponent(taskId)) {
        out.error = QStringLiteral("part file name is not a single path component: ") + taskId;
        return out;
    }
    if (!isSinglePathComponent(groupName)) {
        out.error = QStringLiteral("workgroup name is not a single path component: ") + groupName;
        return out;
    }
    if (destination.contains(QChar(0)) || !QDir::isAbsolutePath(destination)) {
        out.error = QStringLiteral("destination is not an absolute path: ") + destination;
        return out;
    }
    const QString workgroupFolder = m_dataRoot + groupName;
    // Every component as given, so ".." cannot walk out and come back in under another name.
    const QString relative = destination.startsWith(workgroupFolder + QLatin1Char('/'))
                                 ? destination.mid(workgroupFolder.size() + 1)
                                 : QString();
    // A destination outside the folder gives an empty relative path, which splits into one empty
    // part and is refused. A trailing slash, an empty component, "." and ".." are refused the same
    // way.
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (!isSinglePathComponent(part)) {
            out.error = QStringLiteral("destination is not inside the workgroup folder ") + workgroupFolder;
            return out;
        }
    }
    // The destination must lie in the workgroup folder, and the workgroup folder in the data root,
    // after links in the existing part of each path are resolved.
    if (!liesInside(out.destination, workgroupFolder) || !liesInside(workgroupFolder, m_dataRoot)) {
        out.error = QStringLiteral("destination leaves the workgroup folder ") + workgroupFolder;
        return out;
    }
    const QFileInfo part(out.source);
    // A link in place of the part file is refused, so the rename can only move a real file.
    if (!part.isFile() || part.isSymLink()) {
        out.result = Result::MoveFailed;
        out.error = QStringLiteral("no part file");
        return out;
    }
    if (!expectedMd5.isEmpty()) {
        // A checksum that was already computed is used when given; otherwise the part file is
        // hashed here.
        const QString actual = actualMd5.isEmpty() ? md5OfFile(out.source) : actualMd5;
        if (actual.isEmpty()) {
            out.result = Result::MoveFailed;
            out.error = QStringLiteral("part file cannot be read");
            return out;
        }
        if (actual.compare(expectedMd5, Qt::CaseInsensitive) != 0) {
            // A part file with the wrong MD5 is deleted.
            QFile::remove(out.source);
            out.result = Result::ChecksumMismatch;
            out.error = QStringLiteral("MD5 ") + actual + QStringLiteral(" instead of ") + expectedMd5;
            return out;
        }
    }
    // Failures from here on report MoveFailed unless a later step sets another result.
    out.result = Result::MoveFailed;
    const QFileInfo target(out.destination);
    // isSymLink also catches a dangling link, which exists() reports as absent.
    if (target.exists() || target.isSymLink()) {
        out.error = target.isDir() ? QStringLiteral("a folder is in the way") : QStringLiteral("a file is in the way");
        return out;
    }
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder)) {
        out.error = QStringLiteral("cannot create ") + folder;
        return out;
    }
    // The folders just made could not have moved it outside, but a link put there meanwhile could.
    if (!liesInside(out.destination, workgroupFolder)) {
        out.result = Result::Refused;
        out.error = QStringLiteral("destination leaves the workgroup folder ") + workgroupFolder;
        return out;
    }
    // QFile::rename does not replace an existing file, so an entry that appeared since the check
    // makes this fail.
    if (!QFile::rename(out.source, out.destination)) {
        out.error = QStringLiteral("rename failed");
        return out;
    }
    out.result = Result::Moved;
    return out;
}
