#pragma once

#include <QList>
#include <QVariantMap>

// Rows handed from the network side to the models in one signal (registered as "VariantMapList").
using VariantMapList = QList<QVariantMap>;
