/*
 * Holds the program's messages as constant data, each row pairing a message id with a Japanese
 * text in Shift JIS bytes and an English one. Nothing is computed here: callers such as RunMain
 * pass an id, and the row supplies the wording. The usage texts are arrays of their own, since the
 * Windows and Linux usage rows differ in Japanese but share the English array. A text with %s
 * counts on its caller for one argument, as RunMain gives with MsgFileNotFound, MsgUnknownOption
 * and MsgVersion.
 */
#include "console/catalogue.h"

namespace {

// The usage text's lines other than the one on -s, which names the tool
// that -s stands in for on each build:
// datemark ver1.1　=== 日時をファイル名に付加する (ファイル名+日時)===
// Usage: datemark [-options] (infile)
// Options:
//  -t: コピー、リネームしたファイルの更新日時も変更する
#define DATEMARK_USAGE_TOP \
    "datemark ver1.1\x81@=== \x93\xFA\x8E\x9E\x82\xF0\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x82\xC9\x95t\x89\xC1\x82\xB7\x82\xE9 (\x83t\x83@\x83" "C\x83\x8B\x96\xBC+\x93\xFA\x8E\x9E)===\n" \
    "Usage: datemark [-options] (infile)\n" \
    "Options:\n" \
    " -t: \x83R\x83s\x81[\x81" "A\x83\x8A\x83l\x81[\x83\x80\x82\xB5\x82\xBD\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x8DX\x90V\x93\xFA\x8E\x9E\x82\xE0\x95\xCF\x8DX\x82\xB7\x82\xE9\n"
//  -r: 現在の日時を付加した名前にリネームする(default)
//  -c: 現在の日時を付加した名前でコピーを作成する
//  -f: フォルダも対象にする(対象外がdefault)
//  -x: 日付+ファイル名形式にする
#define DATEMARK_USAGE_BOTTOM \
    " -r: \x8C\xBB\x8D\xDD\x82\xCC\x93\xFA\x8E\x9E\x82\xF0\x95t\x89\xC1\x82\xB5\x82\xBD\x96\xBC\x91O\x82\xC9\x83\x8A\x83l\x81[\x83\x80\x82\xB7\x82\xE9(default)\n" \
    " -c: \x8C\xBB\x8D\xDD\x82\xCC\x93\xFA\x8E\x9E\x82\xF0\x95t\x89\xC1\x82\xB5\x82\xBD\x96\xBC\x91O\x82\xC5\x83R\x83s\x81[\x82\xF0\x8D\xEC\x90\xAC\x82\xB7\x82\xE9\n" \
    " -f: \x83t\x83H\x83\x8B\x83_\x82\xE0\x91\xCE\x8F\xDB\x82\xC9\x82\xB7\x82\xE9(\x91\xCE\x8F\xDB\x8AO\x82\xAA" "default)\n" \
    " -x: \x93\xFA\x95t+\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x8C`\x8E\xAE\x82\xC9\x82\xB7\x82\xE9\n"

// Adjacent literals join into one string, so an edit to either macro reaches both Japanese usages,
// and only the -s line is kept twice. A hex escape takes in every hex digit that follows it, which
// is why some literals are broken in mid-character: the second byte of イ is 0x43, the letter C,
// and "\x83C" would be read as the single escape 0x83C, while "\x83" "C" gives the two bytes. A
// break is needed before 0-9, A-F and a-f, as in "\xAA" "default", but not before t or @. Writing
// the second byte as \x43 gives the same bytes.
const char kUsageJapanese[] =
    DATEMARK_USAGE_TOP
    //  -s: 入力ファイルの更新日時だけ変更し、リネーム、コピーしない(touch.exeと同じ)
    " -s: \x93\xFC\x97\xCD\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x8DX\x90V\x93\xFA\x8E\x9E\x82\xBE\x82\xAF\x95\xCF\x8DX\x82\xB5\x81" "A\x83\x8A\x83l\x81[\x83\x80\x81" "A\x83R\x83s\x81[\x82\xB5\x82\xC8\x82\xA2(touch.exe\x82\xC6\x93\xAF\x82\xB6)\n"
    DATEMARK_USAGE_BOTTOM;

// The Linux build's usage: -s is like touch, not touch.exe.
const char kUsageJapaneseLinux[] =
    DATEMARK_USAGE_TOP
    //  -s: 入力ファイルの更新日時だけ変更し、リネーム、コピーしない(touchと同じ)
    " -s: \x93\xFC\x97\xCD\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x8DX\x90V\x93\xFA\x8E\x9E\x82\xBE\x82\xAF\x95\xCF\x8DX\x82\xB5\x81" "A\x83\x8A\x83l\x81[\x83\x80\x81" "A\x83R\x83s\x81[\x82\xB5\x82\xC8\x82\xA2(touch\x82\xC6\x93\xAF\x82\xB6)\n"
    DATEMARK_USAGE_BOTTOM;

// This text serves both builds, so its -s line says touch where the Windows Japanese text says
// touch.exe. It shares no macro with the Japanese texts, so a new or changed option has to be
// entered here as well. The letters are those that ParseArguments switches on, which takes them in
// either case. -r and -c set the same field there, so the later one wins: "-c -r" renames. The
// version in the heading is part of the literal, whereas MsgVersion gets its number from
// DATEMARK_VERSION through its argument.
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

}  // namespace

