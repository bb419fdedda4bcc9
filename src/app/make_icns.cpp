// vorlo-make-icns MASTER.png OUT.icns: the app icon for macOS, made at build time from the
// program's logo (assets/app/vorlo-collector.png, drawn by tools/gen_logos.py). Runs on any
// system, so the icon the bundle carries is also made, and checked, where the tests run.
#include <QFile>
#include <QImageReader>
#include <QSaveFile>
#include <cstdio>

#include "app/icns.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vorlo-make-icns MASTER.png OUT.icns\n");
        return 2;
    }
    QImageReader reader(QFile::decodeName(argv[1]));
    const QImage master = reader.read();
    if (master.isNull()) {
        std::fprintf(stderr, "vorlo-make-icns: cannot read %s: %s\n", argv[1],
                     reader.errorString().toLocal8Bit().constData());
        return 1;
    }
    const QByteArray icns = vorlo::app::make_icns(master);
    if (icns.isEmpty()) {
        std::fprintf(stderr, "vorlo-make-icns: %s is not a square picture of 1024 pixels or more\n",
                     argv[1]);
        return 1;
    }
    QSaveFile out(QFile::decodeName(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(icns) != icns.size() || !out.commit()) {
        std::fprintf(stderr, "vorlo-make-icns: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
