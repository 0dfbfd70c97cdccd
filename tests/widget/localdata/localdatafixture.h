#pragma once

// Files with known content and times for the local-index tests.

#include "indexnode.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtTest>

#include <boost/property_tree/json_parser.hpp>

#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace localdatafixture {

// Local time; the tests run with TZ=UTC.
inline const QDateTime kFileTime = QDateTime(QDate(2015, 3, 10), QTime(14, 22, 5, 250));
// kFileTime as the index writes it (whole seconds).
inline const QString kFileTimeText = QStringLiteral("2015-03-10T14:22:05");

// Writes the file (and its folders); an invalid time keeps the time of the write.
inline void writeFile(const QString& path, const QByteArray& content, const QDateTime& time = kFileTime)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    if (time.isValid()) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    }
}

inline void setFolderTime(const QString& path, const QDateTime& time = kFileTime)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    const struct timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

inline QString md5(const QByteArray& content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

inline IndexTree parse(const QByteArray& text)
{
    IndexTree tree;
    std::istringstream stream(text.toStdString());
    boost::property_tree::read_json(stream, tree);
    return tree;
}

inline QStringList keysOf(const IndexTree& tree)
{
    QStringList keys;
    for (const auto& child : tree)
        keys << QString::fromStdString(child.first);
    return keys;
}

// Reads of a tree that must hold what is asked for (a nested namespace each: the two `at` differ only in
// what they return).
namespace strict {

inline const IndexTree& at(const IndexTree& tree, const QStringList& keys)
{
    const IndexTree* node = &tree;
    for (const QString& key : keys) {
        node = IndexChild::find(*node, key.toStdString());
        if (!node)
            throw std::runtime_error("missing " + key.toStdString());
    }
    return *node;
}

inline QString field(const IndexTree& node, const char* key)
{
    return QString::fromStdString(IndexChild::value(node, key, "<missing>"));
}

}  // namespace strict

// Reads that tell a missing entry in what they return.
namespace lenient {

inline const IndexTree* at(const IndexTree& tree, const QStringList& keys)
{
    const IndexTree* node = &tree;
    for (const QString& key : keys)
        if (!(node = IndexChild::find(*node, key.toStdString())))
            return nullptr;
    return node;
}

inline QString field(const IndexTree* node, const char* key)
{
    return node ? QString::fromStdString(IndexChild::value(*node, key, "<missing>")) : QString("<no node>");
}

}  // namespace lenient

}  // namespace localdatafixture
