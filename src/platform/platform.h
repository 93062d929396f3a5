// The operating-system operations that the rest of datemark uses, each named
// for the job it does. Two implementations exist: win32.cpp (the byte-string
// Win32 calls), and the process glue of posix/ with the Linux file engine of
// files/; CMake builds exactly one of them.
// This header itself includes no system header, so every other source file
// is the same on both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The local date and time as the Win32 SYSTEMTIME record holds it.
struct SYSTEMTIME {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;
    std::uint16_t wDayOfWeek = 0;
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
};

// The run's one reading of the clock. The stamp shows localTime, and Windows
// converts it to the times it sets as it always has; on POSIX every entry
// takes the exact instant that the reading gave (to the millisecond, as
// localTime holds it), so that a change of the clocks during the run moves
// no entry's times away from the stamp's moment.
struct Moment {
    SYSTEMTIME localTime;
    std::int64_t seconds = 0;  // since 1970-01-01 00:00 UTC
    std::int32_t nanoseconds = 0;
};

// Which bytes of the ANSI code page begin a double-byte character.
struct LeadByteTable {
    bool isLead[256] = {};
};

// How this platform reads and joins paths. The pure code (the split and the
// argument scan) is handed this record and never asks the platform itself.
struct PathRules {
    LeadByteTable leadBytes;
    // The bytes that separate the parts of a path.
    bool isSeparator[256] = {};
    // The separator that joins a directory and a name.
    char joinSeparator = '\\';
    // 1 when a path that begins with a separator names its directory from
    // the root, so that a target of that form is taken as it stands.
    int leadingSeparatorIsAbsolute = 0;
    // 1 when a separator separates even after a lead byte, which then is a
    // character by itself: a kernel that reads every such byte as a
    // separator must not see a path cut anywhere else.
    int separatorAlwaysSeparates = 0;
    // 1 where a colon that is a path's second byte ends its drive, so that
    // a search for "C:..x" names the entry it finds "..x"; 0 where the
    // kernel reads that colon as a byte of the name "a:..x".
    int driveColonEndsComponent = 0;
    // 1 where an argument that is exactly "/?" is the conventional request
    // for help rather than a path: it gets the usage text, as a usage error
    // does, and names no target.
    int slashQuestionAsksForUsage = 0;
    // 1 when a target that ends in separators names the folder before them,
    // as a shell's completion writes it ("backup/"): the entry is then
    // looked for in the directory that holds that folder.
    int trailingSeparatorNamesFolder = 0;
    // 1 when a current directory that already ends in a separator (the
    // root) is joined to a target without a second one; 0 where the
    // separator is appended whatever the last byte is, so that at a drive
    // root the prefix holds two in a row.
    int joinSkipsSecondSeparator = 0;
    // Capacities in bytes, the NUL not counted: how much of a path a split
    // reads, the longest part that it gives whole, the longest search,
    // source or destination path, and the longest directory prefix.
    std::size_t splitLimit = 260;
    std::size_t partLimit = 255;
    std::size_t pathLimit = 1024;
    std::size_t prefixLimit = 259;
};

// The command-line conventions of this platform, beyond the options that
// every build knows.
struct CommandRules {
    // 1 when --help, --version, --dry-run, --, -h and -V are understood,
    // and a usage error says in one line what was wrong before the usage.
    int longOptions = 0;
    // 1 when a folder named exactly, without wildcards and without -f,
    // fails as an entry rather than being skipped without a word.
    int folderNamedExactlyFails = 0;
    // 1 when a walk that acts on no entry fails, with status 1 and a line
    // that says why: only folders matched without -f, only "." or ".." was
    // named, or nothing else was found.
    int emptyWalkFails = 0;
    // 1 when the To line of -s names the entry itself, which keeps its
    // name; 0 where it names the name that a rename would have given.
    int retimeNamesEntry = 0;
};

// Which catalogue the console writes, and in which bytes.
enum class CatalogueForm {
    StoredBytes,  // the Japanese catalogue, as stored (Shift-JIS)
    Converted,    // the Japanese catalogue, through ConvertCatalogueText
    English,      // the English catalogue
};

