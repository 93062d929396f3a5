// Runs the built datemark (the Linux binary, or the Windows binary under
// Wine) as a child process in a directory of the test's own, and hands back
// its exit status and the exact bytes of its two output streams.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace e2e {

enum class OutputMode {
    Pipe,      // standard output and standard error are two pipes
    File,      // standard output is a regular file, standard error a pipe
    Terminal,  // standard output is a pseudo-terminal, standard error a pipe
    OneFile,   // both streams go into one regular file (read back as out)
    TerminalBoth,  // both streams on one pseudo-terminal (read back as out)
    TwoFiles,  // standard output and standard error each in a regular file of its own
};

struct RunRequest {
    std::vector<std::string> args;  // the arguments after the program name
    std::string cwd;                // a Linux path
    OutputMode outputMode = OutputMode::Pipe;
    std::vector<std::string> env;   // VAR=VALUE settings; each replaces VAR if it is set
    long long fileSizeLimit = -1;   // RLIMIT_FSIZE in bytes for the child
    bool unprivileged = false;      // run as the user nobody
    int timeoutSeconds = 120;       // counted from the call to Wait
    int pipeCapacity = 0;           // of standard output's pipe in bytes, 0 for the system's own
    // When set, started in place of the program under test, with the same
    // arguments and environment (under Wine too for the Windows build):
    // "cmd" with the arguments /c and a batch file runs that file.
    std::string program;
};

struct RunResult {
    int status = -1;  // the exit status, or -1 when killed or timed out
    bool timedOut = false;
    std::string out;
    std::string err;
};

// DATEMARK_TARGET=windows selects the Windows binary under Wine.
bool IsWindows();

// The path as the program under test sees it: unchanged on Linux, Z:\... with
// backslashes under Wine.
std::string ProgramPath(const std::string& linuxPath);

// The bytes that the program uses for a UTF-8 name: unchanged on Linux
// (UTF-8 locale), the CP932 bytes under Wine.
std::string ProgramBytes(const std::string& utf8);

// Converts between encodings with iconv; empty on failure.
std::string Convert(const std::string& text, const char* from, const char* to);

// A run that has been started and not yet waited for: the child process and
// the ends of its streams that this process reads.
struct StartedRun {
    pid_t pid = -1;       // -1 when the run could not be started
    int outFd = -1;       // the read end of standard output's pipe, or the terminal's master side
    int errFd = -1;       // the read end of standard error's pipe
    bool outIsTerminal = false;
    std::string outFile;  // the file that standard output goes into, in the file modes
    std::string errFile;  // the same for standard error, in TwoFiles mode
    int timeoutSeconds = 120;
};

// Starts the program under test as the request says and returns at once. The
// child gets the program's arguments, this process's environment with the
// target's locale (and, under Wine, its quiet debug setting) and then the
// request's settings, each of which replaces one of the same name.
StartedRun Start(const RunRequest& request);

// Reads the run's streams until it has ended, or kills it once it has run
// for its timeout, and hands back its status and what it wrote. Every
// descriptor and file of the run is closed or removed afterwards.
RunResult Wait(StartedRun& run);

// Start and Wait in one.
RunResult Run(const RunRequest& request);

// Shorthand: run with these arguments in that directory, streams on pipes.
RunResult Run(const std::string& cwd, const std::vector<std::string>& args);

// A request for a run in cwd with these arguments, everything else as default.
RunRequest RequestIn(const std::string& cwd, const std::vector<std::string>& args, OutputMode mode = OutputMode::Pipe);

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
// The reasons of the walk's and the layer's own refusals, which end a
// failed entry's message on Linux.
inline constexpr char kReasonOutsideDirectory[] = "新しい名前が元のフォルダの外になります";
inline constexpr char kReasonOthersLink[] = "他のユ\u30FCザ\u30FCのリンクです";
inline constexpr char kReasonUnsafeFolderRename[] = "このファイルシステムではフォルダの中身が失われます";
inline constexpr char kReasonFolderWithoutF[] = "フォルダです (-f でフォルダも対象になります)";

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

// Whether a locale exists on this machine (setlocale can select it).
bool HaveLocale(const char* name);

