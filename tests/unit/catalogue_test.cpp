// The catalogue holds the exact Shift-JIS bytes of every message and its
// English text. Each Japanese text is decoded from code page 932 and compared
// with the text as written here in UTF-8, so a wrong byte, a lookalike
// character or a missing line shows; each English text is compared as it is.
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/catalogue.h"

namespace {

// Decodes code page 932 bytes to UTF-8. Returns 0 when the converter is
// missing or a byte sequence is not valid code page 932.
int DecodeCodePage932(const std::string& bytes, std::string& text) {
    iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return 0;
    }
    std::string input = bytes;
    std::vector<char> output(bytes.size() * 4 + 16);
    char* in = &input[0];
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    std::size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1) || inLeft != 0) {
        return 0;
    }
    text.assign(output.data(), output.size() - outLeft);
    return 1;
}

// The characters easily taken for ASCII are written as escapes: U+3000
// ideographic space, U+3001 ideographic comma, U+30FC prolonged sound mark,
// U+FF11 full-width digit one.
const char kUsageText[] =
    "datemark ver1.1\u3000=== 日時をファイル名に付加する (ファイル名+日時)===\n"
    "Usage: datemark [-options] (infile)\n"
    "Options:\n"
    " -t: コピ\u30FC\u3001リネ\u30FCムしたファイルの更新日時も変更する\n"
    " -s: 入力ファイルの更新日時だけ変更し\u3001リネ\u30FCム\u3001コピ\u30FCしない(touch.exeと同じ)\n"
    " -r: 現在の日時を付加した名前にリネ\u30FCムする(default)\n"
    " -c: 現在の日時を付加した名前でコピ\u30FCを作成する\n"
    " -f: フォルダも対象にする(対象外がdefault)\n"
    " -x: 日付+ファイル名形式にする\n";

// The Linux build's usage: -s is like touch.
const char kLinuxUsageText[] =
    "datemark ver1.1\u3000=== 日時をファイル名に付加する (ファイル名+日時)===\n"
    "Usage: datemark [-options] (infile)\n"
    "Options:\n"
    " -t: コピ\u30FC\u3001リネ\u30FCムしたファイルの更新日時も変更する\n"
    " -s: 入力ファイルの更新日時だけ変更し\u3001リネ\u30FCム\u3001コピ\u30FCしない(touchと同じ)\n"
    " -r: 現在の日時を付加した名前にリネ\u30FCムする(default)\n"
    " -c: 現在の日時を付加した名前でコピ\u30FCを作成する\n"
    " -f: フォルダも対象にする(対象外がdefault)\n"
    " -x: 日付+ファイル名形式にする\n";

const char kLongOptionsText[] =
    "ロングオプション:\n"
    " --dry-run: 何も変更せず\u3001実行したときの出力だけを表示する\n"
    " --unstamped: 名前の日時の位置に日時が付いているファイルは対象にしない\n"
    " --jobs N: N 個のワ\u30FCカ\u30FCで並行してコピ\u30FC\u3001日時変更する (1: 1 つずつ)\n"
    " -h, -H, --help: このヘルプを表示する\n"
    " -V, -v, --version: バ\u30FCジョンを表示する\n"
    " --: 次の引数は - で始まっていてもファイル名とする\n";

const char kLongOptionsEnglish[] =
    "Long options:\n"
    " --dry-run: write what the run would write and change nothing\n"
    " --unstamped: leave out entries whose name already carries a stamp where this run would put one\n"
    " --jobs N: copy or re-time with N workers side by side (1: one at a time)\n"
    " -h, -H, --help: show this help\n"
    " -V, -v, --version: show the version\n"
    " --: the next argument is the file name, even if it begins with -\n";

const char kUsageEnglish[] =
    "datemark ver1.1 === adds the date and time to file names (name+datetime) ===\n"
    "Usage: datemark [-options] (infile)\n"
    "Options:\n"
    " -t: also set the times of the copied or renamed file\n"
    " -s: only set the times of the input file; no rename, no copy (like touch)\n"
    " -r: rename to the name with the current date and time added (default)\n"
    " -c: make a copy under the name with the current date and time added\n"
    " -f: act on folders too (by default they are skipped)\n"
    " -x: put the date and time before the file name\n";

const char kNoCodePage[] = "\nError: system code page access failure; MBCS table not initialized\n";

struct Entry {
    const char* name;
    Message message;
    const char* text;     // UTF-8
    const char* english;
    std::size_t bytes;    // stored length; 0 where the table gives none
    int hasArgument;
};

