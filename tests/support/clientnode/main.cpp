// clientnode [--init-wait-ms N] [--check-ms N] [--publish-ms N] [--box-udp-port N] [--box-tcp-port N]
//            [--notice-ms N] [--file-lines 0|1]
//
// Runs in the current folder, which holds udserver.txt and ccserver.txt; the application folder is
// $HOME/Trav.ex as for the real client. The peer listening port is TRAVEX_PEER_PORT (0: an ephemeral one).
// Commands, one a line on standard input:
//   login LOGIN PASSWORD [remember]   log in (remember-me off unless asked: a window started later with the
//                                  same HOME then restores the session)
//   select GROUPNAME               make a workgroup the current one
//   put SOURCE GROUPNAME           copy a file into the workgroup's folder (as the user would)
//   download GROUPNAME RELATIVEPATH   download a file a peer offers
//   say GROUPNAME TEXT...          write a timeline message
//   older GROUPNAME                ask for the older page of the timeline
//   creategroup NAME | removegroup GROUPNAME | exists NAME
//   invite EMAIL GROUPNAME         invite a user to a workgroup (the owner)
//   accept GROUPNAME | decline GROUPNAME   answer a workgroup invitation
//   removemember GROUPNAME USERID  the owner removes a member
//   addfiles GROUPNAME PATH...     drop local files onto the workgroup (hard links, else copies)
//   sync GROUPNAME on|off          automatic download of the workgroup's files
//   invitecontact EMAIL [GROUPNAME]   invite a user (to a workgroup too)
//   acceptcontact USERID | declinecontact USERID | removecontact USERID
//   renamedevice HASH NAME...      name a device of the account ("this" for this installation)
//   removedevice HASH              remove a device from the account
//   pair PASSWORD                  pair a box; wifilist, setupwifi SSID PASSWORD, endpair follow
//   stats [reset]                  what this core sent, parsed and how late its GUI thread was
//   logout
//   quit                           exit (so does the end of input)
// Event lines: see clientnode.cpp.

#include "allocatorlimits.h"
#include "clientnode.h"

#include "log/logger.h"
#include "travexutils.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

bool intArgument(const char* text, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 100000000)
        return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    limitAllocatorArenas();
    mergeFreedBlocksAtOnce();
    ClientNodeOptions options;
    int fileLines = 1;
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        int* target = arg == "--init-wait-ms" ? &options.initWaitMs
                      : arg == "--check-ms"   ? &options.downloadCheckMs
                      : arg == "--publish-ms" ? &options.publishIntervalMs
                      : arg == "--box-udp-port" ? &options.boxUdpPort
                      : arg == "--box-tcp-port" ? &options.boxTcpPort
                      : arg == "--notice-ms" ? &options.noticeMs
                      : arg == "--file-lines" ? &fileLines
                                              : nullptr;
        if (!target || i + 1 >= argc || !intArgument(argv[i + 1], *target)) {
            std::cerr << "usage: clientnode [--init-wait-ms N] [--check-ms N] [--publish-ms N] [--box-udp-port N] "
                         "[--box-tcp-port N] [--notice-ms N] [--file-lines 0|1]"
                      << std::endl;
            return 2;
        }
    }
    options.fileLines = fileLines != 0;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // No window here needs GL; under a DISPLAY the offscreen platform would load the machine's GLX driver.
    qputenv("QT_QPA_OFFSCREEN_NO_GLX", "1");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Travex"));
    QApplication::setOrganizationDomain(QStringLiteral("Trav.ex"));
    QApplication::setApplicationName(QStringLiteral("Trav.ex"));
    QDir folder(travexFolderPath());
    folder.mkpath(QStringLiteral(".data/logs"));
    folder.mkpath(QStringLiteral(".data/states"));
    folder.mkpath(QStringLiteral(".Trash"));
    LogRegistry::SetLogDir(QFile::encodeName(folder.filePath(QStringLiteral(".data/logs"))).toStdString());
    LogRegistry::SetStatesDir(QFile::encodeName(folder.filePath(QStringLiteral(".data/states"))).toStdString());
    UserDataController::SetTraceOutput({});

    ClientNode node(options);
    node.startReadingInput();
    return app.exec();
}
