// The exact bytes that a run writes, built from the catalogue's texts.
#include "messages.h"

#include <clocale>

#include "target.h"

namespace e2e {

std::string LineEnd() {
    return IsWindows() ? "\r\n" : "\n";
}

MessageForm DefaultForm() {
    if (IsWindows()) {
        return MessageForm::ShiftJis;
    }
    static const MessageForm linuxForm = HaveLocale("ja_JP.UTF-8") ? MessageForm::Utf8 : MessageForm::English;
    return linuxForm;
}

std::string ExpandMessage(const std::string& text, const std::string& arg) {
    std::string inserted = text;
    std::size_t at = inserted.find("%s");
    if (at != std::string::npos) {
        inserted.replace(at, 2, arg);
    }
    const std::string lineEnd = LineEnd();
    std::string out;
    for (char c : inserted) {
        if (c == '\n') {
            out += lineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

const char kUsageText[] =
    "datemark ver1.1\u3000=== 日時をファイル名に付加する (ファイル名+日時)===\n"
    "Usage: datemark [-options] (infile)\n"
    "Options:\n"
    " -t: コピー、リネームしたファイルの更新日時も変更する\n"
    " -s: 入力ファイルの更新日時だけ変更し、リネーム、コピーしない(touch.exeと同じ)\n"
    " -r: 現在の日時を付加した名前にリネームする(default)\n"
    " -c: 現在の日時を付加した名前でコピーを作成する\n"
    " -f: フォルダも対象にする(対象外がdefault)\n"
    " -x: 日付+ファイル名形式にする\n";

// The Linux build's usage: -s is like touch.
const char kLinuxUsageText[] =
    "datemark ver1.1\u3000=== 日時をファイル名に付加する (ファイル名+日時)===\n"
    "Usage: datemark [-options] (infile)\n"
    "Options:\n"
    " -t: コピー、リネームしたファイルの更新日時も変更する\n"
    " -s: 入力ファイルの更新日時だけ変更し、リネーム、コピーしない(touchと同じ)\n"
    " -r: 現在の日時を付加した名前にリネームする(default)\n"
    " -c: 現在の日時を付加した名前でコピーを作成する\n"
    " -f: フォルダも対象にする(対象外がdefault)\n"
    " -x: 日付+ファイル名形式にする\n";

// The Linux build's message for a second target, which adds that a pattern
// must be quoted.
const char kLinuxOneFileOnly[] =
    "ファイル名は\uFF11つだけ指定してください (パターンは引用符で囲んでください: datemark '*.log')\n";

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

// The English text of each catalogue text, found by its Japanese one.
struct EnglishText {
    const char* japanese;
    const char* english;
};
const EnglishText kEnglish[] = {
    {kUsageText, kUsageEnglish},
    {kLinuxUsageText, kUsageEnglish},
    {kMsgOneFileOnly, "Give only one file name\n"},
    {kLinuxOneFileOnly,
     "Give only one file name; quote a pattern so that the shell leaves it to datemark: datemark '*.log'\n"},
    {kMsgNoCurrentDir, "The current directory cannot be read\n"},
    {kMsgFileNotFound, "File (%s) not found\n"},
    {kMsgFrom, kMsgFrom},
    {kMsgTo, kMsgTo},
    // Only the Linux build writes the English catalogue, and there a failed
    // entry's message reads as Linux tools' do.
    {kMsgTimeFailed, "cannot set the times of\n"},
    {kMsgCopyFailed, "cannot copy\n"},
    {kMsgRenameFailed, "cannot rename\n"},
    {kMsgTimeFailedAfter, "cannot set the times of\n"},
    {kMsgCannotAccess, "cannot access\n"},
    {kMsgAllMatchesStamped, "every entry that %s matches already carries a stamp\n"},
    {kMsgLongOptions,
     "Long options:\n"
     " --dry-run: write what the run would write and change nothing\n"
     " --unstamped: leave out entries whose name already carries a stamp where this run would put one\n"
     " --jobs N: copy or re-time with N workers side by side (1: one at a time)\n"
     " -h, -H, --help: show this help\n"
     " -V, -v, --version: show the version\n"
     " --: the next argument is the file name, even if it begins with -\n"},
    {kMsgUnknownOption, "unknown option '%s'\n"},
    {kMsgNoTarget, "no file name given\n"},
    {kMsgTooManyArguments, "too many arguments (at most five)\n"},
    {kMsgWriteError, "write error: %s\n"},
    {kMsgBadJobs, "--jobs takes a count of workers from 1 to 64\n"},
    {kMsgCannotReadFolder, "cannot read the folder %s\n"},
    {kMsgRefusedTargetLink, "will not follow the link %s\n"},
    {kReasonOutsideDirectory, "the new name lies outside the entry's directory"},
    {kReasonOthersLink, "a link that leads to another user's entry"},
    {kReasonCopyHoldsItself, "the copy would hold itself"},
    {kMsgOnlyFolders, "%s: only folders matched (-f acts on folders)\n"},
    {kMsgDotTarget, "%s: . and .. name folders that cannot be stamped from inside themselves\n"},
    {kReasonUnsafeFolderRename, "this file system would lose the folder's contents"},
    {kReasonFolderWithoutF, "is a folder (-f acts on folders)"},
    {kReasonChangedType, "its type changed after it was listed"},
};

}  // namespace

std::string Expected(const std::string& utf8Text, const std::string& arg, MessageForm form) {
    // The Linux build names itself before every message on standard error;
    // the progress lines and the usage text are no such messages.
    const bool message = utf8Text != kMsgFrom && utf8Text != kMsgTo && utf8Text != kUsageText;
    const std::string prefix = !IsWindows() && message ? "datemark: " : "";
    return prefix + CatalogueBytes(utf8Text, arg, form);
}

std::string CatalogueBytes(const std::string& givenText, const std::string& arg, MessageForm form) {
    // The Linux build has texts of its own for the usage and a second target.
    const std::string utf8Text = IsWindows()                  ? givenText
                                 : givenText == kUsageText      ? std::string(kLinuxUsageText)
                                 : givenText == kMsgOneFileOnly ? std::string(kLinuxOneFileOnly)
                                                                : givenText;
    switch (form) {
        case MessageForm::ShiftJis:
            return ExpandMessage(Convert(utf8Text, "UTF-8", "CP932"), arg);
        case MessageForm::Utf8:
            return ExpandMessage(utf8Text, arg);
        case MessageForm::English:
            break;
    }
    for (const EnglishText& e : kEnglish) {
        if (utf8Text == e.japanese) {
            return ExpandMessage(e.english, arg);
        }
    }
    // A text without an English one can never be what the program wrote.
    return "(no English text for: " + utf8Text + ")";
}

std::string UsageBytes(MessageForm form) {
    return Expected(kUsageText, std::string(), form);
}

std::string HelpBytes(MessageForm form) {
    return UsageBytes(form) + CatalogueBytes(kMsgLongOptions, std::string(), form);
}

bool HaveLocale(const char* name) {
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    bool ok = std::setlocale(LC_CTYPE, name) != nullptr;
    std::setlocale(LC_CTYPE, saved.c_str());
    return ok;
}


std::string Describe(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + ("'" + arg + "'");
    }
    return text.empty() ? "(no argument)" : text;
}

std::string ProgressLines(const std::string& source, const std::string& destination) {
    return Expected(kMsgFrom, ProgramPath(source)) + Expected(kMsgTo, ProgramPath(destination));
}

bool IsBlocksInSomeOrder(const std::string& text, const std::vector<std::string>& blocks) {
    std::vector<bool> used(blocks.size(), false);
    std::size_t at = 0;
    std::size_t matched = 0;
    while (matched < blocks.size()) {
        // Blocks of different entries begin with different progress lines,
        // so at most one of them can match here unless one is a prefix of
        // another; the longest is tried first.
        std::size_t best = blocks.size();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (!used[i] && text.compare(at, blocks[i].size(), blocks[i]) == 0 &&
                (best == blocks.size() || blocks[i].size() > blocks[best].size())) {
                best = i;
            }
        }
        if (best == blocks.size()) {
            return false;
        }
        used[best] = true;
        at += blocks[best].size();
        ++matched;
    }
    return at == text.size();
}

}  // namespace e2e
