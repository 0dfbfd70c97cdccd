#pragma once

#include <QMetaType>

#include <cstdint>
#include <string>

// Transfer signals carry a full path and a file position across threads.
Q_DECLARE_METATYPE(std::string)

// Registers "VariantMapList", "std::string" and "int64_t"; idempotent, any thread.
void registerTransferMetaTypes();
