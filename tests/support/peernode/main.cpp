// A headless peer node on the network layer alone; "peernode --help" prints how to use it.

#include "peernode.h"

#include <boost/filesystem.hpp>

#include <iostream>
#include <string>

namespace {

// Printed whole on standard output by --help; usage repeats only its first line.
const char kUsage[] = R"(usage: peernode --login LOGIN --password PASSWORD [--share FOLDER] [--device-file FILE]
       peernode --help

Logs in to the servers named by udserver.txt and ccserver.txt ("host:port") in the current folder (fakecloud
--endpoints writes them), publishes the index of one workgroup folder and downloads other devices' files.
Logs go to ./logs, downloads in progress to ./.download. Peers connect to 127.0.0.1 on port
TRAVEX_PEER_PORT (4545 when unset; 0 picks a free one): two nodes on one machine need different ports.

  --login LOGIN         the user's login; required
  --password PASSWORD   the user's password; required
  --share FOLDER        a workgroup folder, named like the workgroup, whose files are published and served;
                        it must exist; a relative path is taken from the current folder
  --device-file FILE    where the device id is kept between runs (default device.txt)
  --help                this text

Commands, one a line on standard input. A word that holds blanks is written in double quotes ("My file.txt";
\" and \\ inside a quoted word stand for " and \). A relative DEST is taken from the current folder.
  download NODE REMOTEPATH SIZE DEST    download a file a node published (NODE, REMOTEPATH and SIZE as in
                                        its "file" line) to DEST
  downloadlist FILE                     queue every "NODE REMOTEPATH SIZE DEST" line of FILE at once
  downloadmany NODE REMOTEDIR PREFIX COUNT SIZE PERCALL DESTDIR
                                        queue files PREFIX0 .. PREFIX<COUNT-1> of REMOTEDIR, each SIZE bytes,
                                        PERCALL to a call, into DESTDIR
  pause BYTES                           hold the next download whose progress reaches BYTES
  resume                                let it go on
  publish                               send the index of the shared folder again
  settimeline GROUPID MESSAGE           send a timeline message (its JSON text, the rest of the line)
  quit                                  stop and exit (so does the end of input)

Events, one a line on standard output (paths and names quoted like command words):
  login USERID DEVICEHASH | loginfailed CODE MESSAGE
  group ID NAME                         one per workgroup of the user
  started NODEID PEERPORT | startfailed WHY
  connected | disconnected              the control channel
  published GROUP BYTES                 the compressed index was sent
  notpublished GROUP WHY                it was not (nothing shared, not connected, too large)
  nodestatus JSON | nodestatususer USERID JSON 0|1 | servertext TEXT
  devicechanged JSON | contactchanged JSON | groupchanged JSON | usergroupchanged JSON
  index USERID NODE BYTES, then one "file NODE REMOTEPATH SIZE MD5" per file, then "indexend NODE"
  timeline GROUPID TYPE JSON
  queued DEST PARTBYTES | queuedmany PREFIX COUNT | progress DEST POSITION | paused DEST POSITION
  completed DEST MD5 | movefailed DEST WHY | error DEST TEXT
  peerdisconnected NODE RELINK
  bad COMMAND                           a command that was not understood
Errors in the arguments go to standard error with exit code 2; a failed log-in or start exits with 1.
)";

// Argument errors go to standard error, and the 2 returned is the exit code main hands straight
// back.
int usage(const std::string& why)
{
    std::cerr << "peernode: " << why << "\n"
              << "usage: peernode --login LOGIN --password PASSWORD [--share FOLDER] [--device-file FILE]\n"
              << "(peernode --help tells more)" << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = boost::filesystem;
    PeerNodeOptions options;
    bool havePassword = false;
    // Each argument other than --help or -h must be followed by its value, so options and values
    // alternate, and a repeated option keeps its last value. --help wins only if it is reached
    // before an error: "--help --x" prints the text, while "--x 1 --help" fails on --x.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // The value is demanded before the option name is checked, so an unknown option given as
        // the last argument is reported as a missing value.
        if (i + 1 >= argc)
            return usage("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--login")
            options.login = value;
        else if (arg == "--password") {
            options.password = value;
            // The password has a flag of its own rather than an emptiness check, so an explicitly
            // empty password is accepted, while the login must not be empty.
            havePassword = true;
        } else if (arg == "--share")
            options.share = value;
        else if (arg == "--device-file")
            options.deviceFile = value;
        else
            return usage("unknown argument " + arg);
    }
    if (options.login.empty())
        return usage("no login (--login LOGIN)");
    if (!havePassword)
        return usage("no password (--password PASSWORD)");
    // Only the directory check uses it; when that check fails for any reason, the folder counts as
    // missing.
    boost::system::error_code error;
    if (!options.share.empty()) {
        // The index names files by these paths and peers ask for them so: they must be absolute, and the
        // folder's own name (the workgroup) must not be lost to a trailing "/" or a ".".
        fs::path share = fs::absolute(options.share).lexically_normal();
        // Worked case: "--share shares/Team/" run from /w becomes /w/shares/Team/. after
        // normalizing, and dropping the final dot leaves /w/shares/Team, whose file name Team is
        // the workgroup.
        if (share.filename_is_dot())
            share = share.parent_path();
        if (!fs::is_directory(share, error))
            return usage("the shared folder " + share.string() + " does not exist");
        options.share = share.string();
    }
    // Resolved against the folder the program starts in, so the node reads and rewrites the same
    // file.
    options.deviceFile = fs::absolute(options.deviceFile).string();

    PeerNode node(options);
    // Start prints its own loginfailed or startfailed event, so main only turns the failure into
    // exit code 1.
    if (!node.Start())
        return 1;
    // Returns after "quit" or the end of standard input; the node's destructor then stops the
    // controller before main returns 0.
    node.Run();
    return 0;
}
