#include "console/catalogue.h"

namespace {

const char kUsageJapanese[] =
    // datemark ver1.1　=== 日時をファイル名に付加する (ファイル名+日時)===
    "datemark ver1.1\x81@=== \x93\xFA\x8E\x9E\x82\xF0\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x82\xC9\x95t\x89\xC1\x82\xB7\x82\xE9 (\x83t\x83@\x83" "C\x83\x8B\x96\xBC+\x93\xFA\x8E\x9E)===\n"
    // Usage: datemark [-options] (infile)
    "Usage: datemark [-options] (infile)\n"
    // Options:
    "Options:\n"
    //  -t: コピー、リネームしたファイルの更新日時も変更する
    " -t: \x83R\x83s\x81[\x81" "A\x83\x8A\x83l\x81[\x83\x80\x82\xB5\x82\xBD\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x8DX\x90V\x93\xFA\x8E\x9E\x82\xE0\x95\xCF\x8DX\x82\xB7\x82\xE9\n"
    //  -s: 入力ファイルの更新日時だけ変更し、リネーム、コピーしない(touch.exeと同じ)
    " -s: \x93\xFC\x97\xCD\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x8DX\x90V\x93\xFA\x8E\x9E\x82\xBE\x82\xAF\x95\xCF\x8DX\x82\xB5\x81" "A\x83\x8A\x83l\x81[\x83\x80\x81" "A\x83R\x83s\x81[\x82\xB5\x82\xC8\x82\xA2(touch.exe\x82\xC6\x93\xAF\x82\xB6)\n"
    //  -r: 現在の日時を付加した名前にリネームする(default)
    " -r: \x8C\xBB\x8D\xDD\x82\xCC\x93\xFA\x8E\x9E\x82\xF0\x95t\x89\xC1\x82\xB5\x82\xBD\x96\xBC\x91O\x82\xC9\x83\x8A\x83l\x81[\x83\x80\x82\xB7\x82\xE9(default)\n"
    //  -c: 現在の日時を付加した名前でコピーを作成する
    " -c: \x8C\xBB\x8D\xDD\x82\xCC\x93\xFA\x8E\x9E\x82\xF0\x95t\x89\xC1\x82\xB5\x82\xBD\x96\xBC\x91O\x82\xC5\x83R\x83s\x81[\x82\xF0\x8D\xEC\x90\xAC\x82\xB7\x82\xE9\n"
    //  -f: フォルダも対象にする(対象外がdefault)
    " -f: \x83t\x83H\x83\x8B\x83_\x82\xE0\x91\xCE\x8F\xDB\x82\xC9\x82\xB7\x82\xE9(\x91\xCE\x8F\xDB\x8AO\x82\xAA" "default)\n"
    //  -x: 日付+ファイル名形式にする
    " -x: \x93\xFA\x95t+\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x8C`\x8E\xAE\x82\xC9\x82\xB7\x82\xE9\n";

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
};
