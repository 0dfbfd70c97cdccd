// Parsing a 100,000-entry index text into file maps, against only reading the same text into a property
// tree, both measured in this run.
#include "qtravexremotedata.h"
#include "remoteindexparser.h"

#include "log/logger.h"
#include "testenv.h"
#include "travexsettings.h"

#include "benchcommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSettings>

#include <boost/property_tree/json_parser.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace pt = boost::property_tree;

int main(int argc, char** argv)
{
    testenv::isolate();
    QCoreApplication app(argc, argv);
    const QString logs = QString::fromStdString(testenv::root()) + "/logs";
    QDir().mkpath(logs);
    LogRegistry::SetLogDir(logs.toStdString());

    const QString parent = QDir::homePath() + "/Trav.ex/";
    {
        QSettings settings;
        settings.setValue(kSettingsGroupPublicGroup + "/Team", parent);
    }

    const int folders = 1000;
    const int filesPerFolder = 99;
    const int entries = folders * (filesPerFolder + 1) + 1;  // the workgroup node too
    const std::string text = bench::teamIndexText(folders, filesPerFolder);
    const QString qtext = QString::fromStdString(text);
    std::printf("index text: %d entries, %.1f MiB\n", entries, text.size() / 1048576.0);

    const int rounds = 7;
    std::vector<double> baseline, parser, pipeline;
    for (int round = 0; round < rounds; ++round) {
        const auto readOnly = [&] {
            baseline.push_back(bench::seconds([&] {
                std::istringstream in(text);
                pt::ptree tree;
                pt::read_json(in, tree);
            }));
        };
        // Alternate which goes first: the allocator state left by the previous step favours the second.
        if (round % 2 == 0)
            readOnly();
        int maps = 0;
        parser.push_back(bench::seconds([&] {
            const QByteArray utf8 = qtext.toUtf8();
            RemoteIndexParser p({{"Team", parent}}, QString(), QString(), true);
            RemoteIndexParser::Sinks sinks;
            sinks.map = [&maps](const RemoteFileMap&) { ++maps; };
            p.parse(utf8.constData(), size_t(utf8.size()), "bench-Exception", sinks);
        }));
        if (maps != entries) {
            std::fprintf(stderr, "parser gave %d maps, expected %d\n", maps, entries);
            return 1;
        }

        if (round % 2 == 1)
            readOnly();

        // The whole road: pool task, settings read, queued delivery to this thread until startUpDone.
        int delivered = 0;
        pipeline.push_back(bench::seconds([&] {
            QTravexRemoteData data;
            QEventLoop loop;
            QObject::connect(&data, &QTravexRemoteData::sendFile, [&delivered] { ++delivered; });
            QObject::connect(&data, &QTravexRemoteData::startUpDone, &loop, &QEventLoop::quit);
            data.onLoadLocalData(qtext, true);
            loop.exec();
        }));
        if (delivered != entries) {
            std::fprintf(stderr, "pipeline delivered %d maps, expected %d\n", delivered, entries);
            return 1;
        }
    }

    const double base = entries / bench::median(baseline);
    const double parsed = entries / bench::median(parser);
    const double delivered = entries / bench::median(pipeline);
    std::printf("baseline (read_json into a tree only): %.0f entries/s\n", base);
    std::printf("parse into maps:                       %.0f maps/s  ratio %.2f\n", parsed, parsed / base);
    std::printf("whole road to the GUI thread:          %.0f maps/s  ratio %.2f\n", delivered, delivered / base);
    return 0;
}
