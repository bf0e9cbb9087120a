// Writes the seeds of fuzz_heif_container: small HEIF files as the tests' fixtures write them (one
// picture, a grid whose last row and column reach past the canvas, turns, mirrors and crops,
// 10-bit samples) and two that libheif lays out itself (one with a thumbnail item).
//
// usage: fuzz_heif_container_seeds FOLDER   (the committed seeds are fuzz/corpus/heif_container)
#include <cstdio>

#include <QDir>
#include <QGuiApplication>

#include "heif_fixtures.h"

using namespace pelu::test;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    using Step = HeifStep;
    const QImage small = quadrantImage(64, 48);
    const QImage canvas = quadrantImage(60, 40);
    const QSize tile(32, 32);
    bool ok = writeHeifLayout(out.filePath("picture"), small) &&
        writeHeifLayout(out.filePath("picture_cropped_turned_mirrored"), small, {},
                        {Step{Step::Crop, 0, QSize(40, 24)}, Step{Step::Rotate, 1, {}}, Step{Step::Mirror, 1, {}}}) &&
        writeHeifLayout(out.filePath("grid"), canvas, tile) &&
        writeHeifLayout(out.filePath("grid_turned_mirrored_cropped"), canvas, tile,
                        {Step{Step::Rotate, 3, {}}, Step{Step::Mirror, 0, {}}, Step{Step::Crop, 0, QSize(30, 40)}}) &&
        writeHeifLayout(out.filePath("grid_10bit_turned"), canvas, tile, {Step{Step::Rotate, 2, {}}}, 10) &&
        writeHeic(out.filePath("libheif_picture"), 64, 48) &&
        writeHeic(out.filePath("libheif_with_thumbnail"), 64, 48, 32);
    if (!ok) {
        std::fprintf(stderr, "cannot write the seeds\n");
        return 1;
    }
    return 0;
}