const std::vector<Entry>& Catalogue() {
    static const std::vector<Entry> entries = {
        {"MsgUsage", MsgUsage, kUsageText, kUsageEnglish, 0, 0},
        {"MsgOneFileOnly", MsgOneFileOnly, "ファイル名は\uFF11つだけ指定してください\n", "Give only one file name\n", 37, 0},
        {"MsgNoCurrentDir", MsgNoCurrentDir, "カレントディレクトリが取得できません\n",
         "The current directory cannot be read\n", 37, 0},
        {"MsgFileNotFound", MsgFileNotFound, "ファイル(%s)が見つかりません\n", "File (%s) not found\n", 29, 1},
        {"MsgFrom", MsgFrom, "From = %s\n", "From = %s\n", 10, 1},
        {"MsgTo", MsgTo, "To   = %s\n", "To   = %s\n", 10, 1},
        {"MsgTimeFailed", MsgTimeFailed, "ファイル日時変更\u3000失敗\n", "Setting the file times failed\n", 23, 0},
        {"MsgCopyFailed", MsgCopyFailed, "コピ\u30FC\u3000失敗!!\n", "Copy failed!!\n", 15, 0},
        {"MsgRenameFailed", MsgRenameFailed, "リネ\u30FCム\u3000失敗!!\n", "Rename failed!!\n", 17, 0},
        {"MsgTimeFailedAfter", MsgTimeFailedAfter, "ファイル日時変更\u3000失敗!!\n",
         "Setting the file times failed!!\n", 25, 0},
        {"MsgNoCodePage", MsgNoCodePage, kNoCodePage, kNoCodePage, 0, 0},
        {"MsgUnknownOption", MsgUnknownOption, "不明なオプション '%s'\n", "unknown option '%s'\n", 0, 1},
        {"MsgNoTarget", MsgNoTarget, "ファイル名が指定されていません\n", "no file name given\n", 0, 0},
        {"MsgTooManyArguments", MsgTooManyArguments, "引数が多すぎます (5つまで)\n",
         "too many arguments (at most five)\n", 0, 0},
        {"MsgWriteError", MsgWriteError, "書き込みエラ\u30FC: %s\n", "write error: %s\n", 0, 1},
        {"MsgVersion", MsgVersion, "datemark %s\nMIT License\n", "datemark %s\nMIT License\n", 0, 1},
        {"MsgCannotReadFolder", MsgCannotReadFolder, "フォルダが読めません: %s\n", "cannot read the folder %s\n", 0, 1},
        {"MsgRefusedOutsideDirectory", MsgRefusedOutsideDirectory, "新しい名前が元のフォルダの外になります",
         "the new name lies outside the entry's directory", 0, 0},
        {"MsgRefusedOthersLink", MsgRefusedOthersLink, "他のユ\u30FCザ\u30FCの項目へのリンクです",
         "a link that leads to another user's entry", 0, 0},
        {"MsgRefusedUnsafeFolderRename", MsgRefusedUnsafeFolderRename,
         "このファイルシステムではフォルダの中身が失われます", "this file system would lose the folder's contents", 0, 0},
        {"MsgRefusedFolderWithoutF", MsgRefusedFolderWithoutF, "フォルダです (-f でフォルダも対象になります)",
         "is a folder (-f acts on folders)", 0, 0},
        {"MsgRefusedCopyHoldsItself", MsgRefusedCopyHoldsItself, "コピ\u30FCがそれ自身を含むことになります",
         "the copy would hold itself", 0, 0},
        {"MsgRefusedChangedType", MsgRefusedChangedType, "一覧の取得後に種類が変わりました",
         "its type changed after it was listed", 0, 0},
        {"MsgRefusedNotFileOrFolder", MsgRefusedNotFileOrFolder, "ファイルでもフォルダでもありません",
         "not a file or a folder", 0, 0},
        {"MsgRefusedNotTheCopy", MsgRefusedNotTheCopy, "別のフォルダがコピーの名前を取りました",
         "another folder took the copy's name as it was given", 0, 0},
        {"MsgCopyLeft", MsgCopyLeft, "(未完成のコピーは %s に残っています)", "(the unfinished copy is left as %s)", 0,
         1},
        {"MsgLinuxUsage", MsgLinuxUsage, kLinuxUsageText, kUsageEnglish, 0, 0},
        {"MsgLongOptions", MsgLongOptions, kLongOptionsText, kLongOptionsEnglish, 0, 0},
        {"MsgOneFileQuotePattern", MsgOneFileQuotePattern,
         "ファイル名は\uFF11つだけ指定してください (パタ\u30FCンは引用符で囲んでください: datemark '*.log')\n",
         "Give only one file name; quote a pattern so that the shell leaves it to datemark: datemark '*.log'\n", 0,
         0},
        {"MsgCannotRename", MsgCannotRename, "リネ\u30FCム\u3000失敗!!", "cannot rename", 0, 0},
        {"MsgCannotCopy", MsgCannotCopy, "コピ\u30FC\u3000失敗!!", "cannot copy", 0, 0},
        {"MsgCannotSetTimes", MsgCannotSetTimes, "ファイル日時変更\u3000失敗", "cannot set the times of", 0, 0},
        {"MsgCannotSetTimesAfter", MsgCannotSetTimesAfter, "ファイル日時変更\u3000失敗!!",
         "cannot set the times of", 0, 0},
        {"MsgCannotAccess", MsgCannotAccess, "アクセスできません", "cannot access", 0, 0},
        {"MsgAllMatchesStamped", MsgAllMatchesStamped, "ファイル(%s)はすべて日時付きです\n",
         "every entry that %s matches already carries a stamp\n", 0, 1},
        {"MsgOnlyFolders", MsgOnlyFolders, "%s: フォルダだけが一致しました (-f でフォルダも対象になります)\n",
         "%s: only folders matched (-f acts on folders)\n", 0, 1},
        {"MsgDotTarget", MsgDotTarget, "%s: . と .. はそのフォルダの中からは変更できません\n",
         "%s: . and .. name folders that cannot be stamped from inside themselves\n", 0, 1},
        {"MsgBadJobs", MsgBadJobs, "--jobs には 1 から 64 までの数を指定してください\n",
         "--jobs takes a count of workers from 1 to 64\n", 0, 0},
        {"MsgRefusedTargetLink", MsgRefusedTargetLink, "リンクをたどりません: %s\n",
         "will not follow the link %s\n", 0, 1},
    };
    return entries;
}

