#pragma once

#include <string>

// The log channel (and so the log file name) of a peer node. Node ids come from peers: an id that is not a
// plain, short file name has its unsafe characters replaced and a hash of the whole id appended, so two
// different ids never share a channel by accident and no id can name a path outside the log folder.
std::string NodeLogChannel(const std::string& nodeId);
