/*
 * Reads a seed text line by line into the fake cloud state and stops at the first line it cannot
 * use. Each line loses everything from "#" on and is split on blanks; its first word and its word
 * count choose the entry. Users are looked up by login in the state, but group names resolve only
 * through a local map built from this input's "group" lines. So a "member" line finds only groups
 * declared earlier in the same input.
 */
#include "seedfile.h"

#include <map>
#include <sstream>
#include <vector>

namespace {

// The whole text must be a number. "12" gives 12, while "12x" fails through used, and "" or an
// out-of-range number fails through the exception stoi throws.
bool toInt(const std::string& text, int& out)
{
    try {
        size_t used = 0;
        out = std::stoi(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool LoadSeed(std::istream& in, FakeCloudState& cloud, std::string& error)
{
    std::map<std::string, std::uint64_t> groups;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string::size_type hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        auto userId = [&](const std::string& login) -> std::uint64_t {
            const auto user = cloud.FindUser(login);
            return user ? user->userId : 0;
        };
        // Reset on every line and overwritten only when a fourth word is given.
        int status = 2;
        // A known keyword with the wrong number of words falls to the last branch and is reported
        // as not understood.
        if (w[0] == "iterations" && w.size() == 2) {
            int iterations = 0;
            if (!toInt(w[1], iterations) || iterations < 1)
                return fail("iterations must be a positive number");
            cloud.SetPasswordIterations(iterations);
        } else if (w[0] == "user" && w.size() == 5) {
            // A return of 0 is read as the login already being in use.
            if (cloud.AddUser(w[1], w[2], w[3], w[4]) == 0)
                return fail("login " + w[1] + " is taken");
        } else if (w[0] == "group" && w.size() == 3) {
            const std::uint64_t owner = userId(w[1]);
            if (owner == 0)
                return fail("no user " + w[1]);
            // The duplicate check uses only the local map, so a group name is unique per seed
            // input.
            if (groups.count(w[2]))
                return fail("group " + w[2] + " given twice");
            groups[w[2]] = cloud.AddGroup(owner, w[2]);
        } else if (w[0] == "member" && (w.size() == 3 || w.size() == 4)) {
            if (!groups.count(w[1]))
                return fail("no group " + w[1]);
            if (userId(w[2]) == 0)
                return fail("no user " + w[2]);
            if (w.size() == 4 && !toInt(w[3], status))
                return fail("status must be a number");
            cloud.SetMembership(groups[w[1]], userId(w[2]), status);
        } else if (w[0] == "contact" && (w.size() == 3 || w.size() == 4)) {
            // The message names the first of the two logins that is unknown.
            if (userId(w[1]) == 0 || userId(w[2]) == 0)
                return fail("no user " + (userId(w[1]) == 0 ? w[1] : w[2]));
            if (w.size() == 4 && !toInt(w[3], status))
                return fail("status must be a number");
            cloud.SetContact(userId(w[1]), userId(w[2]), status);
        } else {
            return fail("not understood: " + w[0]);
        }
    }
    return true;
}
