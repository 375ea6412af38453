#pragma once

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Font.h"
#include "shell/MelodexScreen.h"

#include <memory>
#include <string>

// Four help topics as a list; Up and Down move the highlight, Return opens
// the highlighted topic on a page of its own, Back returns to the list and
// from there to the main menu.
class HelpScreen : public MelodexScreen {
public:
    static constexpr int32_t TOPIC_COUNT = 4;
    static constexpr int32_t TEXT_CAPACITY = 512; // characters, the terminator included
    static constexpr platform::Color highlightColour = platform::rgb(255, 252, 0);

    HelpScreen(const platform::Module&, platform::Window&);

    void paint(platform::PaintStruct&, const platform::Rect& clientRect) override;
    int32_t onKey(uint32_t key, intptr_t keyData) override;
    void activate() override;
    void deactivate() override;
    void showTopic();

    int32_t selected() const { return m_selectedTopic; }
    bool isShowingTopic() const { return m_showingTopic; }
    // What topic's page says.
    std::u16string topicText(int32_t topic) const;

private:
    void drawTopicList(platform::DeviceContext&);
    void drawTopicText(platform::DeviceContext&);

    std::unique_ptr<platform::Bitmap> m_headerBanner;
    std::unique_ptr<platform::Font> m_helpFont; // none when no face can be loaded: the default font stands in
    platform::Brush m_highlightBrush { highlightColour };
    bool m_showingTopic = false;
    int32_t m_selectedTopic = 0;
};