// How the console writes on this platform.
struct ConsoleRules {
    // What each line feed of a message, path included, goes out as.
    const char* lineEnd = "\r\n";
    CatalogueForm form = CatalogueForm::StoredBytes;
    // 1 when a failed entry's message goes on to name the entry and the
    // reason that the system or the walk gave.
    int namesEntryAndReason = 0;
    // 1 when the held progress lines are written out before any message on
    // standard error, so that a log of both streams reads in order.
    int flushBeforeError = 0;
    // 1 when a failed write of standard output is reported, once, at the end.
    int reportsWriteError = 0;
    // How many bytes of progress lines standard output holds back where it
    // is not a character device, at most kHeldOutputLimit.
    std::size_t heldOutputBytes = 512;
    // For each stream (Output, Error): 1 when it is a terminal, where a
    // control byte of a name would be obeyed rather than shown, so each is
    // written as "?".
    int masksControls[2] = {0, 0};
};

// The attribute bit of a folder, as in dwFileAttributes.
constexpr std::uint32_t kFolderAttribute = 0x10;

// The entries that a wildcard search delivered, in the platform's order.
// Names are kept in one buffer, each followed by a NUL, so that a listing of
// many entries costs two allocations that grow, not one per entry.
struct FindEntry {
    std::size_t nameOffset = 0;
    std::uint32_t dwFileAttributes = 0;
    // 1 when the listing's prefix and cFileName would not name this entry as
    // a path: on Windows its real name is not what the ANSI code page holds
    // exactly, or holds a character that no Windows name holds (a wildcard
    // or a separator), or ends in a dot or a blank, which a path drops. The
    // walk never acts on such an entry. Never set on POSIX.
    std::uint32_t unnamable = 0;
};
struct MatchList {
    // 1 when the search held no wildcard and so named its one entry exactly.
    int namedExactly = 0;
    std::string names;
    std::vector<FindEntry> entries;
    const char* cFileName(std::size_t i) const { return names.c_str() + entries[i].nameOffset; }
};

// What the platform keeps of a listed directory for the acts that follow
// the listing (on POSIX its descriptor, its file system's traits and the
// run's user); each implementation defines it, Windows keeps nothing.
struct ListedDirectory;

// Ends what the platform keeps of a listed directory (on POSIX it closes
// the directory); each implementation defines it.
void EndListedDirectory(ListedDirectory* listed);
struct ListedDirectoryEnd {
    void operator()(ListedDirectory* listed) const { EndListedDirectory(listed); }
};

// Why a search found nothing to list, where that is more than no match.
struct SearchFailure {
    // 1 when the directory could not be read at all; LastFailure says why.
    int unreadable = 0;
    // When not 0, the first refusedLinkEnd bytes of the search path name a
    // link on the way to its directory that the run does not follow;
    // LastFailure says why.
    std::size_t refusedLinkEnd = 0;
};

// One listing of a directory, which the walk owns and hands to every act on
// one of its entries. The acts only read it, and may be called for several
// entries at once; what they learn of the file system by trying is kept so
// that concurrent acts may share it.
struct Listing {
    MatchList matches;
    // The directory part of the search path exactly as the walk prints it
    // in front of each name.
    std::string prefix;
    // Why the listing failed, where it failed for more than finding nothing.
    SearchFailure failure;
    std::unique_ptr<ListedDirectory, ListedDirectoryEnd> listed;
};

enum class Stream { Output, Error };

// Whose conventions a build follows: the Windows console command's, byte for
// byte, or those of a Linux tool. The command line and the console decide
// from this what is theirs to decide (the exit status of a failed entry, the
// program's name in front of a message).
enum class Conventions { Windows, Linux };

// The conventions of this build.
Conventions BuildConventions();

// The path rules, lead bytes aside, and the command-line conventions of each
// build, written once here: ReadPathRules and ReadCommandRules hand out
// those of this build.
PathRules PathRulesOf(Conventions conventions, const LeadByteTable& leadBytes);
CommandRules CommandRulesOf(Conventions conventions);

// Start-up: the process state that the run relies on (on POSIX the locale).
void StartUp();

// The argument vector of the running process. On Windows it is cut from the
// raw command line by the caller's splitter, so this hands out the raw command
// line and the module path and returns 1; on POSIX it returns 0 and the
// caller uses the vector that main received.
int RawCommandLine(std::string& commandLine, std::string& modulePath);

