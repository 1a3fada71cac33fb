#include "base/added_texts.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// The enum's last value; a text added after it must move this.
constexpr auto kLast = AddedText::AwayFor;

constexpr LanguageId kLanguages[] { LanguageId::Polish, LanguageId::English, LanguageId::Norwegian };

}

TEST(AddedTexts, EveryTextHasItsOwnRowInEveryLanguage)
{
    for (int row = 0; row <= static_cast<int>(kLast); ++row) {
        const auto text = static_cast<AddedText>(row);
        SCOPED_TRACE(row);
        for (LanguageId language : kLanguages)
            EXPECT_FALSE(TextIn(text, language).empty()) << static_cast<int>(language);
    }
    EXPECT_EQ(TextIn(AddedText::NetworkCamera, LanguageId::Polish), "Kamera sieciowa");
    EXPECT_EQ(TextIn(AddedText::NetworkCamera, LanguageId::Norwegian), "Nettverkskamera");
    EXPECT_EQ(TextIn(AddedText::PassthroughTip, LanguageId::English).substr(0, 6), "H.264,");
}

TEST(AddedTexts, SentencesAreTranslatedNotCopied)
{
    // Only a protocol's own name may read the same in two languages.
    const AddedText sentences[] { AddedText::NetworkCamera, AddedText::StreamUrlHint, AddedText::StreamUrlTip,
        AddedText::Passthrough, AddedText::PassthroughTip, AddedText::NothingRecorded, AddedText::DetectionMask,
        AddedText::SourceLost, AddedText::ConnectingToStream, AddedText::ReasonReadFailed, AddedText::ReasonCannotStart,
        AddedText::NotifyOffline, AddedText::OfflineAlert, AddedText::BackAlert };
    for (AddedText text : sentences) {
        SCOPED_TRACE(static_cast<int>(text));
        EXPECT_NE(TextIn(text, LanguageId::Polish), TextIn(text, LanguageId::English));
        EXPECT_NE(TextIn(text, LanguageId::Norwegian), TextIn(text, LanguageId::English));
    }
}

}
