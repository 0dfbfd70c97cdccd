// peernode --login LOGIN --password PASSWORD [--share FOLDER] [--device-file FILE]
//
// Runs in the current folder, which holds udserver.txt and ccserver.txt; logs go to ./logs, downloads in
// progress to ./.download. The peer listening port is TRAVEX_PEER_PORT (0: an ephemeral one), on 127.0.0.1.
// Commands, one a line on standard input:
//   download NODE REMOTEPATH SIZE DEST   queue a download of a file the node published
//   downloadlist FILE                    queue every "NODE REMOTEPATH SIZE DEST" line of FILE at once
//   pause BYTES                          hold the next download whose progress reaches BYTES
//   resume                               let it go on
//   publish                              send the index of the shared folder again
//   settimeline GROUPID MESSAGE          send a timeline message (its JSON text, on one line)
//   quit                                 stop and exit (so does the end of input)
// Events come out on standard output, one a line (see peernode.cpp).

#include "peernode.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    PeerNodeOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--login")
            options.login = value;
        else if (arg == "--password")
            options.password = value;
        else if (arg == "--share")
            options.share = value;
        else if (arg == "--device-file")
            options.deviceFile = value;
        else {
            std::cerr << "peernode: unknown argument " << arg << std::endl;
            return 2;
        }
    }
    if (options.login.empty() || (argc - 1) % 2 != 0) {
        std::cerr << "usage: peernode --login LOGIN --password PASSWORD [--share FOLDER] [--device-file FILE]"
                  << std::endl;
        return 2;
    }
    PeerNode node(options);
    if (!node.Start())
        return 1;
    node.Run();
    return 0;
}
