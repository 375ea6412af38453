// Every picture the programs show, by resource id, and the program icons.
#pragma once

#include "Canvas.h"
#include "Typesetter.h"

#include <functional>
#include <string>
#include <vector>

namespace artgen {

using Painter = std::function<void(Canvas&, const Typesetter&)>;

struct Picture {
    int id;
    int width;
    int height;
    Painter paint;
};

struct Icon {
    std::string program; // the folder under the output tree
    int size;
    Painter paint;
};

// In id order. The text sizes of label families are measured with type.
std::vector<Picture> pictureCatalogue(const Typesetter& type);
std::vector<Icon> iconCatalogue();
// The sizes the desktop's icon theme is given, each drawn on its own, besides
// the icon compiled into the program.
inline constexpr int DESKTOP_ICON_SIZES[] = { 16, 22, 24, 32, 48, 64, 128, 256 };

// Draws a picture on a white canvas of its size.
Canvas render(const Picture& picture, const Typesetter& type);

} // namespace artgen
