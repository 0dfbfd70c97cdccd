#pragma once

#include "qtravexsystem.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QMap>

#include <memory>

struct ClientNodeOptions
{
    int initWaitMs = 3000;
    int downloadCheckMs = -1;  // the automatic check's waits; negative keeps the system's
    int publishIntervalMs = -1;
    int noticeMs = -1;  // how long completed downloads must pause to be told; negative keeps the system's
    int boxUdpPort = -1;  // the box pairing's ports on loopback; negative keeps the defaults
    int boxTcpPort = -1;
    bool fileLines = true;  // false: no "file" line per entry of a parsed index (large indexes)
};

// Runs one QTravexSystem on the GUI thread, takes commands from standard input (read on a thread of its
// own, handed over queued) and prints what the core reports, one event a line on standard output.
class ClientNode : public QObject
{
    Q_OBJECT

public:
    explicit ClientNode(const ClientNodeOptions& options);
    ~ClientNode() override;

    void startReadingInput();

public Q_SLOTS:
    void onLine(QString line);

private:
    void print(const QString& line);
    void wireEvents();
    void onSystemReady();
    QTravexGroup* groupNamed(const QString& name) const;
    // Contacts, devices and box pairing (clientnodeaccount.cpp).
    void wireAccountEvents();
    bool accountCommand(const QStringList& words);

    void onGroupLine(const QStringList& words);
    void watchGroups();
    // The "stats" line; with `reset` the figures start over afterwards.
    void printStats(bool reset);

    struct Stats
    {
        int fullPublished = 0;   // full index texts sent
        int changePublished = 0; // change messages sent
        quint64 fullParsesBefore = 0;  // the parse count at the last reset
        qint64 maxLagMs = 0;     // the longest a 10 ms timer of this thread fired late
    };

    std::unique_ptr<QTravexSystem> m_system;
    bool m_wiredModels = false;
    UserDataController* m_userData = nullptr;
    // Workgroups already reported, by id: active or not.
    QMap<qulonglong, bool> m_reportedGroups;
    QMap<QString, QStringList> m_members;
    ClientNodeOptions m_options;
    Stats m_stats;
    QElapsedTimer m_lagClock;
};
