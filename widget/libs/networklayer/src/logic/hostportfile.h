#pragma once

#include <string>

// Reads a "host:port" override file (such as "ccserver.txt") literally: at most 63 bytes, up to the first
// NUL, split at ":" with empty parts dropped; host and port are the first two parts. Nothing is trimmed, so
// a line end after the port stays part of the port; callers trim with TrimHostPortText. False (host and port
// untouched) when the path is not a readable regular file or holds fewer than two non-empty parts.
bool ReadHostPortFile(const std::string& path, std::string& host, std::string& port);

// The text without surrounding white space (spaces, tabs, line ends).
std::string TrimHostPortText(const std::string& text);
