#pragma once

#include "platform/Bitmap.h"
#include "shell/MelodexScreen.h"

#include <memory>
#include <optional>
#include <string>

// Tells the user that the song could not be identified; the left soft key
// leads back to the main menu. Two separate objects of this class serve
// failed identifications and recordings that could not start.
class ErrorScreen : public MelodexScreen {
public:
    static constexpr size_t MESSAGE_CAPACITY = 1023; // characters, without the terminator

    ErrorScreen(const platform::Module&, platform::Window&);

    void paint(platform::PaintStruct&, const platform::Rect& clientRect) override;
    int32_t onKey(uint32_t key, intptr_t keyData) override;
    void activate() override;

    // Keeps a copy of text (at most MESSAGE_CAPACITY characters) in place of the last one.
    void setMessage(std::u16string_view text) override;
    const std::optional<std::u16string>& message() const { return m_messageText; }

private:
    std::unique_ptr<platform::Bitmap> m_headerBanner;
    std::unique_ptr<platform::Bitmap> m_errorPicture;
    // Only stored: the picture already says all the user needs.
    std::optional<std::u16string> m_messageText;
};
