// The Linux layer's choice of the messages' language, as gettext makes it:
// LANGUAGE where it is set and the messages locale is not C or POSIX, its
// first entry with a catalogue deciding (English where none has one), else
// the messages locale's own language.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/internal.h"

namespace {

TEST(MessagesInJapanese, FromLanguageOrTheMessagesLocale) {
    struct Case {
        const char* locale;     // what setlocale made of LC_ALL, LC_MESSAGES and LANG
        const char* languages;  // LANGUAGE, nullptr when unset
        bool japanese;
    };
    const std::vector<Case> cases = {
        {"ja_JP.UTF-8", nullptr, true},
        {"ja_JP.sjis", nullptr, true},
        {"ja", nullptr, true},
        {"ja_JP@euro", nullptr, true},
        {"en_US.UTF-8", nullptr, false},
        {"C.UTF-8", nullptr, false},
        {"C", nullptr, false},
        {"POSIX", nullptr, false},
        {"jam_XX.UTF-8", nullptr, false},
        {nullptr, nullptr, false},
        // LANGUAGE decides where the locale is not C or POSIX.
        {"ja_JP.UTF-8", "en", false},
        {"ja_JP.UTF-8", "en_GB:ja", false},
        {"en_US.UTF-8", "ja", true},
        {"en_US.UTF-8", "fr:de:ja_JP", true},
        {"C.UTF-8", "ja", true},
        // An empty LANGUAGE leaves the locale's own language; one without a
        // language that has a catalogue leaves the texts untranslated.
        {"ja_JP.UTF-8", "", true},
        {"ja_JP.UTF-8", "fr:de", false},
        {"ja_JP.UTF-8", "::", false},
        // Under C and POSIX, LANGUAGE is not read.
        {"C", "ja", false},
        {"POSIX", "ja", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale != nullptr ? c.locale : "(null)") + " LANGUAGE=" +
                     (c.languages != nullptr ? c.languages : "(unset)"));
        EXPECT_EQ(platform::posix::MessagesInJapanese(c.locale, c.languages), c.japanese);
    }
}

}  // namespace
