// The exact bytes that a run writes: the catalogue's messages and the usage
// text in each form the builds write them in, and the progress lines.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// The catalogue's texts as UTF-8; Expected turns them into the bytes that
// reach a file or a pipe. The ideographic space and the full-width digit
// are spelled as escapes so that they cannot be mistaken for ASCII.
inline constexpr char kMsgOneFileOnly[] = "ファイル名は\uFF11つだけ指定してください\n";
inline constexpr char kMsgNoCurrentDir[] = "カレントディレクトリが取得できません\n";
inline constexpr char kMsgFileNotFound[] = "ファイル(%s)が見つかりません\n";
inline constexpr char kMsgCopyFailed[] = "コピー\u3000失敗!!\n";
inline constexpr char kMsgRenameFailed[] = "リネーム\u3000失敗!!\n";
inline constexpr char kMsgTimeFailed[] = "ファイル日時変更\u3000失敗\n";
// The re-timing of a new entry, after its copy or rename, failed.
inline constexpr char kMsgTimeFailedAfter[] = "ファイル日時変更\u3000失敗!!\n";
// The two progress lines of an entry.
inline constexpr char kMsgFrom[] = "From = %s\n";
inline constexpr char kMsgTo[] = "To   = %s\n";
// The Linux build's own messages: what was wrong with a command line, and
// a failed write of the progress lines.
inline constexpr char kMsgUnknownOption[] = "不明なオプション '%s'\n";
inline constexpr char kMsgNoTarget[] = "ファイル名が指定されていません\n";
inline constexpr char kMsgTooManyArguments[] = "引数が多すぎます (5つまで)\n";
inline constexpr char kMsgWriteError[] = "書き込みエラ\u30FC: %s\n";
// The Linux build's help after the usage, the verb of a target that the
// system cannot take ("cannot access PATH: REASON"), and a --unstamped run
// whose every match already carried its stamp.
inline constexpr char kMsgLongOptions[] =
    "ロングオプション:\n"
    " --dry-run: 何も変更せず、実行したときの出力だけを表示する\n"
    " --unstamped: 名前の日時の位置に日時が付いているファイルは対象にしない\n"
    " --jobs N: N 個のワ\u30FCカ\u30FCで並行してコピ\u30FC\u3001日時変更する (1: 1 つずつ)\n"
    " -h, -H, --help: このヘルプを表示する\n"
    " -V, -v, --version: バ\u30FCジョンを表示する\n"
    " --: 次の引数は - で始まっていてもファイル名とする\n";
inline constexpr char kMsgCannotAccess[] = "アクセスできません\n";
inline constexpr char kMsgAllMatchesStamped[] = "ファイル(%s)はすべて日時付きです\n";
// Why a walk of the Linux build acted on no entry.
inline constexpr char kMsgOnlyFolders[] = "%s: フォルダだけが一致しました (-f でフォルダも対象になります)\n";
inline constexpr char kMsgDotTarget[] = "%s: . と .. はそのフォルダの中からは変更できません\n";
// The usage error of a --jobs count that the Linux build does not take.
inline constexpr char kMsgBadJobs[] = "--jobs には 1 から 64 までの数を指定してください\n";
// The search's folder could not be read: "FOLDER: REASON" is the argument.
inline constexpr char kMsgCannotReadFolder[] = "フォルダが読めません: %s\n";
// A link on the way to the target's folder was not followed: "LINK: REASON".
inline constexpr char kMsgRefusedTargetLink[] = "リンクをたどりません: %s\n";
// The reasons of the walk's and the layer's own refusals, which end a
// failed entry's message on Linux.
inline constexpr char kReasonOutsideDirectory[] = "新しい名前が元のフォルダの外になります";
inline constexpr char kReasonOthersLink[] = "他のユ\u30FCザ\u30FCの項目へのリンクです";
inline constexpr char kReasonCopyHoldsItself[] = "コピ\u30FCがそれ自身を含むことになります";
inline constexpr char kReasonUnsafeFolderRename[] = "このファイルシステムではフォルダの中身が失われます";
inline constexpr char kReasonFolderWithoutF[] = "フォルダです (-f でフォルダも対象になります)";
inline constexpr char kReasonNotFileOrFolder[] = "ファイルでもフォルダでもありません";
inline constexpr char kReasonNotTheCopy[] = "別のフォルダがコピ\u30FCの名前を取りました";
inline constexpr char kReasonChangedType[] = "一覧の取得後に種類が変わりました";

// What each line feed of a message goes out as: CR LF on the Windows build,
// LF alone on the Linux build.
std::string LineEnd();

// The catalogue, and the codeset, in which a run writes its messages.
enum class MessageForm {
    ShiftJis,  // the Japanese catalogue as stored: Windows, or a Shift-JIS locale
    Utf8,      // the Japanese catalogue in UTF-8: the Linux build in a UTF-8 locale
    English,   // the English catalogue: the Linux build where the codeset cannot hold Japanese
};

// The form that the build writes in under the locale that Run gives it
// unless the request names another: Shift-JIS on Windows; on Linux the
// Japanese catalogue in UTF-8 (ja_JP.UTF-8) where this machine has that
// locale, and English (C.UTF-8) where it has not.
MessageForm DefaultForm();

// A message as the program writes it, left in the encoding it is given in:
// the first %s replaced by arg and each line feed written as LineEnd(). Given
// a UTF-8 catalogue text and a path's bytes, it is what the Linux build
// writes in a UTF-8 locale, since the text is converted but the path is not.
std::string ExpandMessage(const std::string& text, const std::string& arg = std::string());

// The exact bytes of a catalogue message as they reach a stream: the text
// given here in UTF-8 (one of the kMsg texts above), in the form given, with
// arg inserted and the line ends of the build, and on Linux "datemark: "
// before every message but the progress lines and the usage text. The
// Linux build writes every stream alike, so this holds for a terminal too.
std::string Expected(const std::string& utf8Text, const std::string& arg = std::string(),
                     MessageForm form = DefaultForm());

// The catalogue text alone, as Expected makes it, without the program's name.
std::string CatalogueBytes(const std::string& utf8Text, const std::string& arg = std::string(),
                           MessageForm form = DefaultForm());

// The usage text as it reaches standard error.
std::string UsageBytes(MessageForm form = DefaultForm());

// The Linux build's help on standard output: the usage text, then the
// lines of its own options.
std::string HelpBytes(MessageForm form = DefaultForm());

// Whether a locale exists on this machine (setlocale can select it).
bool HaveLocale(const char* name);

// The arguments of a run for a trace message, each in quotes, so that "-c t"
// and "-c", "t" read apart.
std::string Describe(const std::vector<std::string>& args);

// The two progress lines of one entry exactly as the program writes them,
// from the Linux paths of its source and destination.
std::string ProgressLines(const std::string& source, const std::string& destination);
// True when text consists of the blocks, each exactly once, one after
// another in some order (the order in which the platform lists entries).
bool IsBlocksInSomeOrder(const std::string& text, const std::vector<std::string>& blocks);

}  // namespace e2e
