#pragma once

#include "fakecloudstate.h"

#include <istream>
#include <string>

// Fills the fake cloud from a seed text, one entry a line, fields separated by blanks ("#" starts a comment):
//   iterations <n>                                     password hash iterations for the users that follow
//   user <login> <password> <firstName> <lastName>
//   group <ownerLogin> <groupName>
//   member <groupName> <login> [statusId, default 2]
//   contact <inviterLogin> <inviteeLogin> [statusId, default 2]
// False with the line's number and fault in error at the first line that cannot be used.
bool LoadSeed(std::istream& in, FakeCloudState& cloud, std::string& error);
