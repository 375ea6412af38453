// One PNG showing every picture as stored (after quantisation), labelled with
// its id and size, and the program icons, for reviewing the artwork at a glance.
#pragma once

#include "Canvas.h"
#include "Typesetter.h"

#include <string>
#include <vector>

namespace artgen {

struct SheetEntry {
    std::string label;
    Canvas picture;
};

Canvas contactSheet(const std::vector<SheetEntry>& entries, const Typesetter& type);

} // namespace artgen
