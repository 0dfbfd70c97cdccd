/*
 * Parses a JSON text with Boost's property-tree reader after a nesting-depth check, then copies
 * the text of each top-level member into a QVariantMap. Any failure is caught, written to a dump
 * and turned into false, with `out` left empty.
 */
#include "jsonvariantmap.h"

#include "jsonlimits.h"
#include "log/logger.h"

#include <QString>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <stdexcept>

namespace {

const std::string kDumpName = "jsonToVariant-Exception";

void reportFailure(const std::string& what) noexcept
{
    // A failure of the dump itself is swallowed, so reportFailure can stay noexcept.
    try {
        const std::string text = "\njsonToVariantMap: " + what + "\n";
        LogRegistry::WriteDump(kDumpName, text.data(), static_cast<unsigned int>(text.size()), true);
    } catch (...) {
    }
}

}  // namespace

bool jsonToVariantMap(const std::string& json, QVariantMap& out)
{
    out.clear();
    try {
        // Checked on the raw text, so a text nested too deep is refused before the reader walks
        // it.
        if (!JsonNestingWithin(json))
            throw std::runtime_error("nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels");
        std::istringstream stream(json);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(stream, tree);
        QVariantMap map;
        for (const auto& member : tree) {
            // Members of a top-level array have no names: such a text is not an object.
            if (member.first.empty())
                throw std::runtime_error("not a JSON object");
            map.insert(QString::fromStdString(member.first), QString::fromStdString(member.second.data()));
        }
        // `out` receives the map only once every member has been copied. Since it was cleared at
        // the start, a failure leaves it empty.
        out.swap(map);
        return true;
    } catch (const std::exception& e) {
        reportFailure(e.what());
    } catch (...) {
        reportFailure("unknown exception");
    }
    return false;
}
