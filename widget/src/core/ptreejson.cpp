/*
 * Sets ok before writing and clears it only when write_json throws, so a false ok always comes
 * with an empty text.
 */
#include "ptreejson.h"

#include "log/logger.h"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

std::string ptreeToJsonString(const boost::property_tree::ptree& tree, bool& ok)
{
    ok = true;
    try {
        std::ostringstream stream;
        boost::property_tree::write_json(stream, tree, true);
        return stream.str();
    } catch (const std::exception& e) {
        LogRegistry::GetLogger("travex")->Info(std::string("TREEtOjsON exc: ") + e.what());
    }
    ok = false;
    return std::string();
}
