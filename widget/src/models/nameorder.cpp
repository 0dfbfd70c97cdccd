#include "nameorder.h"

#include <QCollator>

namespace NameOrder {

int compare(const QString& a, const QString& b)
{
    // One collator per thread: a collator's comparison is not safe to share between threads.
    thread_local const QCollator collator = [] {
        // The "C" locale has no collation rules (no numbers, no case folding): the common default stands in.
        const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
        QCollator c(locale);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(true);
        return c;
    }();
    const int byCollator = collator.compare(a, b);
    if (byCollator != 0)
        return byCollator;
    return a.compare(b);
}

}  // namespace NameOrder
