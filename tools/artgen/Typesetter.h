// Anti-aliased text in DejaVu Sans and DejaVu Sans Bold, found through
// fontconfig and drawn with FreeType. The artwork needs the same faces on every
// machine, so any other face that fontconfig offers instead is refused.
#pragma once

#include "Canvas.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace artgen {

enum class Weight { REGULAR, BOLD };
enum class Align { LEFT, CENTRE };

struct TextStyle {
    Weight weight = Weight::BOLD;
    int size = 16; // pixels per em
    Rgba colour = rgb(0, 0, 0);
};

class Typesetter {
public:
    // Loads both faces; returns null (after one line on stderr) when one is missing.
    static std::unique_ptr<Typesetter> create();
    ~Typesetter();
    Typesetter(const Typesetter&) = delete;
    Typesetter& operator=(const Typesetter&) = delete;

    // Width of the text's advances in pixels.
    int measure(std::string_view text, const TextStyle& style) const;
    // Height of a capital letter, used to centre a line optically.
    int capHeight(const TextStyle& style) const;
    // The largest size not above style.size at which every text fits maxWidth.
    int fittingSize(const std::vector<std::string>& texts, TextStyle style, int maxWidth) const;

    // Draws one line with its baseline at y, starting at x.
    void drawLine(Canvas& canvas, std::string_view text, int x, int baseline, const TextStyle& style) const;
    // Draws one line whose capitals are centred vertically in the box.
    void drawInBox(Canvas& canvas, std::string_view text, const Box& box, const TextStyle& style, Align align) const;
    // Breaks the text into lines no wider than the box and centres the block
    // of lines vertically in the box. A '\n' always starts a new line.
    void drawWrapped(Canvas& canvas, std::string_view text, const Box& box, const TextStyle& style, Align align) const;
    std::vector<std::string> wrap(std::string_view text, const TextStyle& style, int maxWidth) const;

private:
    struct Faces;
    explicit Typesetter(std::unique_ptr<Faces> faces);
    std::unique_ptr<Faces> m_faces;
};

} // namespace artgen
