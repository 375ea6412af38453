#pragma once

#include "history/TagRecord.h"
#include "shell/Navigation.h"
#include "support/AppFixture.h"

#include <memory>

// Melodex started and past its splash, with a way to open the results screen
// on a record as the analyzing and manage screens do.
class ResultsFixture : public testing_support::AppFixture {
protected:
    explicit ResultsFixture(int32_t width = 240, int32_t height = 320)
        : AppFixture(width, height)
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(start());
        advance(3000);
        ASSERT_EQ(screen(), SCREEN_MAIN_MENU);
    }
    // Opens the results screen on record (none: the no-match look) and paints it.
    void showResults(std::shared_ptr<TagRecord> record)
    {
        switchScreen(SCREEN_RESULTS);
        currentScreen()->setRecord(std::move(record));
        pump();
    }
    // Leaves to the main menu, which ends the visit.
    void leave()
    {
        switchScreen(SCREEN_MAIN_MENU);
        pump();
    }
    static std::shared_ptr<TagRecord> song()
    {
        auto record = std::make_shared<TagRecord>();
        record->tagNumber = 7;
        record->artist = u"Band";
        record->trackTitle = u"Song";
        record->smsMessage = "I just heard Song by Band";
        return record;
    }
};
