#include "transfermetatypes.h"

#include "variantmaplist.h"

void registerTransferMetaTypes()
{
    // QList<QVariantMap> is known to Qt with its iterable converter; the name is a typedef of it.
    qRegisterMetaType<VariantMapList>("VariantMapList");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<qlonglong>("int64_t");
}