// Fields run id, Japanese, English, and swapping the two texts would still compile. Both texts of
// a row have to agree on %s and on the closing newline, because the same call writes either.
// RunMain relies on that newline after MsgUnknownOption, MsgNoTarget and the like, where the usage
// follows directly. The MsgRefused and MsgCannot rows end without one, being pieces of a line.
// More rows than kMessageCount do not compile, but fewer do and leave empty rows at the end. The
// five in MsgTooManyArguments repeats the limit in ParseArguments, where argc may be 6 with the
// program's path.
const CatalogueRow kCatalogue[kMessageCount] = {
    {MsgUsage, kUsageJapanese, kUsageEnglish},
    // "ファイル名は１つだけ指定してください\n"
    {MsgOneFileOnly,
     "\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x82\xCD\x82P\x82\xC2\x82\xBE\x82\xAF\x8Ew\x92\xE8\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\n",
     "Give only one file name\n"},
    // "カレントディレクトリが取得できません\n"
    {MsgNoCurrentDir,
     "\x83J\x83\x8C\x83\x93\x83g\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xAA\x8E\xE6\x93\xBE\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n",
     "The current directory cannot be read\n"},
    // "ファイル(%s)が見つかりません\n"
    {MsgFileNotFound,
     "\x83t\x83@\x83" "C\x83\x8B(%s)\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n",
     "File (%s) not found\n"},
    // "From = %s\n"
    {MsgFrom,
     "From = %s\n",
     "From = %s\n"},
    // "To   = %s\n"
    {MsgTo,
     "To   = %s\n",
     "To   = %s\n"},
    // "ファイル日時変更　失敗\n"
    {MsgTimeFailed,
     "\x83t\x83@\x83" "C\x83\x8B\x93\xFA\x8E\x9E\x95\xCF\x8DX\x81@\x8E\xB8\x94s\n",
     "Setting the file times failed\n"},
    // "コピー　失敗!!\n"
    {MsgCopyFailed,
     "\x83R\x83s\x81[\x81@\x8E\xB8\x94s!!\n",
     "Copy failed!!\n"},
    // "リネーム　失敗!!\n"
    {MsgRenameFailed,
     "\x83\x8A\x83l\x81[\x83\x80\x81@\x8E\xB8\x94s!!\n",
     "Rename failed!!\n"},
    // "ファイル日時変更　失敗!!\n"
    {MsgTimeFailedAfter,
     "\x83t\x83@\x83" "C\x83\x8B\x93\xFA\x8E\x9E\x95\xCF\x8DX\x81@\x8E\xB8\x94s!!\n",
     "Setting the file times failed!!\n"},
    // "\nError: system code page access failure; MBCS table not initialized\n"
    {MsgNoCodePage,
     "\nError: system code page access failure; MBCS table not initialized\n",
     "\nError: system code page access failure; MBCS table not initialized\n"},
    // "不明なオプション '%s'\n"
    {MsgUnknownOption,
     "\x95\x73\x96\xBE\x82\xC8\x83\x49\x83\x76\x83\x56\x83\x87\x83\x93 '%s'\n",
     "unknown option '%s'\n"},
    // "ファイル名が指定されていません\n"
    {MsgNoTarget,
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC\x82\xAA\x8E\x77\x92\xE8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\n",
     "no file name given\n"},
    // "引数が多すぎます (5つまで)\n"
    {MsgTooManyArguments,
     "\x88\xF8\x90\x94\x82\xAA\x91\xBD\x82\xB7\x82\xAC\x82\xDC\x82\xB7 (5\x82\xC2\x82\xDC\x82\xC5)\n",
     "too many arguments (at most five)\n"},
    // "書き込みエラー: %s\n"
    {MsgWriteError,
     "\x8F\x91\x82\xAB\x8D\x9E\x82\xDD\x83\x47\x83\x89\x81\x5B: %s\n",
     "write error: %s\n"},
    {MsgVersion,
     "datemark %s\nMIT License\n",
     "datemark %s\nMIT License\n"},
    // "新しい名前が元のフォルダの外になります"
    {MsgRefusedOutsideDirectory,
     "\x90\x56\x82\xB5\x82\xA2\x96\xBC\x91\x4F\x82\xAA\x8C\xB3\x82\xCC\x83\x74\x83\x48\x83\x8B\x83\x5F\x82\xCC\x8A\x4F\x82\xC9\x82\xC8\x82\xE8\x82\xDC\x82\xB7",
     "the new name lies outside the entry's directory"},
    // "他のユーザーのリンクです"
    {MsgRefusedOthersLink,
     "\x91\xBC\x82\xCC\x83\x86\x81\x5B\x83\x55\x81\x5B\x82\xCC\x83\x8A\x83\x93\x83\x4E\x82\xC5\x82\xB7",
     "a link that another user owns"},
    // "このファイルシステムではフォルダの中身が失われます"
    {MsgRefusedUnsafeFolderRename,
     "\x82\xB1\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B\x83\x56\x83\x58\x83\x65\x83\x80\x82\xC5\x82\xCD\x83\x74\x83\x48\x83\x8B\x83\x5F\x82\xCC\x92\x86\x90\x67\x82\xAA\x8E\xB8\x82\xED\x82\xEA\x82\xDC\x82\xB7",
     "this file system would lose the folder's contents"},
    // "フォルダです (-f でフォルダも対象になります)"
    {MsgRefusedFolderWithoutF,
     "\x83\x74\x83\x48\x83\x8B\x83\x5F\x82\xC5\x82\xB7 (-f \x82\xC5\x83\x74\x83\x48\x83\x8B\x83\x5F\x82\xE0\x91\xCE\x8F\xDB\x82\xC9\x82\xC8\x82\xE8\x82\xDC\x82\xB7)",
     "is a folder (-f acts on folders)"},
    // The rows below are the Linux build's own texts in place of the
    // Windows command's: the usage, the help's long options, a second
    // target, and the verbs of a failed entry's message.
    {MsgLinuxUsage, kUsageJapaneseLinux, kUsageEnglish},
    // "ロングオプション:" and one line per long option
    {MsgLongOptions,
     "\x83\x8D\x83\x93\x83O\x83I\x83v\x83V\x83\x87\x83\x93:\n"
     // " --dry-run: 何も変更せず、実行したときの出力だけを表示する"
     " --dry-run: \x89\xBD\x82\xE0\x95\xCF\x8DX\x82\xB9\x82\xB8\x81" "A\x8E\xC0\x8Ds\x82\xB5\x82\xBD\x82\xC6\x82\xAB\x82\xCC\x8Fo\x97\xCD\x82\xBE\x82\xAF\x82\xF0\x95\\\x8E\xA6\x82\xB7\x82\xE9\n"
     // " --unstamped: 名前の日時の位置に日時が付いているファイルは対象にしない"
     " --unstamped: \x96\xBC\x91O\x82\xCC\x93\xFA\x8E\x9E\x82\xCC\x88\xCA\x92u\x82\xC9\x93\xFA\x8E\x9E\x82\xAA\x95t\x82\xA2\x82\xC4\x82\xA2\x82\xE9\x83t\x83@\x83" "C\x83\x8B\x82\xCD\x91\xCE\x8F\xDB\x82\xC9\x82\xB5\x82\xC8\x82\xA2\n"
     // " -h, -H, --help: このヘルプを表示する"
     " -h, -H, --help: \x82\xB1\x82\xCC\x83w\x83\x8B\x83v\x82\xF0\x95\\\x8E\xA6\x82\xB7\x82\xE9\n"
     // " -V, -v, --version: バージョンを表示する"
     " -V, -v, --version: \x83o\x81[\x83W\x83\x87\x83\x93\x82\xF0\x95\\\x8E\xA6\x82\xB7\x82\xE9\n"
     // " --: 次の引数は - で始まっていてもファイル名とする"
     " --: \x8E\x9F\x82\xCC\x88\xF8\x90\x94\x82\xCD - \x82\xC5\x8En\x82\xDC\x82\xC1\x82\xC4\x82\xA2\x82\xC4\x82\xE0\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x82\xC6\x82\xB7\x82\xE9\n",
     "Long options:\n"
     " --dry-run: write what the run would write and change nothing\n"
     " --unstamped: leave out entries whose name already carries a stamp where this run would put one\n"
     " -h, -H, --help: show this help\n"
     " -V, -v, --version: show the version\n"
     " --: the next argument is the file name, even if it begins with -\n"},
    // "ファイル名は１つだけ指定してください (パターンは引用符で囲んでください: datemark '*.log')\n"
    {MsgOneFileQuotePattern,
     "\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x82\xCD\x82P\x82\xC2\x82\xBE\x82\xAF\x8Ew\x92\xE8\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2 (\x83p\x83^\x81[\x83\x93\x82\xCD\x88\xF8\x97p\x95\x84\x82\xC5\x88\xCD\x82\xF1\x82\xC5\x82\xAD\x82\xBE\x82\xB3\x82\xA2: datemark '*.log')\n",
     "Give only one file name; quote a pattern so that the shell leaves it to datemark: datemark '*.log'\n"},
    // "リネーム　失敗!!"
    {MsgCannotRename,
     "\x83\x8A\x83l\x81[\x83\x80\x81@\x8E\xB8\x94s!!",
     "cannot rename"},
    // "コピー　失敗!!"
    {MsgCannotCopy,
     "\x83R\x83s\x81[\x81@\x8E\xB8\x94s!!",
     "cannot copy"},
    // "ファイル日時変更　失敗"
    {MsgCannotSetTimes,
     "\x83t\x83@\x83" "C\x83\x8B\x93\xFA\x8E\x9E\x95\xCF\x8DX\x81@\x8E\xB8\x94s",
     "cannot set the times of"},
    // "ファイル日時変更　失敗!!"
    {MsgCannotSetTimesAfter,
     "\x83t\x83@\x83" "C\x83\x8B\x93\xFA\x8E\x9E\x95\xCF\x8DX\x81@\x8E\xB8\x94s!!",
     "cannot set the times of"},
    // "アクセスできません"
    {MsgCannotAccess,
     "\x83" "A\x83N\x83Z\x83X\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1",
     "cannot access"},
    // "ファイル(%s)はすべて日時付きです\n"
    {MsgAllMatchesStamped,
     "\x83t\x83@\x83" "C\x83\x8B(%s)\x82\xCD\x82\xB7\x82\xD7\x82\xC4\x93\xFA\x8E\x9E\x95t\x82\xAB\x82\xC5\x82\xB7\n",
     "every entry that %s matches already carries a stamp\n"},
};
