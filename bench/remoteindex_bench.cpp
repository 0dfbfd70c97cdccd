// Parsing a 100,000-entry index text into file maps, against only reading the same text into a property
// tree, both measured in this run.
#include "qtravexremotedata.h"
#include "remoteindexparser.h"

#include "logger.h"
#include "testenv.h"
#include "travexsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSettings>

#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace pt = boost::property_tree;

namespace {

pt::ptree makeNode(bool isDir, const std::string& remotePath)
{
    pt::ptree node;
    node.put("isDir", isDir ? "true" : "false");
    node.put("modifiedTime", "2015-03-10T14:22:05");
    node.put("remotePath", remotePath);
    node.put("size", isDir ? "4096" : "123456");
    if (isDir)
        node.put("childrens", "");
    else
        node.put("checksum", "6f5902ac237024bdd0c176cb93063dc4");
    return node;
}

// Workgroup Team: `folders` folders of `filesPerFolder` files each; entries = folders * (files + 1).
std::string makeIndexText(int folders, int filesPerFolder)
{
    const std::string base = "/home/peer/Trav.ex/Team";
    pt::ptree groupChildren;
    for (int f = 0; f < folders; ++f) {
        const std::string folderName = "folder" + std::to_string(f);
        pt::ptree folder = makeNode(true, base + "/" + folderName);
        pt::ptree files;
        for (int i = 0; i < filesPerFolder; ++i) {
            const std::string fileName = "document-" + std::to_string(i) + ".txt";
            files.push_back({fileName, makeNode(false, base + "/" + folderName + "/" + fileName)});
        }
        folder.put_child("childrens", files);
        groupChildren.push_back({folderName, folder});
    }
    pt::ptree group = makeNode(true, base);
    group.put_child("childrens", groupChildren);
    pt::ptree data;
    data.push_back({"Team", group});
    pt::ptree root;
    root.add_child("Data", data);
    std::ostringstream out;
    pt::write_json(out, root, true);
    return out.str();
}

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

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
    const std::string text = makeIndexText(folders, filesPerFolder);
    const QString qtext = QString::fromStdString(text);
    std::printf("index text: %d entries, %.1f MiB\n", entries, text.size() / 1048576.0);

    const int rounds = 7;
    std::vector<double> baseline, parser, pipeline;
    for (int round = 0; round < rounds; ++round) {
        const auto readOnly = [&] {
            baseline.push_back(seconds([&] {
                std::istringstream in(text);
                pt::ptree tree;
                pt::read_json(in, tree);
            }));
        };
        // Alternate which goes first: the allocator state left by the previous step favours the second.
        if (round % 2 == 0)
            readOnly();
        int maps = 0;
        parser.push_back(seconds([&] {
            pt::ptree tree;
            if (!RemoteIndexParser::readTree(qtext.toStdString(), tree, "bench-Exception"))
                return;
            RemoteIndexParser p({{"Team", parent}}, QString(), QString(), true);
            p.parse(tree, RemoteIndexParser::isUpdate(tree), [&maps](const RemoteFileMap&) { ++maps; });
        }));
        if (maps != entries) {
            std::fprintf(stderr, "parser gave %d maps, expected %d\n", maps, entries);
            return 1;
        }

        if (round % 2 == 1)
            readOnly();

        // The whole road: pool task, settings read, queued delivery to this thread until startUpDone.
        int delivered = 0;
        pipeline.push_back(seconds([&] {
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

    const double base = entries / median(baseline);
    const double parsed = entries / median(parser);
    const double delivered = entries / median(pipeline);
    std::printf("baseline (read_json into a tree only): %.0f entries/s\n", base);
    std::printf("parse into maps:                       %.0f maps/s  ratio %.2f\n", parsed, parsed / base);
    std::printf("whole road to the GUI thread:          %.0f maps/s  ratio %.2f\n", delivered, delivered / base);
    return 0;
}
