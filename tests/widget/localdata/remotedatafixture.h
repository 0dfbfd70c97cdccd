/*
 * Builds index texts for the remote-index tests, runs the remote-data parser on them and gathers
 * what it sends. node and flatIndex write the JSON of a full index. parseOwnIndex feeds one text
 * to a QTravexRemoteData and records each sendFile map, along with how many had arrived when
 * startUpDone fired. logPath and occurrences let a test count lines in a log, and names lists the
 * maps' names in the order they arrived.
 */
#pragma once

// Index texts and runs of the parser for the remote-index tests.

#include "log/logger.h"
#include "qtravexremotedata.h"

#include <QSignalSpy>
#include <QStringList>
#include <QVariantMap>

#include <string>

namespace remotedatafixture {

const char* const kDumpName = "QTravexRemoteTask::load()-Exception";

inline QString node(const QString& name, bool isDir, const QString& children = QString())
{
    // Each node gets the fixed time, remotePath "\/r\/<name>" and size "7", with isDir as a
    // string; a folder also gets a "childrens" object made from the children text, and a file gets
    // checksum "00".
    QString text = QStringLiteral("\"%1\": {\"isDir\": \"%2\", \"modifiedTime\": \"2015-03-10T14:22:05\", "
                                  "\"remotePath\": \"\\/r\\/%1\", \"size\": \"7\"")
                       .arg(name, isDir ? QStringLiteral("true") : QStringLiteral("false"));
    if (isDir)
        text += QStringLiteral(", \"childrens\": {%1}").arg(children);
    else
        text += QStringLiteral(", \"checksum\": \"00\"");
    return text + QLatin1Char('}');
}

// A full index with `count` files directly in workgroup group, named f0, f1, ...
inline QString flatIndex(const QString& group, int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << node(QStringLiteral("f%1").arg(i), false);
    // flatIndex("A", 2) gives {"Data": {"A": {..., "childrens": {"f0": {...},"f1": {...}}}}}.
    return QStringLiteral("{\"Data\": {%1}}").arg(node(group, true, files.join(QLatin1Char(','))));
}

inline std::string logPath(const std::string& name)
{
    return LogRegistry::LogDir() + "/" + name + ".log";
}

inline int occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    // Each search resumes after the previous match, so matches that overlap count once: "aa" in
    // "aaa" counts 1.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

inline QStringList names(const QList<QVariantMap>& maps)
{
    QStringList out;
    for (const QVariantMap& map : maps)
        out << map.value(QStringLiteral("name")).toString();
    return out;
}

// What a parse of the own index delivered: the maps, and how many had arrived when startUpDone came.
struct LocalRun
{
    QList<QVariantMap> maps;
    int mapsAtStartUpDone = -1;
    int startUpDoneCount = 0;
};

inline LocalRun parseOwnIndex(const QString& text)
{
    LocalRun run;
    QTravexRemoteData data;
    QObject::connect(&data, &QTravexRemoteData::sendFile, [&run](const QVariantMap& map) { run.maps << map; });
    // Recording the map count at startUpDone lets a test check that all maps came before start-up
    // ended; the counter catches a second emission.
    QObject::connect(&data, &QTravexRemoteData::startUpDone, [&run] {
        run.mapsAtStartUpDone = run.maps.size();
        ++run.startUpDoneCount;
    });
    QSignalSpy done(&data, &QTravexRemoteData::startUpDone);
    data.onLoadLocalData(text, true);
    // On a timeout this only warns, and the run returns with what arrived; mapsAtStartUpDone stays
    // -1.
    if (!done.wait(10000))
        qWarning("startUpDone did not arrive");
    return run;
}

}  // namespace remotedatafixture
