#pragma once

#include <QObject>
#include <QString>

class QTravexSystem;

namespace Travex {
namespace Utils {

// The hidden key sequence of the main screen: "/", a two-digit code and Return (typed with Ctrl and Alt
// held) asks the core for the current workgroup's sync-mode prompt. Any key typed without both modifiers
// arrives as Qt::Key_unknown and aborts a capture.
class ServiceMenu : public QObject
{
    Q_OBJECT

public:
    // system: the core, not owned; it asks for the prompt.
    ServiceMenu(QTravexSystem* system, QObject* parent);

    bool isCapturing() const { return capturing; }

public Q_SLOTS:
    void onKeyPressed(const int& key);
    void checkCode();

protected:
    // What an accepted code does: the core's sync-mode prompt. Tests count the calls instead.
    virtual void openPrompt();

private:
    QTravexSystem* system;
    bool capturing = false;
    QString buffer;
};

}  // namespace Utils
}  // namespace Travex