// The command line as it was typed, to hold against the one that
// RawCommandLine hands out: on Windows the wide command line in the ANSI
// code page, every character that the code page holds exactly as its bytes
// and every other one as a "?". heldFrom is the offset just after the last
// such "?" (0 when there is none), so the line is exact from there on.
// Returns 1 on Windows; 0 on POSIX, whose argument vector is the bytes as
// they were given.
int TypedCommandLine(std::string& line, std::size_t& heldFrom);

// The ANSI code page's lead bytes. Returns 0 when the code page information
// cannot be had; the table then marks no lead byte. On POSIX the locale's
// codeset stands in for the code page, and a locale that is not installed
// leaves the C locale, so the information can always be had.
int AnsiLeadBytes(LeadByteTable& table);

// The path rules of this platform, its lead bytes included. Returns what
// AnsiLeadBytes returns.
int ReadPathRules(PathRules& rules);

// Returns 1 and the current directory, or 0 when it cannot be read (or, on
// Windows, does not fit in 259 bytes, or is not exactly what the ANSI code
// page holds, since its best-fit name would lead to another folder).
int CurrentDirectory(std::string& directory);

// Reads the clock once: the local date and time, milliseconds included, and
// the instant they show.
void LocalTime(Moment& moment);

// 1 when the search path matches at least one entry; nothing is kept open.
// The first prefixEnd bytes of the search path are its directory prefix,
// where naming says it ends; the rest is the last component, the pattern.
// The first currentDirectoryEnd bytes are the current directory and a
// separator (0 when the path names its own directory): a platform that can
// reach the current directory itself searches the rest from there, so that
// the directory searched is the one the process is in even if its name has
// come to lead elsewhere since it was read. On 0, failure says whether the
// directory could not be read at all, or a link on the way to it was not
// followed, and LastFailure says why.
int AnyMatch(const std::string& searchPath, std::size_t prefixEnd, std::size_t currentDirectoryEnd,
             SearchFailure& failure);

// Fills the listing with every entry that the search path matches, in the
// platform's order, "." and ".." included where they match, with the search
// path read as AnyMatch reads it, each entry's unnamable set where it must
// not be acted on. Returns 0 when the search cannot be opened (nothing
// matches, or listing.failure says why not) or fails before its end.
int ListMatches(const std::string& searchPath, std::size_t prefixEnd, std::size_t currentDirectoryEnd,
                Listing& listing);

// The listing in steps, for a walk whose acts make no new names (-s), so
// that it may act on the first entries while the rest are still read.
// StartListing opens the search as ListMatches does and returns as it
// does; a name without wildcards is looked up at once, whole, and a pattern
// lists nothing yet. ListMore then adds up to most more matches, in the
// platform's order. Entries that a step has added keep their indexes and
// their records for the rest of the run, and the step itself writes only
// past them, so that acts may read them while the next step runs; only a
// step with mayGrow 1 moves the listing's storage to make room, which the
// caller allows where no act reads the listing meanwhile. What ListMore
// answers:
enum class ListingStep {
    More,      // more entries may follow
    Full,      // nothing more fits without moving the storage: ask again with mayGrow 1
    Complete,  // every entry is listed
    Failed,    // the listing failed part-way; LastFailure says why, and what was listed stays
};
int StartListing(const std::string& searchPath, std::size_t prefixEnd, std::size_t currentDirectoryEnd,
                 Listing& listing);
ListingStep ListMore(Listing& listing, std::size_t most, int mayGrow);

// Why the layer, or the walk above it, refuses an act that the system would
// have carried out. The catalogue words each.
enum class Refusal {
    None,
    OutsideDirectory,    // the new name is not one name in the entry's own directory
    FolderWithoutF,      // a folder named exactly, without -f
    OthersLink,          // a link that leads to another user's entry
    UnsafeFolderRename,  // the file system would lose the folder's contents
    CopyHoldsItself,     // the folder to copy holds the directory of its copy
    ChangedType,         // no longer of the type that the listing gave it
    NotFileOrFolder,     // a FIFO, a device or a socket, which no copy opens
    NotTheCopy,          // another folder took the copy's name as it was given
    SharedFolder,        // another user can change a folder on the way, where handles are paths
};

