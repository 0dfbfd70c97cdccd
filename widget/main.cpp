#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Travex"));
    QApplication::setApplicationName(QStringLiteral("Trav.ex"));
    return 0;
}
