// artgen: draws the pictures, sounds and icons of Melodex and Hopgate.
//
//   artgen OUTDIR                   writes OUTDIR/melodex/images/<id>.gif,
//                                   OUTDIR/melodex/sounds/<id>.wav and
//                                   OUTDIR/{melodex,hopgate}/icon.png and
//                                   OUTDIR/{melodex,hopgate}/icons/<size>.png
//   artgen --contact-sheet OUT.png  writes every picture, labelled, into one PNG
//
// The output depends on nothing but this program and the fonts, so running it
// again gives the same bytes.
#include "ContactSheet.h"
#include "Palette.h"
#include "Pictures.h"
#include "Sounds.h"
#include "Typesetter.h"
#include "Writers.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;
using namespace artgen;

namespace {

// Success is judged by the error code, because create_directories also returns false when the
// folder already exists.
bool makeFolder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        std::fprintf(stderr, "artgen: cannot create %s: %s\n", folder.c_str(), error.message().c_str());
    return !error;
}

// Stops at the first failure and leaves the files already written in place.
bool writeTree(const fs::path& root, const Typesetter& type)
{
    fs::path images = root / "melodex" / "images", sounds = root / "melodex" / "sounds";
    if (!makeFolder(images) || !makeFolder(sounds))
        return false;
    Palette palette;
    for (const Picture& picture : pictureCatalogue(type)) {
        Canvas canvas = render(picture, type);
        // The palette that picks the indices also supplies the file's colour table, so both must
        // be the same object.
        if (!writeGif(images / (std::to_string(picture.id) + ".gif"), picture.width, picture.height,
                      palette.quantise(canvas), palette))
            return false;
    }
    for (const Sound& sound : soundCatalogue())
        if (!writeWav(sounds / (std::to_string(sound.id) + ".wav"), SOUND_RATE, sound.samples))
            return false;
    for (const Icon& icon : iconCatalogue()) {
        // Starts fully transparent, so whatever the painter leaves untouched stays clear in the
        // PNG.
        Canvas canvas(icon.size, icon.size, Rgba { 0, 0, 0, 0 });
        icon.paint(canvas, type);
        if (!makeFolder(root / icon.program) || !writePng(root / icon.program / "icon.png", canvas, true))
            return false;
        fs::path sized = root / icon.program / "icons";
        if (!makeFolder(sized))
            return false;
        // The painter is not passed a size; the canvas is all that tells it how large to draw.
        for (int size : DESKTOP_ICON_SIZES) {
            Canvas drawn(size, size, Rgba { 0, 0, 0, 0 });
            icon.paint(drawn, type);
            if (!writePng(sized / (std::to_string(size) + ".png"), drawn, true))
                return false;
        }
    }
    return true;
}

// The picture as the GIF stores it: every pixel replaced by its table colour.
Canvas asStored(const Canvas& canvas, Palette& palette)
{
    Canvas stored(canvas.width(), canvas.height(), colour::WHITE);
    std::vector<std::uint8_t> indices = palette.quantise(canvas);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            stored.blend(x, y, palette.colours()[indices[static_cast<std::size_t>(y) * canvas.width() + x]], 1);
    return stored;
}

// Pictures go through asStored so that the sheet shows the GIF colours, while icons are added as
// painted because they are saved as PNG. Each icon appears once, at icon.size, without its desktop
// sizes. A picture's label reads like "101  40x30".
bool writeContactSheet(const fs::path& out, const Typesetter& type)
{
    Palette palette;
    std::vector<SheetEntry> entries;
    for (const Picture& picture : pictureCatalogue(type))
        entries.push_back(
            { std::to_string(picture.id) + "  " + std::to_string(picture.width) + "x" + std::to_string(picture.height),
              asStored(render(picture, type), palette) });
    for (const Icon& icon : iconCatalogue()) {
        Canvas canvas(icon.size, icon.size, Rgba { 0, 0, 0, 0 });
        icon.paint(canvas, type);
        entries.push_back({ icon.program + " icon", canvas });
    }
    return writePng(out, contactSheet(entries, type), false);
}

// Status 2 marks a wrong command line; main returns 1 when the fonts or the writing fail.
int usage()
{
    std::fprintf(stderr, "usage: artgen OUTDIR | artgen --contact-sheet OUT.png\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool sheet = argc == 3 && std::string_view(argv[1]) == "--contact-sheet";
    // A single argument starting with "-" is refused, so "--contact-sheet" without a file name
    // prints the usage instead of creating a folder of that name. The argc test comes first, so
    // argv[1] is read only when it exists.
    if (!sheet && (argc != 2 || std::string_view(argv[1]).starts_with("-")))
        return usage();
    // The fonts are loaded before anything is written, so a missing face leaves the output folder
    // untouched.
    std::unique_ptr<Typesetter> type = Typesetter::create();
    if (!type)
        return 1;
    bool ok = sheet ? writeContactSheet(argv[2], *type) : writeTree(argv[1], *type);
    return ok ? 0 : 1;
}
