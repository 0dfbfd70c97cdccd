/*
 * Picks the Qt Quick scene graph backend before the first window exists. A backend already named
 * in the environment or set earlier is kept; otherwise a trial OpenGL context on an offscreen
 * surface decides between the default and the software renderer.
 */
#include "scenegraphbackend.h"

#include "log/logger.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>

namespace {

bool openGlWorks()
{
    QOpenGLContext context;
    if (!context.create())
        return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid())
        return false;
    // A context that is created but cannot be made current on the surface still counts as failure.
    const bool current = context.makeCurrent(&surface);
    if (current)
        context.doneCurrent();
    return current;
}

}  // namespace

bool chooseSceneGraphBackend()
{
    QString chosen = qEnvironmentVariable("QT_QUICK_BACKEND");
    if (chosen.isEmpty())
        chosen = qEnvironmentVariable("QMLSCENE_DEVICE");
    if (chosen.isEmpty())
        chosen = QQuickWindow::sceneGraphBackend();
    // Only the name "software" reports true here.
    if (!chosen.isEmpty())
        return chosen == QLatin1String("software");
    if (openGlWorks())
        return false;
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    LogRegistry::GetLogger("travex")->Info("No OpenGL context can be created: the screens use the software renderer");
    return true;
}
