#include "trayhints.h"

#include <QSettings>
#include <QString>

unsigned takeTrayHideHints(QSettings& settings)
{
    static const QString key = QStringLiteral("remainingTrayHideInfos");
    bool valid = false;
    unsigned hints = settings.value(key, 3u).toUInt(&valid);
    // A value that is not a count is treated as spent rather than as a reason to nag again.
    if (!valid)
        hints = 0;
    if (hints != 0)
        settings.setValue(key, hints - 1);
    return hints;
}
