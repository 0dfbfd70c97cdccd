#pragma once

#include "indexnode.h"

// Mends a loaded index so that every later step can rely on its shape: an entry that is not an
// object, a name that no file can have, an entry there twice, text where an object belongs, a node
// with entries that says it is a file. Each repair is an Error line on "travex"; the rest is kept.
class IndexRepair
{
public:
    // Whether anything was repaired.
    static bool repair(IndexTree& index);
};