// Skips the current test with a clear reason, or fails it when
// DATEMARK_REQUIRE_WINDOWS=1 demands that nothing be skipped.
#define E2E_SKIP_OR_FAIL(reason)                                              \
    do {                                                                      \
        if (::e2e::SkipsAreFailures()) {                                     \
            FAIL() << "required but not possible here: " << (reason);        \
        }                                                                     \
        GTEST_SKIP() << (reason);                                             \
    } while (0)
bool SkipsAreFailures();

// Makes nested directories below base, each name at most 200 bytes, until
// the program sees a path of exactly length bytes, and returns its Linux
// path; empty when base is already longer or the length cannot be reached.
std::string MakeDirectoryOfLength(const std::string& base, std::size_t length);

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Small file helpers on Linux paths.
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool Exists(const std::string& path);       // lstat succeeds
bool IsDirectory(const std::string& path);  // stat says folder
void MakeDirectory(const std::string& path);
// The names in a directory, "." and ".." left out, sorted.
std::vector<std::string> ListNames(const std::string& path);
// The last-access and last-write times of a path, nanoseconds since 1970.
struct Times {
    long long access = 0;
    long long write = 0;
};
Times GetTimes(const std::string& path);
void SetTimes(const std::string& path, long long accessNs, long long writeNs);

// Times well in the past, so that a time the run writes cannot be mistaken
// for one that was there before. Both are whole multiples of 100 ns, the
// finest step that the Windows build's file times hold.
inline constexpr long long kOldAccessNs = 1000000000500000000LL;
inline constexpr long long kOldWriteNs = 1100000000123456700LL;
inline constexpr long long kSecondNs = 1000000000LL;

// The user id and group id of the user nobody.
uid_t NobodyUid();
gid_t NobodyGid();

// The arguments of a run for a trace message, each in quotes, so that "-c t"
// and "-c", "t" read apart.
std::string Describe(const std::vector<std::string>& args);

// The stamp that a stamped name carries, by searching for 14 digits.
std::string FindStamp(const std::string& name);
// The local time now as a 14-digit stamp.
std::string StampNow();

// The pattern with each "STAMP" replaced by the stamp: "reportSTAMP.txt".
std::string WithStamp(const std::string& pattern, const std::string& stamp);

// The wall clock now, nanoseconds since 1970.
long long NowNs();
// The 14-digit stamp of a moment in this process's local time, or in the
// zone tz (a TZ value such as "Asia/Tokyo") when one is given.
std::string StampAt(long long ns, const std::string& tz = std::string());
// Empty when the last-access and last-write times of path equal each other,
// are whole milliseconds, lie between the two clock readings taken around
// the run, and show the stamp's seconds in local time (or in tz); otherwise
// what is wrong. Reading a file's contents may move its access time (the
// file system's relatime rule), so times are to be checked first.
std::string TimesProblem(const std::string& path, const std::string& stamp, long long beforeNs, long long afterNs,
                         const std::string& tz = std::string());

// A run with the wall clock read just before and just after it, and the
// stamp that its output shows (the first 14 digits in it).
struct TimedRun {
    RunResult result;
    long long beforeNs = 0;
    long long afterNs = 0;
    std::string stamp;
};
TimedRun RunTimed(const RunRequest& request);
// Empty when the run's stamp lies between the two clock readings, in local
// time or in tz; otherwise what is wrong.
std::string StampProblem(const TimedRun& run, const std::string& tz = std::string());

// The two progress lines of one entry exactly as the program writes them,
// from the Linux paths of its source and destination.
std::string ProgressLines(const std::string& source, const std::string& destination);
// True when text consists of the blocks, each exactly once, one after
// another in some order (the order in which the platform lists entries).
bool IsBlocksInSomeOrder(const std::string& text, const std::vector<std::string>& blocks);

// The names in a directory in the order the directory lists them.
std::vector<std::string> ListNamesInDirectoryOrder(const std::string& path);
// Every entry below path, one sorted line each: its relative path, its type,
// and a file's contents, a link's target or nothing. Links are not followed.
std::string DescribeTree(const std::string& path);
bool IsSymlink(const std::string& path);
std::string ReadLink(const std::string& path);
void MakeSymlink(const std::string& target, const std::string& path);
void MakeFifo(const std::string& path);
bool IsFifo(const std::string& path);
// The permission bits of path (links not followed).
unsigned ModeBits(const std::string& path);
void SetModeBits(const std::string& path, unsigned mode);
// Makes the user nobody the owner of path.
void GiveToNobody(const std::string& path);

}  // namespace e2e