TEST(Catalogue, EveryTextDecodesToItsCatalogueText) {
    std::string probe;
    ASSERT_EQ(DecodeCodePage932("\x83\x5C", probe), 1) << "iconv cannot convert from CP932";
    ASSERT_EQ(probe, "\u30BD");  // the katakana so
    for (const Entry& e : Catalogue()) {
        std::string decoded;
        ASSERT_EQ(DecodeCodePage932(kCatalogue[e.message].japanese, decoded), 1)
            << e.name << " is not valid code page 932";
        EXPECT_EQ(decoded, e.text) << e.name;
    }
}

// Every message has its row, in the order of the enumeration, and every row
// both texts.
TEST(Catalogue, OneRowPerMessageWithBothTexts) {
    ASSERT_EQ(Catalogue().size(), static_cast<std::size_t>(kMessageCount));
    for (int i = 0; i < kMessageCount; ++i) {
        EXPECT_EQ(kCatalogue[i].message, i);
        ASSERT_NE(kCatalogue[i].japanese, nullptr) << i;
        ASSERT_NE(kCatalogue[i].english, nullptr) << i;
    }
    for (const Entry& e : Catalogue()) {
        EXPECT_STREQ(kCatalogue[e.message].english, e.english) << e.name;
    }
}

TEST(Catalogue, EnglishTextsAreAscii) {
    for (const CatalogueRow& row : kCatalogue) {
        for (const char* p = row.english; *p != '\0'; ++p) {
            ASSERT_LT(static_cast<unsigned char>(*p), 0x80) << row.english;
        }
    }
}

TEST(Catalogue, StoredLengthsMatchTheTable) {
    for (const Entry& e : Catalogue()) {
        if (e.bytes != 0) {
            EXPECT_EQ(std::strlen(kCatalogue[e.message].japanese), e.bytes) << e.name;
        }
    }
}

// No printf reads these texts: the console writer puts the argument in
// place of the first "%s", found byte by byte. So that place is the only
// "%" of a text that takes an argument, since a second "%s" would go out as
// it stands, and a text without an argument holds none.
TEST(Catalogue, PercentOnlyInTheOneArgumentPlace) {
    for (const Entry& e : Catalogue()) {
        for (const std::string stored : {kCatalogue[e.message].japanese, kCatalogue[e.message].english}) {
            const auto percents = std::count(stored.begin(), stored.end(), '%');
            if (e.hasArgument == 1) {
                EXPECT_EQ(percents, 1) << e.name;
                EXPECT_NE(stored.find("%s"), std::string::npos) << e.name;
            } else {
                EXPECT_EQ(percents, 0) << e.name;
            }
        }
    }
}

// The code page failure line stands between two line ends of its own, and
// the version is two lines, the help's long options seven. A reason is the
// end of a failure message, which the console ends, and a verb stands
// before the entry's path, so neither holds a line feed at all.
TEST(Catalogue, SingleLinesAndANineLineUsage) {
    for (const Entry& e : Catalogue()) {
        // The refusals' reasons end a message; the verbs of a failed
        // entry's message stand before its path. Neither ends a line.
        const bool reason = (e.message >= MsgRefusedOutsideDirectory && e.message <= MsgCopyLeft) ||
                            (e.message >= MsgCannotRename && e.message <= MsgCannotAccess);
        for (const std::string stored : {kCatalogue[e.message].japanese, kCatalogue[e.message].english}) {
            const auto lines = std::count(stored.begin(), stored.end(), '\n');
            const int expected = e.message == MsgUsage || e.message == MsgLinuxUsage   ? 9
                                 : e.message == MsgLongOptions                          ? 7
                                 : e.message == MsgNoCodePage || e.message == MsgVersion ? 2
                                 : reason                                                 ? 0
                                                                                          : 1;
            EXPECT_EQ(lines, expected) << e.name;
            ASSERT_FALSE(stored.empty()) << e.name;
            EXPECT_EQ(stored.back() == '\n', !reason) << e.name;
            EXPECT_EQ(stored.find('\r'), std::string::npos) << e.name;
        }
    }
}

}  // namespace
