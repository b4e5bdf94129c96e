/*
 * Checks the English and Japanese texts that CauseWords and UndoReasonWords give for errors and
 * undo reasons. One table of reasons is first held against the Kind enum for completeness; then
 * each row is worded in each language and searched for the values it carries. A second test walks
 * the numeric range of Cause in the same way. Apart from the empty text for an unspecified cause,
 * the tests look for substrings instead of whole sentences, so wording can change as long as the
 * values stay in it.
 */
#include "window_rules/cause_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

namespace {

using repair::Cause;
using window_rules::Language;
using Kind = repair::UndoReason::Kind;

// The IsAscii check on undo reasons takes English to be the one language written in pure ASCII;
// another such language added here would fail it.
constexpr Language kLanguages[] = {Language::English, Language::Japanese};

bool IsAscii(const std::string& text) {
    // Without the cast, a byte such as 0xE3 is negative where char is signed, so it would count as
    // below 0x80 and Japanese would pass for ASCII. Empty text gives true, which is why emptiness
    // is tested separately.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The words of the system's error `number` in `language`, as a cause gives them.
std::string SystemWords(int number, Language language) {
    return window_rules::CauseWords(repair::Error("m", "/p", Cause::System, number), language);
}

// Each reason in both languages: words of their own, in that language, that
// hold the reason's values.
TEST(CauseWords, EveryUndoReasonHasWordsOfItsOwnWithItsValues) {
    struct Case {
        repair::UndoReason reason;
        // Numbers are searched for as plain decimal digits, so 4660 worded as "4,660" would fail.
        std::vector<std::string> values;  // in the words of both languages
    };
    const std::string folder = "/srv/data", sub = "/srv/data/sub/";
    const std::string later = "/home/u/.local/state/qdrfix/journal/2026-12-16T11.journal";
    const Case cases[] = {
        {{.kind = Kind::NotOpened, .cause = Cause::Locked, .errorNumber = EWOULDBLOCK}, {}},
        {{.kind = Kind::NotOpened, .cause = Cause::SymbolicLink}, {}},
        {{.kind = Kind::NotOpened, .cause = Cause::NotRegularFile}, {}},
        {{.kind = Kind::NotOpened, .cause = Cause::TooShort}, {"110"}},
        {{.kind = Kind::NotOpened, .cause = Cause::ReadOnly}, {}},
        {{.kind = Kind::NotOpened, .cause = Cause::ForeignHardLink}, {}},
        {{.kind = Kind::NotOpened, .cause = Cause::System, .errorNumber = ENOENT}, {}},
        {{.kind = Kind::NotOpened}, {}},
        {{.kind = Kind::OutsideFolder, .text = folder}, {folder}},
        {{.kind = Kind::NotPlainPath, .text = folder}, {folder}},
        {{.kind = Kind::NotDataFile}, {".qdr"}},
        {{.kind = Kind::FolderNotOpened, .errorNumber = EACCES, .text = sub}, {sub}},
        {{.kind = Kind::FolderNotOpened, .text = sub}, {sub}},
        {{.kind = Kind::FolderNotFolder, .text = sub}, {sub}},
        {{.kind = Kind::UnknownOwner, .text = "1234"}, {"1234"}},
        {{.kind = Kind::OwnerRightsNotTaken, .text = "alice"}, {"alice"}},
        {{.kind = Kind::OtherUsersRightsNotHere}, {}},
        {{.kind = Kind::AnotherFile}, {}},
        {{.kind = Kind::AnotherFileSameInode}, {}},
        {{.kind = Kind::SizeChanged, .was = 256, .now = 300}, {"256", "300"}},
        {{.kind = Kind::WordNotAsWritten, .was = 4660, .now = 22136}, {"4660", "22136"}},
        {{.kind = Kind::LaterRun, .text = later}, {later}},
        {{.kind = Kind::ModifiedSince}, {}},
        {{.kind = Kind::WordChangedDuringUndo}, {}},
        {{.kind = Kind::KilledBeforeNoted}, {}},
        {{.kind = Kind::OnlyDeviceInodeSize}, {}},
    };
    std::set<Kind> kinds;
    for (const Case& c : cases) kinds.insert(c.reason.kind);
    // Needs kinds numbered from 0 without gaps, with OnlyDeviceInodeSize last: a kind added after
    // it would go unnoticed. NotOpened has eight rows but counts once, so a missing cause is not
    // caught here.
    for (int k = 0; k <= static_cast<int>(Kind::OnlyDeviceInodeSize); ++k)
        EXPECT_TRUE(kinds.contains(static_cast<Kind>(k))) << "kind " << k << " has no case";

    for (const Language language : kLanguages) {
        std::set<std::string> seen;
        for (const Case& c : cases) {
            const std::string words = window_rules::UndoReasonWords(c.reason, language);
            SCOPED_TRACE(words);
            EXPECT_FALSE(words.empty());
            EXPECT_EQ(IsAscii(words), language == Language::English);
            for (const std::string& value : c.values)
                EXPECT_NE(words.find(value), std::string::npos) << value;
            // A failed open says what the system said.
            if (c.reason.errorNumber != 0 && c.reason.cause != Cause::Locked) {
                // Two rows get here, ENOENT and EACCES. The Locked row carries EWOULDBLOCK, but
                // the condition leaves it out.
                EXPECT_NE(words.find(SystemWords(c.reason.errorNumber, language)),
                          std::string::npos);
            }
            // The two FolderNotOpened rows differ only in their error number, so the wording has
            // to show it to pass.
            EXPECT_TRUE(seen.insert(words).second) << "worded as another reason";
        }
    }
}

// Every cause the core knows has words in both languages; a journal that
// cannot be written says what the system said, and in English which command
// it stopped.
TEST(CauseWords, EveryCauseHasWordsInEachLanguage) {
    // A cause placed outside these two bounds is not checked.
    for (int c = static_cast<int>(Cause::System);
         c <= static_cast<int>(Cause::UntrustedJournalFolder); ++c) {
        // Every cause gets EIO, which the Journal check below looks for in the text.
        const repair::Error error("m", "/p", static_cast<Cause>(c), EIO);
        for (const Language language : kLanguages) {
            const std::string words = window_rules::CauseWords(error, language);
            SCOPED_TRACE(words);
            EXPECT_FALSE(words.empty()) << "cause " << c;
            if (language == Language::Japanese) {
                EXPECT_FALSE(IsAscii(words));
            }
            if (error.cause() == Cause::Journal) {
                EXPECT_NE(words.find(SystemWords(EIO, language)), std::string::npos);
            }
        }
    }
    // Unknown to the core, with no system error: nothing to say.
    for (const Language language : kLanguages)
        EXPECT_EQ(window_rules::CauseWords(repair::Error("m", "/p", Cause::Unspecified), language),
                  "");
    const repair::Error journal("m", "/j", Cause::Journal, EIO);
    // The same error is worded twice, so the difference must come from the Run argument alone.
    EXPECT_NE(window_rules::CauseWords(journal, Language::English, window_rules::Run::Undo)
                  .find("so the undo stopped"),
              std::string::npos);
    EXPECT_NE(window_rules::CauseWords(journal, Language::English, window_rules::Run::Rewrite)
                  .find("so the rewrite stopped"),
              std::string::npos);
}

}  // namespace
