#pragma once

#include <boost/property_tree/ptree.hpp>

#include <string>

// The tree as indented JSON (every value a string, keys in insertion order). On a writer failure: a
// "TREEtOjsON exc: " line on "travex", ok false and an empty text.
std::string ptreeToJsonString(const boost::property_tree::ptree& tree, bool& ok);
