// Draws the player's pictures at build time: the button strips and the
// backgrounds of the compiled-in resource tree, and the edition pictures
// that the player reads beside its executable.
//
//   make_player_art <icons dir> <qss dir> <bin dir>
//
// <icons dir> receives the pictures of ":/icons/gray1/", <qss dir> those of
// ":/qss/gray1/" and <bin dir> "window.png" and "logo_small.png". Everything
// is flat vector drawing without text, so no fonts are needed and every
// machine draws the same pictures.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <vector>

#include "ArtGlyphs.h"
#include "ArtPictures.h"
#include "ArtStrips.h"

namespace {

using namespace wjart;

bool Save(const QImage& image, const QString& dir, const char* name)
{
    const QString path = QDir(dir).filePath(QString::fromLatin1(name) + ".png");
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "make_player_art: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

struct Picture {
    const char* name;
    QImage image;
};

// The pictures of ":/icons/gray1/", each drawn for the family and size of the
// buttons that show it.
std::vector<Picture> IconPictures()
{
    const Family openFile = Thirds(123, 42);
    const Family openDir = Thirds(33, 42);
    const Family layoutButton = Thirds(17, 17);
    const Family settingBtn = Thirds(80, 80);
    return {
        // Title bar, settings dialog, About window, file information panel.
        {"menu", PlateStrip(kToolButton0, GlyphMenu, 0.7)},
        {"min", PlateStrip(kToolButton0, GlyphMin, 0.7)},
        {"max_normal", PlateStrip(kToolButton0, GlyphMaxNormal, 0.7)},
        {"max_max", PlateStrip(kToolButton0, GlyphMaxMax, 0.7)},
        {"exit", PlateStrip(kToolButton0, GlyphExit, 0.7)},
        // Sound and the play list's visibility.
        {"sound_off", PlateStrip(kToolButton, GlyphSoundOff)},
        {"sound_on", PlateStrip(kToolButton, GlyphSoundOn)},
        {"show", PlateStrip(kToolButton, GlyphShow)},
        {"hide", PlateStrip(kToolButton, GlyphHide)},
        // The play list's header.
        {"add", PlateStrip(kToolButton1, GlyphAdd)},
        {"clear", PlateStrip(kToolButton1, GlyphClear)},
        {"playMode", PlateStrip(kToolButton1, GlyphPlayMode)},
        {"search", PlateStrip(kSearchBtn, GlyphSearch, 0.62)},
        // Play controls.
        {"stop", PlateStrip(kToolButton2, GlyphStop)},
        {"singleBack", PlateStrip(kToolButton2, GlyphSingleBack)},
        {"singleFoward", PlateStrip(kToolButton2, GlyphSingleFoward)},
        {"fast", PlateStrip(kToolButton2, GlyphFast)},
        {"slow", PlateStrip(kToolButton2, GlyphSlow)},
        {"playall", PlateStrip(kToolButton2, GlyphPlayAll)},
        {"stopall", PlateStrip(kToolButton2, GlyphStopAll)},
        {"fullScreen", PlateStrip(kToolButton2, GlyphFullScreen)},
        {"capture", PlateStrip(kToolButton2, GlyphCamera)},
        {"layout", PlateStrip(kToolButton2, GlyphLayout)},
        {"open", PlateStrip(kToolButton2, GlyphOpen)},
        {"stick0", PlateStrip(kToolButton2Stick, GlyphStick0)},
        {"stick1", PlateStrip(kToolButton2Stick, GlyphStick1)},
        {"stick2", PlateStrip(kToolButton2Stick, GlyphStick2)},
        {"zoom", PlateStrip(kToolButton3, GlyphZoom)},
        {"record", PlateStrip(kToolButton3, GlyphRecord)},
        {"play", RingStrip(kPlayButton, GlyphPlay)},
        {"pause", RingStrip(kPlayButton, GlyphPause)},
        {"close", DeleteStrip(kBtnDelete)},
        {"1x1", GridStrip(layoutButton, 1)},
        {"2x2", GridStrip(layoutButton, 2)},
        {"3x3", GridStrip(layoutButton, 3)},
        {"4x4", GridStrip(layoutButton, 4)},
        {"openFile", PillStrip(openFile, true)},
        {"openDir", PillStrip(openDir, false)},
        {"basic", TileStrip(settingBtn, GlyphGear)},
        {"capture2", TileStrip(settingBtn, GlyphCamera)},
        // Backgrounds.
        {"background", Background()},
        {"titleBackground", TitleBackground()},
        {"title", Bar(200, 30, QColor(122, 12, 36), QColor(84, 0, 17), false)},
        {"leftFrame", Bar(270, 45, QColor(112, 8, 30), QColor(78, 0, 15), true)},
        {"rightFrame", Bar(200, 45, QColor(112, 8, 30), QColor(78, 0, 15), false)},
        {"groove", Track(QColor(40, 0, 8), QColor(56, 4, 16))},
        {"addpage", Track(QColor(255, 255, 255, 50), QColor(255, 255, 255, 70))},
        {"subpage", Track(QColor(240, 92, 110), QColor(196, 36, 62))},
        {"cursor", Cursor()},
        {"photo", Photo()},
    };
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_player_art <icons dir> <qss dir> <bin dir>\n");
        return 2;
    }
    const QString icons = QString::fromLocal8Bit(argv[1]);
    const QString qss = QString::fromLocal8Bit(argv[2]);
    const QString bin = QString::fromLocal8Bit(argv[3]);
    for (const QString& dir : {icons, qss, bin}) {
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "make_player_art: cannot make %s\n", qPrintable(dir));
            return 1;
        }
    }
    bool ok = true;
    for (const Picture& picture : IconPictures())
        ok = Save(picture.image, icons, picture.name) && ok;
    ok = Save(SearchMark(), qss, "search") && ok;
    ok = Save(Handle(), qss, "handle") && ok;
    ok = Save(WindowIcon(), bin, "window") && ok;
    ok = Save(LogoSmall(), bin, "logo_small") && ok;
    return ok ? 0 : 1;
}
