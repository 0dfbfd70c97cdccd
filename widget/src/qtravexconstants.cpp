/*
 * Constructs the parentless holder; it has no state to set up.
 */
#include "qtravexconstants.h"

QTravexConstants::QTravexConstants()
    : QObject(nullptr)
{
}
