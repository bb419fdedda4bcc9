// vorlo-collector: the window. This first version only opens the titled window.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Vorlo Collector"));
    window.setWindowTitle(QStringLiteral("Vorlo Collector"));
    window.show();
    return QApplication::exec();
}