// Why an act of this layer failed: the operating system's own code (errno
// on POSIX, GetLastError on Windows) with its text, or one of the refusals.
struct Failure {
    int code = 0;  // 0 for a refusal
    Refusal refusal = Refusal::None;
    std::string text;  // the system's short text for code; "" for a refusal
    // An unfinished copy that the act had to leave, since nothing showed
    // that the name still led to it: its name in the listed directory, ""
    // for none.
    std::string left;
    // The folder that a refusal names (Refusal::SharedFolder): "." for the
    // listed directory, a name relative to it for a folder in it, or a
    // path from the root for a folder above it; "" for none.
    std::string folder;
};

// What an act that was done says of the times that -t asked it to give the
// new entry: set is 1 when they were set (or, in a trial, would be), and
// otherwise failure says why not. A new entry whose times could not be set
// stands.
struct TimesOutcome {
    int set = 0;
    Failure failure;
};

// The acts on one entry of a listing (entry is its index in
// listing.matches), each safe to call for several entries of one listing at
// once. newName is one component, the entry's new name in the same
// directory. Each returns 1 when it was done and 0 when it was not, with
// the reason in LastFailure.
//
// Each act first judges its entry once: what the entry is now, through a
// handle of its own, whether a link is followed, that it is still of the
// type that the listing gave it (a file that has become a folder is
// refused), and what the act itself needs of it. It then acts through that
// judgement, never by the name again, where the platform offers handles.
//
// CopyEntry and RenameEntry copy a file, or a folder with everything in it,
// to the new name, or rename the entry: one source, one destination, no
// progress display. An existing destination is never silently replaced.
//
// With newTimes, the new entry also gets that moment as its times, as
// SetEntryTimes sets them, and times says whether it did. Windows sets them
// on the new path once the act is done. POSIX sets them through a
// descriptor or a handle of the entry that the act made or moved, never on
// whatever holds the new name; a copy gets them before the link or the
// move that gives it its name, where the file system offers those.
//
// folderWorkers is how many threads a folder copy may copy its files with,
// 1 for none; the result is the same as in one thread. Windows copies in
// one thread whatever it is.
int CopyEntry(const Listing& listing, std::size_t entry, const std::string& newName, const Moment* newTimes,
              int folderWorkers, TimesOutcome& times);
int RenameEntry(const Listing& listing, std::size_t entry, const std::string& newName, const Moment* newTimes,
                TimesOutcome& times);

