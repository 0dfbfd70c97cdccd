/*
 * Builds and recognises part-file names. The designed form joins the group, one underscore per
 * ancestor folder and the file name. The unique form adds a hash of the complete path, and
 * isPartFileName checks that a name has either shape.
 */
#include "partfilename.h"

#include "remoteindexparser.h"

#include <QCryptographicHash>

namespace {

const QString kSuffix = QStringLiteral(".transfer");
constexpr int kHashDigits = 12;

}  // namespace

QString designedPartFileName(const QString& groupName, int ancestorFolders, const QString& fileName)
{
    // Any unsafe name or a negative folder count yields an empty name, which uniquePartFileName
    // also returns as empty.
    if (!RemoteIndexParser::isSafeName(groupName) || !RemoteIndexParser::isSafeName(fileName) || ancestorFolders < 0)
        return QString();
    return QLatin1Char('[') + groupName + QStringLiteral("]_") + QString(ancestorFolders, QLatin1Char('_')) + fileName +
           kSuffix;
}

QString uniquePartFileName(const QString& designedName, const QString& completePath)
{
    if (designedName.isEmpty())
        return QString();
    const QByteArray digest = QCryptographicHash::hash(completePath.toUtf8(), QCryptographicHash::Sha1).toHex();
    const QString hash = QString::fromLatin1(digest.left(kHashDigits));
    QString stem = designedName;
    // The suffix is cut and re-added so the hash sits before it: "[G]_x.txt.transfer" becomes
    // "[G]_x.txt.<12 hex digits>.transfer".
    if (stem.endsWith(kSuffix))
        stem.chop(kSuffix.size());
    return stem + QLatin1Char('.') + hash + kSuffix;
}

bool isPartFileName(const QString& name)
{
    // "[" group "]_" then at least one more character before the suffix; never a path.
    const int close = name.indexOf(QStringLiteral("]_"));
    return name.startsWith(QLatin1Char('[')) && close > 1 && name.endsWith(kSuffix) &&
           name.size() > close + 2 + kSuffix.size() && RemoteIndexParser::isSafeName(name);
}
