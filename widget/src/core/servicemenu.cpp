#include "servicemenu.h"

#include "log/logger.h"
#include "qtravexsystem.h"

#include <QMetaObject>

namespace Travex {
namespace Utils {

namespace {

const QString kAccessCode = QStringLiteral("71");

}  // namespace

ServiceMenu::ServiceMenu(QTravexSystem* system, QObject* parent) : QObject(parent), system(system)
{
}

void ServiceMenu::onKeyPressed(const int& key)
{
    if (key == Qt::Key_Slash && !capturing) {
        buffer.clear();
        capturing = true;
        return;
    }
    if (key == Qt::Key_unknown || key == Qt::Key_Slash) {
        // The buffer keeps what was typed until the next capture clears it.
        capturing = false;
        return;
    }
    if (key != Qt::Key_Return) {
        if (capturing)
            buffer.append(QChar(static_cast<ushort>(key & 0xff)));
        return;
    }
    if (capturing) {
        capturing = false;
        checkCode();
    }
}

void ServiceMenu::checkCode()
{
    if (buffer == kAccessCode)
        openPrompt();
}

void ServiceMenu::openPrompt()
{
    // Reached by name: the prompt belongs to the core's workgroup settings.
    QObject* core = system;
    if (core == nullptr ||
        !QMetaObject::invokeMethod(core, "askForGroupSyncModeChange", Qt::DirectConnection))
        LogRegistry::GetLogger("errors")->Error("Service menu: the core offers no sync-mode prompt");
}

}  // namespace Utils
}  // namespace Travex