// What the last CopyEntry of the calling thread that returned 1 made under
// the new name, as the copy's own descriptor showed it, read right after
// that act as LastFailure is read after a failing one: what TakeBackCopy
// needs to know that a name still leads to it. Windows keeps nothing.
struct Made {
    int made = 0;  // 1 when the act made a copy
    int folder = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
Made LastMade();

// Takes back a whole copy that this run made under the entry's new name, for
// a walk that must act on the entry again as one thread would have: a file
// is removed while its name still leads to it, a folder only where nobody
// but the run's own user could have put anything into it since, moved aside
// under a hidden name first and then emptied through its descriptor.
// Returns 1 when nothing of the copy is left under the name (it was removed,
// or the name no longer leads to it), 0 when it stays there whole (nothing
// shows that the removal would reach it alone, as on a file system whose
// handles are paths), and -1 when a folder was moved aside but could not be
// emptied: LastFailure then says why and names what was left. Windows
// never takes anything back and answers 0.
int TakeBackCopy(const Listing& listing, std::size_t entry, const std::string& newName, const Made& made);

// The trial of a copy or rename (copy is 1 for a copy, 0 for a rename): the
// same judgement of the entry as the act's, then whether the new name is
// free and the directory may be written. Returns 1 when nothing certain
// stands in the way; otherwise 0, and LastFailure gives the reason that the
// act itself would fail with, the causes checked in the order that the act
// meets them. With withTimes, times says whether the new entry's times
// could then be set. Nothing is changed. Only the Linux build's trial run
// asks; the Windows build always answers 1.
int CheckCopyOrRename(const Listing& listing, std::size_t entry, const std::string& newName, int copy,
                      int withTimes, TimesOutcome& times);

// The trial of SetEntryTimes: the same judgement, then whether the times may
// be set by the rule that SetEntryTimes meets on Linux, touch's: this user
// owns what would be re-timed, or may set the times of others' entries
// (CAP_FOWNER), on a file system that is not mounted read-only. Returns 1,
// or 0 with the reason in LastFailure. Nothing is changed. The Windows build
// always answers 1.
int CheckEntryTimes(const Listing& listing, std::size_t entry);

// Sets the creation (where the platform keeps one), last-access and
// last-write times of a listed file or folder to the run's moment: on
// Windows its local time converted to UTC with the offset that applies now,
// on POSIX its exact instant. Returns 1 on success, 0 on any failure, which
// leaves the times as they were.
int SetEntryTimes(const Listing& listing, std::size_t entry, const Moment& moment);

// What a stop says on a terminal while it removes an unfinished copy of
// this listing's that takes longer than about a second to remove: the bytes
// before the copy's name (the program's name, the message's text and the
// listing's prefix) and after it (the rest and the line end), which the
// walk composes from the catalogue. The platform writes them with the
// copy's name between them, once for each such copy, at once and on
// standard error, whatever the console holds or captures meanwhile. Windows
// keeps nothing.
void KeepStopNotice(const Listing& listing, const std::string& before, const std::string& after);

// How many workers may act on the entries of one walk at once: from the
// CPUs that the process may run on, never more than kMostWorkers, and 1 (no
// threads at all) on one CPU, where this platform's acts are not made to run
// side by side, or where copies contend in the listed directory's file
// system. acts is what they do: kRetimings, kCopiesOfFiles (files, or files
// and folders, copied into the listed directory), or kCopiesOfFolders (the
// copies of folders alone, and the files that a folder copy fills its
// folders with).
constexpr int kMostWorkers = 8;
constexpr int kRetimings = 0;
constexpr int kCopiesOfFiles = 1;
constexpr int kCopiesOfFolders = 2;
int ParallelWorkers(const Listing& listing, int acts);

// Stop signals (where the platform has them) are not delivered to the
// calling thread from now on. Each worker of a walk calls this first, so that
// a stop is always noted by the thread that started the walk.
void BlockStopSignalsInThread();

// While stops are held (hold 1), a stop signal is only noted, and nothing
// ends the run, not even the end of a copy or a write to standard output;
// StopArrived then says whether one came. HoldStops(0) lets the run end by
// the noted signal, at once, after the held output is written out.
void HoldStops(int hold);
int StopArrived();
// 1 when an act failed only because a stop signal arrived while stops were
// held, and undid what it had made on the way.
int CutOffByStop(const Failure& failure);


// Writes bytes to a standard stream as they are. Returns 1 when every byte
// was written and 0 otherwise (LastFailure then says why).
int WriteStream(Stream stream, const char* bytes, std::size_t count);

// What standard output holds back (see WriteStream), kept by the platform
// where a stop signal can reach it, so that a run which such a signal ends
// still writes out the progress lines it has printed. The console calls this
// after every change to what it holds. Between two writes to standard output
// what is held only grows, and every write to standard output begins with
// everything held, so each such write empties the kept copy. At most
// kHeldOutputLimit bytes are ever held, the most that the console rules of
// any build ask for (ConsoleRules::heldOutputBytes).
constexpr std::size_t kHeldOutputLimit = std::size_t{64} << 10;
void KeepHeldOutput(const char* bytes, std::size_t count);

// 1 when the stream is a console or another character device.
int IsCharacterDevice(Stream stream);

// How the console writes: the line end and the catalogue form are the same
// for both streams whatever they lead to; only the masking of control bytes
// follows what each stream is.
void ReadConsoleRules(ConsoleRules& rules);

// The command-line conventions of this platform.
void ReadCommandRules(CommandRules& rules);

// Converts catalogue text (Shift-JIS) to the codeset that the console
// writes in. Returns 0 when it cannot be converted whole.
int ConvertCatalogueText(const std::string& shiftJisText, std::string& converted);

// The reason that the last failing act left, read right after that act and
// before any other call into the layer, as errno and GetLastError are.
Failure LastFailure();

// The reason that the system gives for a path longer than it takes, for a
// path that the run refuses before the system is asked.
Failure PathTooLong();

// 1 when a failed act may well succeed once no other act of the walk runs
// beside it: the file system ran out of space or the user's quota, or the
// process out of descriptors, which the other workers' copies held.
int FailureMayPassAlone(const Failure& failure);

// Ends the process with a status; the caller has written out its buffers.
[[noreturn]] void EndProcess(int status);

}  // namespace platform
